"""Accuracy and confusion matrices of a classifier on the held-out sets, and a check that the
exported graph model computes what torch computes.

  evaluate.py --data DATA --model FOLDER [--weights MODEL.pt] [--sets val,heldout,realistic_dev]

With --weights the torch model is measured and a sample of pictures also goes through the
exported files in TensorFlow.js for the agreement check. Without it, the exported model itself is
measured in TensorFlow.js (WebAssembly backend, as in the app): that is how a shipped model, of
which no torch weights are kept, is measured on a new set.

Besides the seven classes the figures are also given for the classes the quick window uses,
where both identity-card sides count as "text".
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scores import confusion, print_confusion, quick_accuracy  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TITLES = {"val": "held-out synthetic set", "heldout": "browser-rendered held-out set (single items)",
          "realistic_dev": "realistic held-out set, dev split", "realistic_test": "realistic held-out set, test split"}


def tfjs_predict(model_dir, xs_u8):
    """Probabilities from TensorFlow.js (WebAssembly backend, as in the app) for prepared inputs."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "inputs.bin")
        (xs_u8.astype(np.float32) / 127.5 - 1.0).astype(np.float32).tofile(path)
        out = subprocess.run(["node", os.path.join(HERE, "tfjs_predict.mjs"), model_dir, path, str(len(xs_u8))],
                             check=True, stdout=subprocess.PIPE).stdout
    return np.array(json.loads(out), dtype=np.float64)


def load_set(data, name):
    xp = os.path.join(data, f"{name}_x.npy")
    if not os.path.exists(xp):
        return None, None
    return np.load(xp), np.load(os.path.join(data, f"{name}_y.npy"))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--model", required=True, help="folder of the exported model.json")
    ap.add_argument("--weights", help="torch weights of the same model; without them the export is measured")
    ap.add_argument("--sets", default="val,heldout,realistic_dev", help="comma-separated set names in DATA")
    ap.add_argument("--check", type=int, default=70, help="pictures run through TensorFlow.js for the agreement check")
    ap.add_argument("--report", help="JSON file for the figures (default DATA/evaluation.json)")
    a = ap.parse_args()
    model = None
    if a.weights:
        import torch
        from train import build_model, predict
        torch.set_num_threads(2)
        model = build_model()
        model.load_state_dict(torch.load(a.weights, map_location="cpu"))
    report = {}
    for name in a.sets.split(","):
        xs, ys = load_set(a.data, name)
        if xs is None:
            print(f"{name}: not found in {a.data}, skipped")
            continue
        p = predict(model, xs) if model is not None else tfjs_predict(a.model, xs)
        m = confusion(ys, p.argmax(1))
        report[name] = {"accuracy": print_confusion(TITLES.get(name, name), m), "quick_accuracy": quick_accuracy(m),
                        "confusion": m.tolist()}
        if model is not None and "export_check" not in report and name != "val":
            # the same pictures through the exported model in TensorFlow.js
            pick = np.linspace(0, len(xs) - 1, min(a.check, len(xs))).astype(int)
            q = tfjs_predict(a.model, xs[pick])
            diff = float(np.abs(q - p[pick]).max())
            agree = int((q.argmax(1) == p[pick].argmax(1)).sum())
            print(f"export check on the {name} set: {len(pick)} pictures through TensorFlow.js, max probability "
                  f"difference {diff:.2e}, same top class for {agree}/{len(pick)}")
            report["export_check"] = {"set": name, "pictures": len(pick), "max_difference": diff, "same_top": agree}
    with open(a.report or os.path.join(a.data, "evaluation.json"), "w") as fh:
        json.dump(report, fh, indent=1)

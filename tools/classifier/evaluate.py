"""Accuracy of the trained model on the synthetic and the browser-rendered held-out sets, with
confusion matrices, and a check that the exported graph model computes what torch computes."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from train import build_model, confusion, predict, print_confusion  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def tfjs_predict(model_dir, xs_u8):
    """Probabilities from TensorFlow.js (WebAssembly backend, as in the app) for prepared inputs."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "inputs.bin")
        (xs_u8.astype(np.float32) / 127.5 - 1.0).astype(np.float32).tofile(path)
        out = subprocess.run(["node", os.path.join(HERE, "tfjs_predict.mjs"), model_dir, path, str(len(xs_u8))],
                             check=True, stdout=subprocess.PIPE).stdout
    return np.array(json.loads(out), dtype=np.float64)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--weights", required=True)
    ap.add_argument("--model", required=True, help="folder of the exported model.json")
    ap.add_argument("--check", type=int, default=70, help="pictures run through TensorFlow.js for the agreement check")
    a = ap.parse_args()
    torch.set_num_threads(2)
    model = build_model()
    model.load_state_dict(torch.load(a.weights, map_location="cpu"))
    report = {}
    for name, title in (("val", "held-out synthetic set"), ("heldout", "browser-rendered held-out set")):
        xp = os.path.join(a.data, f"{name}_x.npy")
        if not os.path.exists(xp):
            continue
        xs, ys = np.load(xp), np.load(os.path.join(a.data, f"{name}_y.npy"))
        p = predict(model, xs)
        m = confusion(ys, p.argmax(1))
        report[name] = {"accuracy": print_confusion(title, m), "confusion": m.tolist()}
        if name == "heldout":
            # the same pictures through the exported model in TensorFlow.js
            pick = np.linspace(0, len(xs) - 1, min(a.check, len(xs))).astype(int)
            q = tfjs_predict(a.model, xs[pick])
            diff = float(np.abs(q - p[pick]).max())
            agree = int((q.argmax(1) == p[pick].argmax(1)).sum())
            print(f"export check: {len(pick)} pictures through TensorFlow.js, max probability difference "
                  f"{diff:.2e}, same top class for {agree}/{len(pick)}")
            report["export_check"] = {"pictures": len(pick), "max_difference": diff, "same_top": agree}
    with open(os.path.join(a.data, "evaluation.json"), "w") as fh:
        json.dump(report, fh, indent=1)

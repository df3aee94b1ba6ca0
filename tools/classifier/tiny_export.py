"""Export a small random MobileNetV2 and write torch's probabilities for a few random inputs,
so a test can check that TensorFlow.js reading the export computes the same.

Also reads the export back into a fresh torch model, as training on from a shipped model does,
and writes what that model computes, before and after its batch norms are measured again.

Writes into the folder given: model.json and shards, inputs.bin (float32 NHWC), expected.json.
"""
import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export  # noqa: E402
from train import build_model, recalibrate  # noqa: E402

SIZE = 96
COUNT = 3


def main(out):
    torch.manual_seed(7)
    torch.set_num_threads(1)
    model = build_model(width=0.25)
    rng = np.random.RandomState(3)
    yy, xx = np.mgrid[0:SIZE, 0:SIZE] / (SIZE - 1)
    x = np.stack([
        np.stack([xx, yy, 1 - xx], -1) * 2 - 1,                       # gradients, one per channel
        np.where((xx < 0.5)[..., None], 1.0, -1.0) * np.array([1, -1, 0.2]),  # left half bright red
        rng.uniform(-1, 1, (SIZE, SIZE, 3)),
    ]).astype(np.float32)
    xt = torch.from_numpy(x).permute(0, 3, 1, 2)
    # Batch-norm statistics measured on the inputs themselves (activations stay in range instead
    # of dying out in a random network), then moved off the identity so folding is exercised.
    for m in model.modules():
        if isinstance(m, torch.nn.BatchNorm2d):
            m.momentum = None
    # Calibrated on a varied batch (the test inputs and smooth random pictures), so that no
    # channel has a near-zero variance whose folded weights would dwarf the rest of its tensor.
    smooth = torch.nn.functional.interpolate(torch.from_numpy(rng.uniform(-1, 1, (29, 3, 12, 12)).astype(np.float32)),
                                             size=(SIZE, SIZE), mode="bilinear", align_corners=False)
    model.train()
    with torch.no_grad():
        model(torch.cat([xt, smooth]))
        for m in model.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.weight.data.uniform_(0.7, 1.3)
                m.bias.data.uniform_(-0.2, 0.2)
    # A sharp final layer makes the probabilities depend strongly on the picture, so a wrong
    # layout, padding or channel order shows as a large difference.
    model.eval()
    dense = model.classifier[-1]
    with torch.no_grad():
        pooled = model.features(xt).mean((2, 3))
        dense.weight.mul_(4)
        dense.bias.copy_(-dense.weight @ pooled.mean(0))
    info = export.write(model, out, input_size=SIZE)
    with torch.no_grad():
        p = torch.softmax(model(xt), dim=1).numpy()
    if np.abs(p[0] - p[1]).max() < 0.1 or np.abs(p[1] - p[2]).max() < 0.1:
        raise SystemExit(f"the test model does not tell its inputs apart: {p}")
    back = export.import_model(build_model(width=0.25), out).eval()
    with torch.no_grad():
        reimported = torch.softmax(back(xt), dim=1).numpy()
    pictures = np.round((x + 1) * 127.5).clip(0, 255).astype(np.uint8)
    recalibrate(back, pictures, SIZE)
    back.eval()
    with torch.no_grad():
        recalibrated = torch.softmax(back(xt), dim=1).numpy()
    x.tofile(os.path.join(out, "inputs.bin"))
    with open(os.path.join(out, "expected.json"), "w") as fh:
        json.dump({"size": SIZE, "count": COUNT, "probabilities": p.tolist(), "export": info,
                   "reimported": reimported.tolist(), "recalibrated": recalibrated.tolist()}, fh)


if __name__ == "__main__":
    main(sys.argv[1])

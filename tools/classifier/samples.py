"""Writes one synthetic picture per class as PNG files, for end-to-end checks and benchmarks.

  samples.py OUT_FOLDER [SEED_OFFSET]

The seeds lie in the held-out synthetic range, never in the training range.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prep import CLASSES  # noqa: E402
import synth  # noqa: E402
from data import SPLIT_BASE  # noqa: E402

if __name__ == "__main__":
    out = sys.argv[1]
    offset = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    os.makedirs(out, exist_ok=True)
    for ci, label in enumerate(CLASSES):
        seed = SPLIT_BASE["val"] + ci * 100_000 + offset
        synth.make_picture(label, seed).save(os.path.join(out, f"{label}.png"))

"""Writes COUNT synthetic pictures without a code, text and formulas in turn, for runs of
many pictures through the quick window:   python3 stress_pictures.py OUT COUNT

The seeds lie in the classifier's held-out range, after the ones samples.py uses.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/classifier"))
from prep import CLASSES  # noqa: E402
import synth  # noqa: E402
from data import SPLIT_BASE  # noqa: E402

if __name__ == "__main__":
    out, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        label = ("text", "latex")[i % 2]
        seed = SPLIT_BASE["val"] + CLASSES.index(label) * 100_000 + 1000 + i
        synth.make_picture(label, seed).save(os.path.join(out, f"{i:03d}-{label}.png"))

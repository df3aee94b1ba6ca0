"""Build the synthetic training and held-out sets as arrays of prepared model inputs.

Seeds are derived from the class and the picture number only, so the sets come out the same
whatever the number of worker processes.
"""
import argparse
import os
import sys
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prep import CLASSES, SIZE  # noqa: E402
import synth  # noqa: E402

SPLIT_BASE = {"train": 1_000_000, "val": 50_000_000}


def _one(job):
    label, seed = job
    return synth.make(label, seed)


def build(split, per_class, out_dir, workers):
    jobs = [(c, SPLIT_BASE[split] + ci * 100_000 + i) for i in range(per_class) for ci, c in enumerate(CLASSES)]
    labels = np.array([CLASSES.index(c) for c, _ in jobs], dtype=np.int64)
    x = np.lib.format.open_memmap(os.path.join(out_dir, f"{split}_x.npy"), mode="w+", dtype=np.uint8,
                                  shape=(len(jobs), SIZE, SIZE, 3))
    t = time.time()
    with Pool(workers) as pool:
        for i, arr in enumerate(pool.imap(_one, jobs, chunksize=4)):
            x[i] = arr
            if (i + 1) % 350 == 0:
                print(f"  {split}: {i + 1}/{len(jobs)} pictures, {time.time() - t:.0f} s", flush=True)
    x.flush()
    np.save(os.path.join(out_dir, f"{split}_y.npy"), labels)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--train", type=int, default=600)
    ap.add_argument("--val", type=int, default=100)
    ap.add_argument("--workers", type=int, default=2)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    build("val", a.val, a.out, a.workers)
    build("train", a.train, a.out, a.workers)

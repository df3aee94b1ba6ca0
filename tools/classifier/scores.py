"""Confusion matrices and accuracies, in the seven classes and in the quick window's classes."""
import numpy as np

from prep import CLASSES

# The quick window recognises both identity-card sides as text.
QUICK = [{"idcardbg": "text", "idcardfg": "text"}.get(c, c) for c in CLASSES]


def confusion(y_true, y_pred, n=len(CLASSES)):
    m = np.zeros((n, n), dtype=np.int64)
    for t, p in zip(y_true, y_pred):
        m[t, p] += 1
    return m


def quick_accuracy(m):
    """Share of pictures whose predicted class leads the quick window to the right route."""
    right = sum(int(m[t, p]) for t in range(len(CLASSES)) for p in range(len(CLASSES)) if QUICK[t] == QUICK[p])
    return right / max(1, int(m.sum()))


def print_confusion(title, m):
    acc = np.trace(m) / max(1, m.sum())
    print(f"{title}: accuracy {100 * acc:.2f} % ({np.trace(m)}/{m.sum()}); "
          f"quick-window classes {100 * quick_accuracy(m):.2f} %")
    print("  rows: true class, columns: predicted")
    print("  " + " " * 9 + "".join(f"{c[:8]:>9}" for c in CLASSES))
    for i, c in enumerate(CLASSES):
        print(f"  {c:>9}" + "".join(f"{v:>9}" for v in m[i]))
    return acc

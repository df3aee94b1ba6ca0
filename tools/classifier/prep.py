"""The classifier's input preparation, exactly as the app does it in the web view.

The picture becomes RGB floats v / 127.5 - 1; a square box centred on the picture whose side is
the longer picture side is cut out and resized to 224 x 224 with bilinear sampling in one step
(the sampling rule of TensorFlow's crop-and-resize: box corners map to pixel centres 0 and n-1),
and every sample outside the picture is 0, i.e. mid-grey. Training and evaluation use this same
function so that the model never sees a picture prepared differently from the app.
"""
import math

import numpy as np

SIZE = 224
EDGE = 1e-6  # how far, in pixels, rounding may carry a sample past the picture's edge
CLASSES = ["barcode", "idcardbg", "idcardfg", "latex", "qrcode", "table", "text"]


def crop_box(height, width):
    """[top, left, bottom, right] of the centred square box, relative to the picture."""
    if width > height:
        c = math.ceil(0.5 * (height - width))
        return [c / height, 0.0, (c + width) / height, 1.0]
    c = math.ceil(0.5 * (width - height))
    return [0.0, c / width, 1.0, (c + height) / width]


def _axis(lo, hi, n):
    """Sample positions along one axis and whether each lies inside the picture."""
    if SIZE > 1:
        pos = lo * (n - 1) + np.arange(SIZE, dtype=np.float64) * ((hi - lo) * (n - 1) / (SIZE - 1))
    else:
        pos = np.full(1, 0.5 * (lo + hi) * (n - 1))
    # a box edge on the picture's edge maps onto its first or last pixel exactly; rounding must
    # not push that sample out of the picture (it would turn a whole line of the input grey)
    pos = np.where((pos < 0) & (pos > -EDGE), 0.0, pos)
    pos = np.where((pos > n - 1) & (pos < n - 1 + EDGE), float(n - 1), pos)
    inside = (pos >= 0) & (pos <= n - 1)
    p = np.clip(pos, 0, n - 1)
    i0 = np.floor(p).astype(np.int64)
    i1 = np.minimum(i0 + 1, n - 1)
    frac = (p - i0).astype(np.float32)
    return i0, i1, frac, inside


def prepare(rgb):
    """uint8 H x W x 3 picture -> float32 224 x 224 x 3 model input in [-1, 1]."""
    h, w = rgb.shape[:2]
    top, left, bottom, right = crop_box(h, w)
    y0, y1, fy, iny = _axis(top, bottom, h)
    x0, x1, fx, inx = _axis(left, right, w)
    img = rgb.astype(np.float32) / 127.5 - 1.0
    rows0 = img[y0]
    rows1 = img[y1]
    fx3 = fx[None, :, None]
    top_v = rows0[:, x0] * (1 - fx3) + rows0[:, x1] * fx3
    bot_v = rows1[:, x0] * (1 - fx3) + rows1[:, x1] * fx3
    out = top_v + (bot_v - top_v) * fy[:, None, None]
    out[~iny, :, :] = 0.0
    out[:, ~inx, :] = 0.0
    return out.astype(np.float32)


def prepare_u8(rgb):
    """The model input stored compactly as pixel values (0 -> 127.5 rounds to 128)."""
    return np.clip(np.rint((prepare(rgb) + 1.0) * 127.5), 0, 255).astype(np.uint8)

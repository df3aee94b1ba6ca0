"""Train the seven-class MobileNetV2 on the prepared synthetic pictures.

Most epochs run at a reduced size for speed; the last one at the app's 224 px, which the model
must see before it ships (a model trained only at 128 px does poorly at 224 px). Seeds are fixed.
"""
import argparse
import json
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F
import torchvision

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prep import CLASSES  # noqa: E402
from scores import confusion, print_confusion  # noqa: E402


def build_model(width=1.0, classes=len(CLASSES)):
    """MobileNetV2 whose first stride-2 convolution pads 0 before and 1 after, as TensorFlow's
    SAME padding does for an even input size; the exported graph then needs no Pad node there."""
    model = torchvision.models.mobilenet_v2(num_classes=classes, width_mult=width)
    first = model.features[0]
    first[0].padding = (0, 0)
    model.features[0] = torch.nn.Sequential(torch.nn.ZeroPad2d((0, 1, 0, 1)), *list(first))
    return model


def to_input(batch_u8, size):
    """uint8 N x 224 x 224 x 3 -> float N x 3 x size x size in [-1, 1], channels-last."""
    x = torch.from_numpy(np.ascontiguousarray(batch_u8)).permute(0, 3, 1, 2).float().div_(127.5).sub_(1.0)
    if size != x.shape[-1]:
        x = F.interpolate(x, size=(size, size), mode="bilinear", align_corners=False, antialias=True)
    return x.contiguous(memory_format=torch.channels_last)


def augment(x, gen):
    """Cheap colour changes that keep the content: channel order, contrast, brightness, inversion."""
    n = x.shape[0]
    perm = torch.randperm(3, generator=gen)
    if torch.rand(1, generator=gen).item() < 0.5:
        x = x[:, perm]
    c = 1.0 + (torch.rand(n, 1, 1, 1, generator=gen) - 0.5) * 0.5
    b = (torch.rand(n, 1, 1, 1, generator=gen) - 0.5) * 0.3
    x = (x * c + b).clamp_(-1, 1)
    inv = (torch.rand(n, 1, 1, 1, generator=gen) < 0.1).float()
    x = x * (1 - 2 * inv)
    return x.contiguous(memory_format=torch.channels_last)


def predict(model, xs, size=224, batch=64):
    model.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(xs), batch):
            out.append(torch.softmax(model(to_input(xs[i:i + batch], size)), dim=1))
    return torch.cat(out).numpy()


def recalibrate(model, xs, size, count=512, batch=64):
    """Batch-norm statistics measured on the training pictures, for a model read back from an
    export, whose batch norms are the identity plus a bias. Each becomes a true normalisation by
    the measured mean and variance with a scale and shift that undo it, so the model computes the
    same function, and training, which normalises by batch statistics, starts from it instead of
    from a function those statistics would distort."""
    sums = {}

    def measure(module, inputs, _output):
        x = inputs[0].detach().double()
        n, s1, s2 = sums.get(module, (0, 0.0, 0.0))
        sums[module] = (n + x.numel() // x.shape[1], s1 + x.sum((0, 2, 3)), s2 + (x * x).sum((0, 2, 3)))

    norms = [m for m in model.modules() if isinstance(m, torch.nn.BatchNorm2d)]
    hooks = [m.register_forward_hook(measure) for m in norms]
    model.eval()
    pick = np.linspace(0, len(xs) - 1, min(count, len(xs))).astype(int)
    with torch.no_grad():
        for i in range(0, len(pick), batch):
            model(to_input(xs[np.sort(pick[i:i + batch])], size))
    for h in hooks:
        h.remove()
    with torch.no_grad():
        for m in norms:
            n, s1, s2 = sums[m]
            mean = s1 / n
            var = (s2 / n - mean * mean).clamp_min(1e-6)
            m.running_mean.copy_(mean.float())
            m.running_var.copy_(var.float())
            m.weight.copy_(torch.sqrt(var + m.eps).float())
            m.bias.add_(mean.float())


def freeze(model, blocks):
    """Keeps the first feature blocks as they are: no gradients, and batch norms that keep
    their measured statistics. Training then costs less and stays close to the start."""
    for m in model.features[:blocks]:
        m.requires_grad_(False)
        for bn in m.modules():
            if isinstance(bn, torch.nn.BatchNorm2d):
                bn.eval()


def train(data, out, schedule, batch, seed, log, init=None, lr=3e-3, init_model=None, frozen=0, pictures=0):
    torch.manual_seed(seed)
    np.random.seed(seed)
    gen = torch.Generator().manual_seed(seed)
    # The pictures are stored class after class for each picture number, so the first ones
    # make a set with the same number of every class.
    count = pictures or None
    xs = np.asarray(np.load(os.path.join(data, "train_x.npy"), mmap_mode="r")[:count])
    ys = np.load(os.path.join(data, "train_y.npy"))[:count]
    model = build_model()
    if init:
        # a second, gentler cycle from the weights of a first one
        model.load_state_dict(torch.load(init, map_location="cpu"))
    elif init_model:
        # go on from an exported (shipped) model
        import export
        export.import_model(model, init_model)
        recalibrate(model, xs, schedule[0][0], count=256)
    model = model.to(memory_format=torch.channels_last)
    phases = schedule
    steps = sum(e for _, e in phases) * (len(xs) // batch)
    freeze(model, frozen)
    opt = torch.optim.AdamW([p for p in model.parameters() if p.requires_grad], lr=lr, weight_decay=0.05)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=steps, pct_start=0.2)
    crit = torch.nn.CrossEntropyLoss(label_smoothing=0.1)
    t0 = time.time()
    for size, epochs in phases:
        for ep in range(epochs):
            model.train()
            freeze(model, frozen)
            order = torch.randperm(len(xs), generator=gen).numpy()
            total, correct, loss_sum = 0, 0, 0.0
            for i in range(0, len(order) - batch + 1, batch):
                idx = np.sort(order[i:i + batch])
                x = augment(to_input(xs[idx], size), gen)
                y = torch.from_numpy(ys[idx])
                logits = model(x)
                loss = crit(logits, y)
                opt.zero_grad(set_to_none=True)
                loss.backward()
                opt.step()
                sched.step()
                loss_sum += loss.item() * len(idx)
                correct += (logits.argmax(1) == y).sum().item()
                total += len(idx)
                if (i // batch) % 40 == 39:
                    print(f"  {size} px epoch {ep + 1}: {total}/{len(xs)} pictures, {time.time() - t0:.0f} s",
                          file=log, flush=True)
            print(f"{size} px epoch {ep + 1}/{epochs}: loss {loss_sum / total:.4f}, train accuracy "
                  f"{100 * correct / total:.1f} %, {time.time() - t0:.0f} s", file=log, flush=True)
    torch.save(model.state_dict(), out)
    return model


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--schedule", default="128:5,224:1",
                    help="input size and epochs of each phase; the last phase must be at 224")
    ap.add_argument("--threads", type=int, default=2,
                    help="torch threads (run with OMP_WAIT_POLICY=PASSIVE on a shared machine, as run.sh does)")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--seed", type=int, default=20261215)
    ap.add_argument("--init", help="start from these weights instead of random ones")
    ap.add_argument("--init-model", help="start from the exported model in this folder instead of random weights")
    ap.add_argument("--freeze", type=int, default=0, help="feature blocks kept as they are")
    ap.add_argument("--pictures", type=int, default=0, help="train on the first N pictures only (0: all)")
    ap.add_argument("--lr", type=float, default=3e-3, help="peak learning rate of the one-cycle schedule")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    schedule = [tuple(int(v) for v in part.split(":")) for part in a.schedule.split(",")]
    if schedule[-1][0] != 224:
        raise SystemExit("the last training phase must be at 224 px, the size the app uses")
    model = train(a.data, a.out, schedule, a.batch, a.seed, sys.stdout, a.init, a.lr, a.init_model, a.freeze,
                  a.pictures)
    vx = np.load(os.path.join(a.data, "val_x.npy"))
    vy = np.load(os.path.join(a.data, "val_y.npy"))
    p = predict(model, vx)
    m = confusion(vy, p.argmax(1))
    acc = print_confusion("held-out synthetic set", m)
    with open(a.out + ".json", "w") as fh:
        json.dump({"synthetic_accuracy": acc, "confusion": m.tolist()}, fh)

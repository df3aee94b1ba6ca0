"""Write a trained torchvision MobileNetV2 as a TensorFlow.js graph model, without TensorFlow.

Batch norm is folded into each convolution (in float64); convolutions are written in the NHWC
layouts TensorFlow uses, stride-2 convolutions get an explicit symmetric Pad node (torch pads
1 on every side, TensorFlow's SAME would pad 0 before and 1 after), and every float tensor is
stored as uint16 with its own minimum and scale. The weight bytes are cut into 4 MiB shards.
"""
import argparse
import base64
import json
import os
import sys

import numpy as np
import torch

SHARD_BYTES = 4 * 1024 * 1024


def _s(text):
    return {"s": base64.b64encode(text.encode()).decode()}


def _ints(values):
    return {"list": {"i": [str(v) for v in values]}}


def _dims(shape):
    return {"dim": [{"size": str(d)} for d in shape]}


class Graph:
    def __init__(self, input_size):
        self.nodes = []
        self.weights = []  # (name, np.ndarray)
        self.input_size = input_size
        self.nodes.append({"name": "img", "op": "Placeholder", "attr": {
            "dtype": {"type": "DT_FLOAT"}, "shape": {"shape": _dims([-1, input_size, input_size, 3])}}})

    def const(self, name, array):
        dtype = "DT_INT32" if array.dtype == np.int32 else "DT_FLOAT"
        self.nodes.append({"name": name, "op": "Const", "attr": {
            "value": {"tensor": {"dtype": dtype, "tensorShape": _dims(array.shape)}},
            "dtype": {"type": dtype}}})
        self.weights.append((name, array))
        return name

    def node(self, name, op, inputs, attr):
        self.nodes.append({"name": name, "op": op, "input": inputs, "device": "/device:CPU:0", "attr": attr})
        return name


def fold(conv, bn):
    """Convolution weight and bias with the batch norm folded in, computed in float64."""
    w = conv.weight.detach().double()
    b = conv.bias.detach().double() if conv.bias is not None else torch.zeros(w.shape[0], dtype=torch.float64)
    g = bn.weight.detach().double() / torch.sqrt(bn.running_var.detach().double() + bn.eps)
    w = w * g[:, None, None, None]
    b = bn.bias.detach().double() + (b - bn.running_mean.detach().double()) * g
    return w.numpy(), b.numpy()


def conv_block(g, name, x, conv, bn, relu6, same_after=False):
    w, b = fold(conv, bn)
    k = conv.kernel_size[0]
    stride = conv.stride[0]
    depthwise = conv.groups > 1
    if depthwise:
        if conv.groups != conv.in_channels or conv.groups != conv.out_channels:
            raise ValueError(f"{name}: only full depthwise grouping is supported")
        wt = np.transpose(w, (2, 3, 0, 1))  # [C,1,kh,kw] -> [kh,kw,C,1]
    else:
        if conv.groups != 1:
            raise ValueError(f"{name}: grouped convolution is not supported")
        wt = np.transpose(w, (2, 3, 1, 0))  # [out,in,kh,kw] -> [kh,kw,in,out]
    pad = conv.padding[0]
    if same_after:
        # A ZeroPad2d of (0, 1, 0, 1) before a stride-2 3x3 convolution on an even size is
        # exactly TensorFlow's SAME padding.
        padding = "SAME"
    elif k == 1 and pad == 0:
        padding = "VALID"
    elif stride == 1 and pad == k // 2:
        padding = "SAME"
    else:
        paddings = g.const(f"{name}/paddings", np.array([[0, 0], [pad, pad], [pad, pad], [0, 0]], dtype=np.int32))
        x = g.node(f"{name}/pad", "Pad", [x, paddings], {"T": {"type": "DT_FLOAT"}, "Tpaddings": {"type": "DT_INT32"}})
        padding = "VALID"
    wn = g.const(f"{name}/weights", wt.astype(np.float32))
    bn_ = g.const(f"{name}/bias", b.astype(np.float32))
    ops = ["BiasAdd", "Relu6"] if relu6 else ["BiasAdd"]
    attr = {
        "T": {"type": "DT_FLOAT"},
        "strides": _ints([1, stride, stride, 1]),
        "padding": _s(padding),
        "data_format": _s("NHWC"),
        "dilations": _ints([1, 1, 1, 1]),
        "fused_ops": {"list": {"s": [_s(o)["s"] for o in ops]}},
        "num_args": {"i": "1"},
        "epsilon": {"f": 0.0},
    }
    op = "FusedDepthwiseConv2dNative" if depthwise else "_FusedConv2D"
    return g.node(name, op, [x, wn, bn_], attr)


def conv_bn_act(g, name, x, seq):
    """A torchvision Conv2dNormActivation: conv, batch norm, optional ReLU6."""
    mods = list(seq)
    same_after = False
    if isinstance(mods[0], torch.nn.ZeroPad2d):
        if tuple(mods[0].padding) != (0, 1, 0, 1) or mods[1].stride[0] != 2 or mods[1].kernel_size[0] != 3 \
                or mods[1].padding[0] != 0 or g.input_size % 2:
            raise ValueError(f"{name}: only a (0, 1, 0, 1) pad before a stride-2 3x3 convolution is supported")
        mods = mods[1:]
        same_after = True
    return conv_block(g, name, x, mods[0], mods[1], len(mods) > 2, same_after)


def build_graph(model, input_size=224):
    model = model.eval()
    g = Graph(input_size)
    x = "img"
    feats = list(model.features)
    x = conv_bn_act(g, "features/0", x, feats[0])
    for i, block in enumerate(feats[1:-1], start=1):
        inp = x
        layers = list(block.conv)
        j = 0
        n = 0
        while j < len(layers):
            layer = layers[j]
            if isinstance(layer, torch.nn.Conv2d):
                x = conv_block(g, f"features/{i}/conv{n}", x, layer, layers[j + 1], False)
                j += 2
            else:
                x = conv_bn_act(g, f"features/{i}/conv{n}", x, layer)
                j += 1
            n += 1
        if block.use_res_connect:
            x = g.node(f"features/{i}/add", "AddV2", [inp, x], {"T": {"type": "DT_FLOAT"}})
    x = conv_bn_act(g, f"features/{len(feats) - 1}", x, feats[-1])
    axes = g.const("pool/axes", np.array([1, 2], dtype=np.int32))
    x = g.node("pool", "Mean", [x, axes], {"T": {"type": "DT_FLOAT"}, "Tidx": {"type": "DT_INT32"},
                                           "keep_dims": {"b": False}})
    linear = [m for m in model.classifier if isinstance(m, torch.nn.Linear)][0]
    w = g.const("dense/weights", linear.weight.detach().numpy().T.astype(np.float32).copy())
    b = g.const("dense/bias", linear.bias.detach().numpy().astype(np.float32))
    x = g.node("dense/logits", "_FusedMatMul", [x, w, b], {
        "T": {"type": "DT_FLOAT"}, "transpose_a": {"b": False}, "transpose_b": {"b": False},
        "fused_ops": {"list": {"s": [_s("BiasAdd")["s"]]}}, "num_args": {"i": "1"}, "epsilon": {"f": 0.0}})
    x = g.node("dense/softmax", "Softmax", [x], {"T": {"type": "DT_FLOAT"}})
    g.node("Identity", "Identity", [x], {"T": {"type": "DT_FLOAT"}})
    return g, linear.out_features


def quantise(a):
    """uint16 codes with per-tensor minimum and scale; the range always holds 0, which stays exact."""
    lo = min(float(a.min()), 0.0)
    hi = max(float(a.max()), 0.0)
    if hi == lo:
        return np.zeros(a.shape, dtype="<u2"), lo, 1.0
    scale = (hi - lo) / 65535.0
    zero = round(-lo / scale)
    lo = -zero * scale
    q = np.clip(np.rint((a.astype(np.float64) - lo) / scale), 0, 65535).astype("<u2")
    return q, lo, scale


def dequantise(q, lo, scale):
    return (q.astype(np.float32) * np.float32(scale) + np.float32(lo)).astype(np.float32)


def write(model, out_dir, input_size=224):
    g, classes = build_graph(model, input_size)
    entries, chunks = [], []
    for name, a in g.weights:
        if a.dtype == np.int32:
            entries.append({"name": name, "shape": list(a.shape), "dtype": "int32"})
            chunks.append(a.astype("<i4").tobytes())
        else:
            q, lo, scale = quantise(a)
            entries.append({"name": name, "shape": list(a.shape), "dtype": "float32",
                            "quantization": {"dtype": "uint16", "min": lo, "scale": scale,
                                             "original_dtype": "float32"}})
            chunks.append(q.tobytes())
    blob = b"".join(chunks)
    count = (len(blob) + SHARD_BYTES - 1) // SHARD_BYTES
    os.makedirs(out_dir, exist_ok=True)
    for old in os.listdir(out_dir):
        if old.startswith("group1-shard") and old.endswith(".bin"):
            os.remove(os.path.join(out_dir, old))
    paths = []
    for i in range(count):
        p = f"group1-shard{i + 1}of{count}.bin"
        with open(os.path.join(out_dir, p), "wb") as fh:
            fh.write(blob[i * SHARD_BYTES:(i + 1) * SHARD_BYTES])
        paths.append(p)
    doc = {
        "format": "graph-model",
        "generatedBy": "lumecta tools/classifier",
        "convertedBy": "lumecta tools/classifier/export.py",
        "signature": {
            "inputs": {"img": {"name": "img:0", "dtype": "DT_FLOAT", "tensorShape": _dims([-1, input_size, input_size, 3])}},
            "outputs": {"dense": {"name": "Identity:0", "dtype": "DT_FLOAT", "tensorShape": _dims([-1, classes])}},
        },
        "modelTopology": {"node": g.nodes, "library": {}, "versions": {"producer": 1482}},
        "weightsManifest": [{"paths": paths, "weights": entries}],
    }
    with open(os.path.join(out_dir, "model.json"), "w") as fh:
        json.dump(doc, fh, separators=(",", ":"))
    values = sum(int(np.prod(a.shape)) for _, a in g.weights)
    return {"tensors": len(g.weights), "values": values, "bytes": len(blob), "shards": paths}


# ---------------------------------------------------------------- reference forward pass

def read_weights(model_dir):
    """Every weight of an exported model by name, as written (uint16 tensors dequantised)."""
    with open(os.path.join(model_dir, "model.json")) as fh:
        doc = json.load(fh)
    blob = b"".join(open(os.path.join(model_dir, p), "rb").read() for p in doc["weightsManifest"][0]["paths"])
    consts, off = {}, 0
    for e in doc["weightsManifest"][0]["weights"]:
        n = int(np.prod(e["shape"])) if e["shape"] else 1
        if e["dtype"] == "int32":
            consts[e["name"]] = np.frombuffer(blob, "<i4", n, off).reshape(e["shape"])
            off += 4 * n
        else:
            qz = e["quantization"]
            q = np.frombuffer(blob, "<u2", n, off).reshape(e["shape"])
            consts[e["name"]] = dequantise(q, qz["min"], qz["scale"])
            off += 2 * n
    return doc, consts


def named_convs(model):
    """(graph name, convolution, batch norm) of every convolution, named as build_graph names them."""
    feats = list(model.features)

    def conv_bn(name, seq):
        mods = [m for m in seq if not isinstance(m, torch.nn.ZeroPad2d)]
        return name, mods[0], mods[1]

    yield conv_bn("features/0", feats[0])
    for i, block in enumerate(feats[1:-1], start=1):
        layers = list(block.conv)
        j = n = 0
        while j < len(layers):
            if isinstance(layers[j], torch.nn.Conv2d):
                yield f"features/{i}/conv{n}", layers[j], layers[j + 1]
                j += 2
            else:
                yield conv_bn(f"features/{i}/conv{n}", layers[j])
                j += 1
            n += 1
    yield conv_bn(f"features/{len(feats) - 1}", feats[-1])


def import_model(model, model_dir):
    """Loads an exported model's weights back into a torch MobileNetV2 of the same shape, so that
    training can go on from a shipped model. Batch norm was folded into the convolutions on
    export: each batch norm comes back as the identity plus the folded bias, which computes the
    exported function exactly in evaluation mode."""
    _, consts = read_weights(model_dir)
    with torch.no_grad():
        for name, conv, bn in named_convs(model):
            w = consts[f"{name}/weights"]
            w = np.transpose(w, (2, 3, 0, 1) if conv.groups > 1 else (3, 2, 0, 1))
            conv.weight.copy_(torch.from_numpy(np.ascontiguousarray(w)))
            bn.weight.fill_(1.0)
            bn.bias.copy_(torch.from_numpy(consts[f"{name}/bias"]))
            bn.running_mean.zero_()
            bn.running_var.fill_(1.0 - bn.eps)
        linear = [m for m in model.classifier if isinstance(m, torch.nn.Linear)][0]
        linear.weight.copy_(torch.from_numpy(np.ascontiguousarray(consts["dense/weights"].T)))
        linear.bias.copy_(torch.from_numpy(consts["dense/bias"]))
    return model


def reference(model_dir, x_nhwc):
    """Run the exported graph with numpy, reading back the written files: an independent check
    that the layouts, padding and quantisation reproduce the torch model."""
    doc, consts = read_weights(model_dir)
    t = torch
    vals = {"img": t.from_numpy(x_nhwc).permute(0, 3, 1, 2).double()}
    for nd in doc["modelTopology"]["node"]:
        op, name = nd["op"], nd["name"]
        if op in ("Placeholder", "Const"):
            continue
        ins = [vals.get(i, None) if i in vals else consts[i] for i in nd.get("input", [])]
        attr = nd.get("attr", {})
        if op == "Pad":
            p = consts[nd["input"][1]]
            vals[name] = t.nn.functional.pad(ins[0], (int(p[2][0]), int(p[2][1]), int(p[1][0]), int(p[1][1])))
        elif op in ("_FusedConv2D", "FusedDepthwiseConv2dNative"):
            w = t.from_numpy(np.asarray(ins[1])).double()
            b = t.from_numpy(np.asarray(ins[2])).double()
            stride = int(attr["strides"]["list"]["i"][1])
            padding = base64.b64decode(attr["padding"]["s"]).decode()
            if op == "_FusedConv2D":
                wt, groups = w.permute(3, 2, 0, 1), 1
            else:
                wt, groups = w.permute(2, 3, 0, 1), w.shape[2]
            k = wt.shape[-1]
            inp = ins[0]
            pad = 0
            if padding == "SAME":
                total = max((-(-inp.shape[2] // stride) - 1) * stride + k - inp.shape[2], 0)
                inp = t.nn.functional.pad(inp, (total // 2, total - total // 2, total // 2, total - total // 2))
            y = t.nn.functional.conv2d(inp, wt, b, stride=stride, padding=pad, groups=groups)
            ops = [base64.b64decode(s).decode() for s in attr["fused_ops"]["list"]["s"]]
            vals[name] = y.clamp(0, 6) if "Relu6" in ops else y
        elif op == "AddV2":
            vals[name] = ins[0] + ins[1]
        elif op == "Mean":
            vals[name] = ins[0].mean(dim=(2, 3))
        elif op == "_FusedMatMul":
            vals[name] = ins[0] @ t.from_numpy(np.asarray(ins[1])).double() + t.from_numpy(np.asarray(ins[2])).double()
        elif op == "Softmax":
            vals[name] = t.softmax(ins[0], dim=1)
        elif op == "Identity":
            vals[name] = ins[0]
        else:
            raise ValueError(f"unexpected op {op}")
    return vals["Identity"].numpy()


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from train import build_model
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    m = build_model()
    m.load_state_dict(torch.load(a.weights, map_location="cpu"))
    info = write(m, a.out)
    print(json.dumps(info))

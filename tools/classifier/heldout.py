"""A held-out set made differently from the training pictures: HTML pages laid out with CSS and
rendered by a real browser engine (Chromium, headless), then cut out with imprecise margins.

Text and tables are flowed by the browser's own text engine, formulas are MathML, QR and bar
codes are SVG, identity cards are CSS layouts of a design unlike the training one. Several
items share one tall page, so each class costs a few browser starts only.
"""
import argparse
import glob
import html
import os
import random
import shutil
import string
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prep import CLASSES, prepare_u8  # noqa: E402
import synth  # noqa: E402

PER_PAGE = 10
SLOT_W, SLOT_H = 1300, 1000

FONTS_LATIN = ["Liberation Sans", "Liberation Serif", "DejaVu Sans", "Noto Serif", "Nimbus Sans", "URW Bookman",
               "Noto Sans", "C059", "P052", "DejaVu Serif"]
FONTS_CJK = ["Noto Sans CJK SC", "Noto Serif CJK SC", "Noto Sans CJK JP", "Noto Sans CJK TC"]
FONTS_MONO = ["DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Nimbus Mono PS"]


def prose_source():
    """Running English text from installed documentation, not the training's licence texts."""
    words = []
    for p in sorted(glob.glob("/usr/share/doc/*/README*"))[:200] + sorted(glob.glob("/usr/share/doc/*/NEWS*"))[:50]:
        if p.endswith(".gz"):
            continue
        try:
            with open(p, encoding="utf-8", errors="ignore") as fh:
                words += [w for w in fh.read().split() if w.isprintable() and len(w) < 16 and not set(w) <= set("=-*#_~")]
        except OSError:
            pass
    return words or synth.EN_WORDS


PROSE = prose_source()


def prose(r, n):
    i = r.randrange(max(1, len(PROSE) - n))
    return html.escape(" ".join(PROSE[i:i + n]))


def zh(r, n):
    return "".join(r.choice(synth.ZH_CHARS) for _ in range(n)) + "。"


def colours(r):
    if r.random() < 0.3:
        return "#%02x%02x%02x" % tuple(r.randint(18, 45) for _ in range(3)), "#%02x%02x%02x" % tuple(r.randint(200, 240) for _ in range(3))
    return "#%02x%02x%02x" % tuple(r.randint(238, 255) for _ in range(3)), "#%02x%02x%02x" % tuple(r.randint(0, 60) for _ in range(3))


def font_stack(r, cjk=False):
    return f"'{r.choice(FONTS_CJK if cjk else FONTS_LATIN)}', sans-serif"


# ---------------------------------------------------------------- one item per class

def item_text(r):
    bg, fg = colours(r)
    cjk = r.random() < 0.4
    kind = r.choice(["article", "article", "code", "chat", "list", "mail"])
    w, h = r.randint(300, 1250), r.randint(90, 950)
    size = r.randint(12, 24)
    style = f"background:{bg};color:{fg};font-family:{font_stack(r, cjk)};font-size:{size}px;line-height:{r.uniform(1.3, 1.8):.2f};padding:{r.randint(4, 30)}px"
    body = ""
    if kind == "article":
        if r.random() < 0.6:
            body += f"<h{r.randint(1, 3)}>{zh(r, r.randint(4, 12)) if cjk else prose(r, r.randint(3, 8))}</h1>"
        for _ in range(r.randint(1, 6)):
            t = zh(r, r.randint(30, 200)) if cjk else prose(r, r.randint(20, 120))
            body += f"<p>{t} <a href='#'>{prose(r, 2)}</a></p>" if r.random() < 0.3 else f"<p>{t}</p>"
    elif kind == "code":
        lines = synth.CODE_LINES[r.randrange(len(synth.CODE_LINES)):][: r.randint(6, 45)]
        code_bg = r.choice(["#1e1e1e", "#282c34", "#f6f8fa", "#ffffff", "#002b36"])
        code_fg = "#d4d4d4" if code_bg in ("#1e1e1e", "#282c34", "#002b36") else "#24292e"
        style = f"background:{code_bg};color:{code_fg};font-family:'{r.choice(FONTS_MONO)}';font-size:{r.randint(11, 18)}px;padding:10px"
        body = "<pre style='margin:0'>" + "\n".join(
            f"<span style='color:#888'>{i + 1:>3}</span>  " + html.escape(ln).replace(
                "def ", "<b style='color:#c678dd'>def </b>").replace("return", "<b style='color:#c678dd'>return</b>")
            for i, ln in enumerate(lines)) + "</pre>"
    elif kind == "chat":
        for _ in range(r.randint(2, 8)):
            mine = r.random() < 0.5
            t = zh(r, r.randint(3, 40)) if cjk else prose(r, r.randint(2, 25))
            body += (f"<div style='display:flex;justify-content:{'flex-end' if mine else 'flex-start'};margin:8px'>"
                     f"<div style='max-width:65%;padding:8px 12px;border-radius:14px;background:{'#0b93f6' if mine else '#e5e5ea'};"
                     f"color:{'#fff' if mine else '#000'}'>{t}</div></div>")
    elif kind == "list":
        body += f"<b>{prose(r, 4)}</b><ul>" + "".join(
            f"<li>{zh(r, r.randint(8, 30)) if cjk else prose(r, r.randint(4, 20))}</li>" for _ in range(r.randint(3, 9))) + "</ul>"
    else:
        body += f"<div style='border-bottom:1px solid #ccc;padding-bottom:6px'><b>From:</b> {prose(r, 2)}<br><b>Subject:</b> {prose(r, 5)}</div>"
        body += "".join(f"<p>{zh(r, r.randint(20, 90)) if cjk else prose(r, r.randint(15, 70))}</p>" for _ in range(r.randint(1, 4)))
    return w, h, style, body


def item_table(r):
    bg, fg = colours(r)
    cjk = r.random() < 0.35
    cols, rows = r.randint(2, 8), r.randint(3, 20)
    size = r.randint(11, 18)
    border = r.choice(["1px solid #999", "1px solid #ddd", "none", "2px solid #333"])
    stripe = r.random() < 0.5
    head_bg = r.choice(["#4472c4", "#f2f2f2", "#333", "#e7f0fa", bg])
    head_fg = "#fff" if head_bg in ("#4472c4", "#333") else fg

    def cell(c):
        k = r.random()
        if c > 0 and k < 0.5:
            return f"{r.uniform(0, 10 ** r.randint(1, 5)):,.2f}"
        if c > 0 and k < 0.65:
            return f"{r.randint(1, 28)}/{r.randint(1, 12)}/{r.randint(2000, 2026)}"
        return "".join(r.choice(synth.ZH_CHARS) for _ in range(r.randint(2, 5))) if cjk else prose(r, r.randint(1, 2))

    head = "".join(f"<th style='background:{head_bg};color:{head_fg};border:{border};padding:4px 10px'>{prose(r, 1) if not cjk else zh(r, 2)[:-1]}</th>" for _ in range(cols))
    body = ""
    for i in range(rows):
        rb = "background:rgba(128,128,128,.12);" if stripe and i % 2 else ""
        body += "<tr>" + "".join(f"<td style='{rb}border:{border};border-left:{'none' if border == 'none' else border};padding:4px 10px;"
                                 f"text-align:{'right' if c else 'left'}'>{cell(c)}</td>" for c in range(cols)) + "</tr>"
    rule = "border-top:2px solid;border-bottom:2px solid;" if border == "none" else ""
    table = f"<table style='border-collapse:collapse;{rule}font-size:{size}px'><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"
    if r.random() < 0.2:
        table = f"<div style='font-weight:bold;margin-bottom:6px'>{prose(r, 5)}</div>" + table
    style = f"background:{bg};color:{fg};font-family:{font_stack(r, cjk)};padding:{r.randint(2, 20)}px;display:inline-block"
    return None, None, style, table


def mathml_expr(r, depth=0):
    ident = lambda: f"<mi>{r.choice(['x', 'y', 'z', 'n', 'k', 't', 'α', 'β', 'θ', 'λ', 'σ', 'φ', 'ω', 'f'])}</mi>"
    num = lambda: f"<mn>{r.randint(0, 99)}</mn>"
    if depth > 2:
        return r.choice([ident(), num(), f"<msup>{ident()}<mn>{r.randint(2, 3)}</mn></msup>"])
    k = r.randint(0, 8)
    a, b = mathml_expr(r, depth + 1), mathml_expr(r, depth + 1)
    if k == 0:
        return f"<mfrac><mrow>{a}</mrow><mrow>{b}</mrow></mfrac>"
    if k == 1:
        return f"<msqrt>{a}</msqrt>"
    if k == 2:
        return f"<munderover><mo>∑</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi></munderover>{a}"
    if k == 3:
        return f"<msubsup><mo>∫</mo><mn>0</mn><mi>∞</mi></msubsup>{a}<mi>d</mi><mi>x</mi>"
    if k == 4:
        return f"<msup><mrow><mo>(</mo>{a}<mo>+</mo>{b}<mo>)</mo></mrow><mn>{r.randint(2, 5)}</mn></msup>"
    if k == 5:
        return f"<msub>{ident()}<mrow><mi>i</mi><mi>j</mi></mrow></msub>"
    if k == 6:
        return f"<mi>{r.choice(['sin', 'cos', 'log', 'exp'])}</mi><mo>⁡</mo><mrow><mo>(</mo>{a}<mo>)</mo></mrow>"
    return f"{a}<mo>{r.choice(['+', '−', '×', '±', '·'])}</mo>{b}"


def item_latex(r):
    bg, fg = colours(r)
    n = 1 if r.random() < 0.6 else r.randint(2, 3)
    rows = "".join(f"<div style='margin:{r.randint(4, 16)}px 0'><math display='block'><mrow><mi>{r.choice(['f', 'y', 'E', 'L', 'S'])}</mi>"
                   f"<mo>=</mo>{mathml_expr(r)}</mrow></math></div>" for _ in range(n))
    style = f"background:{bg};color:{fg};font-family:'{r.choice(['STIX Two Math', 'DejaVu Math TeX Gyre', 'Latin Modern Math', 'serif'])}',serif;" \
            f"font-size:{r.randint(16, 40)}px;padding:{r.randint(4, 30)}px;display:inline-block;math-style:normal"
    return None, None, style, rows


def svg_of(args):
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout.decode()
    return out[out.index("<svg"):]


def item_qrcode(r):
    text = "https://" + "".join(r.choice(string.ascii_lowercase) for _ in range(r.randint(3, 10))) + ".org/" + \
           "".join(r.choice(string.ascii_letters + string.digits) for _ in range(r.randint(0, 60)))
    svg = svg_of(["qrencode", "-t", "SVG", "-o", "-", "-m", str(r.randint(0, 4)), "-l", r.choice("LMQH"), text])
    side = r.randint(90, 700)
    svg = svg.replace("<svg", f"<svg style='width:{side}px;height:{side}px;display:block'", 1)
    bg, fg = colours(r)
    caption = ""
    if r.random() < 0.5:
        caption = f"<div style='font-size:{r.randint(12, 30)}px;margin-top:8px;text-align:center'>{prose(r, r.randint(2, 6))}</div>"
    style = f"background:{'#fff' if r.random() < 0.7 else bg};color:{fg};padding:{r.randint(0, 60)}px;display:inline-block;font-family:{font_stack(r)}"
    return None, None, style, svg + caption


def item_barcode(r):
    sym, data = r.choice(synth.BARCODES)
    try:
        svg = svg_of(["zint", "--direct", "--filetype=SVG", "-b", sym, "-d", data(r), "--height", str(r.randint(20, 70))])
    except subprocess.CalledProcessError:
        svg = svg_of(["zint", "--direct", "--filetype=SVG", "-d", "HELD" + str(r.randint(0, 999))])
    width = r.randint(140, 800)
    svg = svg.replace("<svg", f"<svg style='width:{width}px;height:auto;display:block'", 1)
    label = ""
    if r.random() < 0.5:
        label = f"<div style='font-size:{r.randint(11, 22)}px;margin-bottom:6px'>{prose(r, r.randint(1, 5))}</div>"
    style = f"background:#fff;color:#111;padding:{r.randint(2, 40)}px;display:inline-block;font-family:{font_stack(r)}"
    return None, None, style, label + svg


def card(r, front):
    w = r.randint(380, 1000)
    h = int(w / 1.585)
    cjk = r.random() < 0.7
    f = font_stack(r, cjk)
    g1 = "#%02x%02x%02x" % (r.randint(190, 240), r.randint(215, 245), r.randint(225, 255))
    g2 = "#%02x%02x%02x" % (r.randint(235, 255), r.randint(225, 250), r.randint(205, 240))
    base = (f"width:{w}px;height:{h}px;border-radius:{w // 24}px;background:linear-gradient({r.randint(0, 180)}deg,{g1},{g2});"
            f"position:relative;overflow:hidden;font-family:{f};color:#222;box-shadow:0 3px 10px rgba(0,0,0,.4)")
    u = h / 100
    if front:
        rows = ([("姓名", "".join(r.choice(synth.SURNAMES) for _ in range(1)) + zh(r, 2)[:-1]), ("性别", r.choice("男女") + " &nbsp; 民族 汉"),
                 ("出生", f"{r.randint(1950, 2010)}年{r.randint(1, 12)}月{r.randint(1, 28)}日"), ("住址", zh(r, r.randint(10, 20))[:-1])]
                if cjk else [("Name", prose(r, 2).upper()), ("Sex", r.choice("MF")), ("Birth", f"{r.randint(1, 28)} {r.choice(['JAN', 'MAR', 'OCT'])} {r.randint(1950, 2010)}"),
                             ("Address", prose(r, 4))])
        left = r.random() < 0.5 and not cjk
        inner = "".join(f"<div style='margin:{u * 2.5:.0f}px 0'><span style='color:#3a6fb0;font-size:{u * 5:.0f}px'>{a}</span> "
                        f"<span style='font-size:{u * 6:.0f}px'>{b}</span></div>" for a, b in rows)
        number = "".join(r.choice(string.digits) for _ in range(18))
        photo = (f"<div style='position:absolute;top:{u * 12:.0f}px;{'left' if left else 'right'}:{w * 0.06:.0f}px;width:{w * 0.26:.0f}px;height:{u * 58:.0f}px;"
                 f"background:{r.choice(['#dfe9f5', '#fff', '#c33'])};overflow:hidden'><div style='margin:{u * 8:.0f}px auto 0;width:55%;height:{u * 28:.0f}px;"
                 f"border-radius:50%;background:#d9a67e'></div><div style='margin:{u * 2:.0f}px auto 0;width:95%;height:{u * 30:.0f}px;border-radius:45% 45% 0 0;background:#334'></div></div>")
        text = (f"<div style='position:absolute;top:{u * 6:.0f}px;{'right' if left else 'left'}:{w * 0.06:.0f}px;width:{w * 0.58:.0f}px'>{inner}</div>"
                f"<div style='position:absolute;bottom:{u * 8:.0f}px;left:{w * 0.06:.0f}px;font-size:{u * 5:.0f}px'><span style='color:#3a6fb0'>"
                f"{'公民身份号码' if cjk else 'ID No.'}</span> <span style='font-size:{u * 7:.0f}px;letter-spacing:2px;font-family:monospace'>{number}</span></div>")
        return w, h, base, photo + text
    star = "<svg viewBox='-1 -1 2 2' style='width:100%;height:100%'><circle r='1' fill='#d4a017'/><circle r='.85' fill='#c8102e'/>" + \
           "<polygon fill='#ffd700' points='0,-.6 .14,-.2 .57,-.19 .23,.07 .35,.48 0,.24 -.35,.48 -.23,.07 -.57,-.19 -.14,-.2'/></svg>"
    em = f"<div style='position:absolute;top:{u * 10:.0f}px;left:{w * 0.07:.0f}px;width:{u * 34:.0f}px;height:{u * 34:.0f}px'>{star}</div>"
    title = ((f"<div style='font-size:{u * 8:.0f}px;letter-spacing:{u:.0f}px'>中华人民共和国</div><div style='font-size:{u * 13:.0f}px;font-weight:bold;letter-spacing:{u * 2:.0f}px'>居民身份证</div>")
             if cjk else (f"<div style='font-size:{u * 7:.0f}px'>REPUBLIC OF {prose(r, 1).upper()}</div><div style='font-size:{u * 11:.0f}px;font-weight:bold'>IDENTITY CARD</div>"))
    head = f"<div style='position:absolute;top:{u * 14:.0f}px;left:{w * 0.07 + u * 42:.0f}px'>{title}</div>"
    rows = ([("签发机关", zh(r, 4)[:-1] + "公安局"), ("有效期限", f"{r.randint(2010, 2024)}.0{r.randint(1, 9)}.1{r.randint(0, 9)}-{r.choice(['长期', '2040.01.01'])}")]
            if cjk else [("Authority", prose(r, 3)), ("Date of expiry", f"{r.randint(1, 28)}.{r.randint(1, 12)}.{r.randint(2026, 2040)}")])
    lines = "".join(f"<div style='margin:{u * 3:.0f}px 0;font-size:{u * 5.5:.0f}px'><span style='color:#3a6fb0;margin-right:{u * 4:.0f}px'>{a}</span>{b}</div>" for a, b in rows)
    foot = f"<div style='position:absolute;bottom:{u * 10:.0f}px;left:{w * 0.22:.0f}px'>{lines}</div>"
    return w, h, base, em + head + foot


def item_idcardfg(r):
    w, h, style, body = card(r, True)
    return None, None, style, body


def item_idcardbg(r):
    w, h, style, body = card(r, False)
    return None, None, style, body


ITEMS = {"barcode": item_barcode, "idcardbg": item_idcardbg, "idcardfg": item_idcardfg, "latex": item_latex,
         "qrcode": item_qrcode, "table": item_table, "text": item_text}


# ---------------------------------------------------------------- rendering

PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
body{{margin:0;background:#888}} .slot{{position:absolute;left:0;width:{w}px;height:{h}px;overflow:hidden}}
.box{{position:absolute;top:{pad}px;left:{pad}px;overflow:hidden}}
</style></head><body>{slots}
<script>
// Report each item's box so the screenshot can be cut around it.
document.title = JSON.stringify([...document.querySelectorAll('.box')].map(b => {{
  const r = b.getBoundingClientRect(); return [r.left, r.top, r.width, r.height] }}))
</script></body></html>"""


def render_page(label, seeds, work):
    pad = 40
    slots = []
    for k, seed in enumerate(seeds):
        r = random.Random(seed)
        w, h, style, body = ITEMS[label](r)
        size = f"width:{w}px;height:{h}px;" if w else "max-width:1200px;max-height:900px;"
        surround = "#%02x%02x%02x" % tuple(r.randint(60, 250) for _ in range(3))
        slots.append(f"<div class='slot' style='top:{k * SLOT_H}px;background:{surround}'><div class='box' style='{size}{style}'>{body}</div></div>")
    page = PAGE.format(w=SLOT_W, h=SLOT_H, pad=pad, slots="".join(slots))
    path = os.path.join(work, "page.html")
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(page)
    shot = os.path.join(work, "shot.png")
    if os.path.exists(shot):
        os.remove(shot)
    dump = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                           "--force-device-scale-factor=1", f"--window-size={SLOT_W},{SLOT_H * len(seeds)}",
                           "--virtual-time-budget=3000", f"--screenshot={shot}", "--dump-dom", "file://" + path],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    text = dump.stdout.decode(errors="ignore")
    import json
    import re
    m = re.search(r"<title>(.*?)</title>", text, re.S)
    boxes = json.loads(html.unescape(m.group(1))) if m else None
    # --dump-dom and --screenshot do not run together in every build: take the screenshot alone.
    if not os.path.exists(shot):
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--force-device-scale-factor=1", f"--window-size={SLOT_W},{SLOT_H * len(seeds)}",
                        f"--screenshot={shot}", "file://" + path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return Image.open(shot).convert("RGB"), boxes


def build(per_class, out_dir, seed_base=90_000_000, keep_pictures=None):
    xs, ys = [], []
    work = tempfile.mkdtemp(prefix="lumecta-heldout-")
    try:
        for ci, label in enumerate(CLASSES):
            seeds = [seed_base + ci * 10_000 + i for i in range(per_class)]
            for p in range(0, per_class, PER_PAGE):
                group = seeds[p:p + PER_PAGE]
                shot, boxes = render_page(label, group, work)
                for k, seed in enumerate(group):
                    r = random.Random(seed + 7)
                    x, y, w, h = boxes[k] if boxes else (40, k * SLOT_H + 40, SLOT_W - 80, SLOT_H - 80)
                    # an imprecise selection: cut into the item or take some of its surroundings
                    m = lambda extent: int(extent * r.uniform(-0.06, 0.12))
                    x0, y0 = max(0, int(x) - m(w)), max(k * SLOT_H, int(y) - m(h))
                    x1, y1 = min(SLOT_W, int(x + w) + m(w)), min((k + 1) * SLOT_H, int(y + h) + m(h))
                    pic = shot.crop((x0, y0, max(x0 + 8, x1), max(y0 + 8, y1)))
                    if keep_pictures:
                        os.makedirs(keep_pictures, exist_ok=True)
                        pic.save(os.path.join(keep_pictures, f"{label}_{seed}.png"))
                    xs.append(prepare_u8(np.asarray(pic)))
                    ys.append(ci)
            print(f"  held-out {label}: {per_class} pictures", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    np.save(os.path.join(out_dir, "heldout_x.npy"), np.stack(xs))
    np.save(os.path.join(out_dir, "heldout_y.npy"), np.array(ys, dtype=np.int64))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--per-class", type=int, default=30)
    ap.add_argument("--pictures", help="also keep the cut-out pictures in this folder")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    build(a.per_class, a.out, keep_pictures=a.pictures)

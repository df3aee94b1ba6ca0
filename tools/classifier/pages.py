"""Training pictures of whole pages, drawn with PIL: documents and web pages as people read them,
with headings, paragraphs whose runs change between regular, bold, italic, code and link faces,
bulleted and numbered lists, quotes, notes, two columns, figures, and formulas set inside the
lines of prose. These are "text": the classifier must not take a page for a table because its
lines line up, nor for a formula because a few symbols sit among the words.
"""
import random

from PIL import Image, ImageDraw

import synth
from synth import _find, font, mix, sentence, theme, words_latin


def _family(regular, bold, italic):
    r, b, i = _find([regular]), _find([bold]), _find([italic])
    return {"r": r[0], "b": (b or r)[0], "i": (i or r)[0]} if r else None


FAMILIES = [f for f in [
    _family("LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf"),
    _family("LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf", "LiberationSerif-Italic.ttf"),
    _family("LiberationSansNarrow-Regular.ttf", "LiberationSansNarrow-Bold.ttf", "LiberationSansNarrow-Italic.ttf"),
    _family("DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf"),
    _family("DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf"),
    _family("NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "NotoSans-Italic.ttf"),
    _family("NotoSerif-Regular.ttf", "NotoSerif-Bold.ttf", "NotoSerif-Italic.ttf"),
    _family("NimbusSans-Regular.otf", "NimbusSans-Bold.otf", "NimbusSans-Italic.otf"),
    _family("NimbusRoman-Regular.otf", "NimbusRoman-Bold.otf", "NimbusRoman-Italic.otf"),
    _family("C059-Roman.otf", "C059-Bold.otf", "C059-Italic.otf"),
    _family("P052-Roman.otf", "P052-Bold.otf", "P052-Italic.otf"),
    _family("URWBookman-Light.otf", "URWBookman-Demi.otf", "URWBookman-LightItalic.otf"),
    _family("URWGothic-Book.otf", "URWGothic-Demi.otf", "URWGothic-BookOblique.otf"),
] if f]
CJK_FAMILIES = [{"r": p, "b": (_find(["NotoSansCJK-Bold.ttc"]) or [p])[0], "i": p}
                for p in _find(["NotoSansCJK-Regular.ttc", "NotoSerifCJK-Regular.ttc"])]
MONO = synth.MONO


class Style:
    """One page's look: faces, size, colours."""

    def __init__(self, r):
        self.r = r
        self.cjk = r.random() < 0.3 and bool(CJK_FAMILIES)
        self.body = r.choice(CJK_FAMILIES if self.cjk else FAMILIES)
        self.head = self.body if r.random() < 0.5 else r.choice(FAMILIES)
        self.size = r.randint(11, 22)
        self.line = r.uniform(1.3, 1.85)
        bg, fg, self.dark = theme(r, 0.22)
        self.bg, self.fg = tuple(bg), tuple(fg)
        self.link = synth.accent(r)
        self.underline = r.random() < 0.5
        self.muted = mix(self.bg, self.fg, 0.55)
        self.panel = mix(self.bg, self.fg, 0.07)
        self.index = r.randrange(4)

    def face(self, kind, size, family=None):
        fam = family or self.body
        path = MONO[0] if kind == "code" and MONO else fam["b" if kind == "b" else "i" if kind == "i" else "r"]
        return font(path, max(6, int(size)), self.index if path.endswith(".ttc") else 0)


# ---------------------------------------------------------------- inline runs

def runs(r, st, n, math_p=0.0):
    """The tokens of a paragraph: words (or CJK characters) each with a face, and now and then a
    small formula set inside the line."""
    toks = []
    ts = None
    if st.cjk:
        text = sentence(r, ("zh", None, synth.ZH_CHARS), n)
        for ch in text:
            toks.append(("r", ch))
        if math_p:
            ts = synth.Typesetter(r, st.size)
            for _ in range(r.randint(1, 3)):
                toks.insert(r.randrange(len(toks) + 1), ("math", inline_formula(r, ts)))
        return toks
    kind = "r"
    for w in words_latin(r, n):
        if kind != "r" and r.random() < 0.5:
            kind = "r"
        elif kind == "r" and r.random() < 0.06:
            kind = r.choice(["b", "i", "link", "code"])
        toks.append((kind, w))
        if math_p and r.random() < math_p:
            ts = ts or synth.Typesetter(r, st.size)
            toks.append(("math", inline_formula(r, ts)))
    return toks


def inline_formula(r, ts):
    """A formula as small as those set among words: a symbol with an index or power, a short
    relation, an inline fraction."""
    k = r.random()
    if k < 0.35:
        return ts.atom(1.0)
    if k < 0.55:
        return synth.t_row([ts.var(), ts.glyphs(" " + r.choice(["=", "≤", "∈", "→", "≈"]) + " ", "s"), ts.atom(1.0)])
    if k < 0.75:
        return synth.t_frac(ts.atom(0.7), ts.atom(0.7), int(ts.size * 0.7))
    return ts.expr(2, 1.0)


def flow(d, img, toks, x0, y, width, st, size=None, colour=None, family=None):
    """Sets the tokens in lines no wider than width from (x0, y); returns the y below them."""
    size = size or st.size
    colour = colour or st.fg
    space = 0 if st.cjk else st.face("r", size, family).getlength(" ")
    line_h = int(size * st.line)
    placed, x = [], 0
    lines = []
    for kind, t in toks:
        w = t.w if kind == "math" else st.face(kind, size, family).getlength(t)
        if placed and x + w > width:
            lines.append(placed)
            placed, x = [], 0
        placed.append((kind, t, x))
        x += w + space
    if placed:
        lines.append(placed)
    ink = None
    for line in lines:
        up = max([t.base for k, t, _ in line if k == "math"] + [int(size * 0.9)])
        down = max([t.h - t.base for k, t, _ in line if k == "math"] + [line_h - int(size * 0.9)])
        base = y + up
        for kind, t, x in line:
            if kind == "math":
                if ink is None:
                    ink = Image.new("RGB", img.size, colour)
                img.paste(ink.crop((0, 0, t.w, t.h)), (int(x0 + x), base - t.base), t.mask)
                continue
            f = st.face(kind, size, family)
            fill = st.link if kind == "link" else colour
            if kind == "code":
                tw = f.getlength(t)
                d.rectangle((x0 + x - 2, base - size * 0.85, x0 + x + tw + 2, base + size * 0.25), fill=st.panel)
            d.text((x0 + x, base), t, font=f, fill=fill, anchor="ls")
            if kind == "link" and st.underline:
                d.line((x0 + x, base + 2, x0 + x + f.getlength(t), base + 2), fill=fill)
        y = base + down
    return y


# ---------------------------------------------------------------- blocks

def heading(r, d, img, x0, y, width, st):
    level = r.randint(1, 3)
    size = int(st.size * (2.0, 1.55, 1.25)[level - 1])
    toks = [("b" if r.random() < 0.8 else "r", w) for w in (list(sentence(r, ("zh", None, synth.ZH_CHARS), 3)[:8])
                                                          if st.cjk else words_latin(r, r.randint(2, 8)))]
    y = flow(d, img, toks, x0, y + int(size * 0.3), width, st, size, family=st.head if not st.cjk else None)
    if level <= 2 and r.random() < 0.3:
        d.line((x0, y + 2, x0 + width, y + 2), fill=mix(st.bg, st.fg, 0.25))
        y += 6
    return y + int(st.size * 0.4)


def paragraph(r, d, img, x0, y, width, st, math_p):
    return flow(d, img, runs(r, st, r.randint(12, 90), math_p), x0, y, width, st) + int(st.size * r.uniform(0.5, 1.1))


def bullets(r, d, img, x0, y, width, st, math_p):
    numbered = r.random() < 0.4
    for i in range(r.randint(2, 7)):
        depth = 1 if i and r.random() < 0.2 else 0
        ix = x0 + st.size * (1 + 2 * depth)
        if numbered and not depth:
            d.text((ix - st.size * 1.2, y + st.size * 0.9), f"{i + 1}.", font=st.face("r", st.size), fill=st.fg, anchor="ls")
        else:
            c = st.size * 0.22
            cx, cy = ix - st.size * 0.7, y + st.size * 0.55
            (d.ellipse if depth == 0 else d.rectangle)((cx - c, cy - c, cx + c, cy + c), fill=st.fg)
        y = flow(d, img, runs(r, st, r.randint(3, 24), math_p), int(ix + st.size * 0.4), y, width - (ix - x0) - st.size, st)
        y += int(st.size * 0.25)
    return y + int(st.size * 0.5)


def quote(r, d, img, x0, y, width, st, math_p):
    """A quotation with a bar at its left, or a note on a tinted ground."""
    note = r.random() < 0.5
    toks = [(k if note or k == "math" else "i", t) for k, t in runs(r, st, r.randint(10, 50), math_p)]
    scratch = Image.new("RGB", (1, 1))
    height = flow(ImageDraw.Draw(scratch), scratch, toks, 0, 0, width - 30, st)
    if note:
        d.rectangle((x0, y, x0 + width, y + height + st.size), fill=mix(st.bg, synth.accent(r), 0.12))
    d.rectangle((x0, y, x0 + 3, y + height + st.size), fill=synth.accent(r) if note else st.muted)
    return flow(d, img, toks, x0 + 18, y + st.size // 2, width - 30, st) + st.size


def columns(r, d, img, x0, y, width, st, math_p):
    gap = r.randint(16, 40)
    cw = (width - gap) // 2
    a = paragraph(r, d, img, x0, y, cw, st, math_p)
    a = paragraph(r, d, img, x0, a, cw, st, math_p) if r.random() < 0.6 else a
    b = paragraph(r, d, img, x0 + cw + gap, y, cw, st, math_p)
    return max(a, b)


def figure(r, d, img, x0, y, width, st):
    w, h = int(width * r.uniform(0.3, 0.9)), r.randint(60, 220)
    d.rectangle((x0, y, x0 + w, y + h), fill=mix(synth.accent(r), st.bg, r.uniform(0.2, 0.7)))
    y += h + 4
    return flow(d, img, [("i", w_) for w_ in words_latin(r, r.randint(3, 12))], x0, y, width, st, int(st.size * 0.85), st.muted) + st.size // 2


def meta(r, d, img, x0, y, width, st):
    toks = [("r", w) for w in words_latin(r, r.randint(3, 8))] + [("r", f"{r.randint(1, 28)}.{r.randint(1, 12)}.{r.randint(2015, 2026)}")]
    return flow(d, img, toks, x0, y, width, st, int(st.size * 0.85), st.muted) + st.size // 2


def code_block(r, d, img, x0, y, width, st):
    f = font(r.choice(MONO), max(9, st.size - 2))
    n = r.randint(3, 12)
    lh = int(f.size * 1.45)
    d.rectangle((x0, y, x0 + width, y + n * lh + 12), fill=st.panel)
    for i in range(n):
        ln = synth.CODE_LINES[(r.randrange(len(synth.CODE_LINES)) + i) % len(synth.CODE_LINES)][:int(width / (f.size * 0.62))]
        d.text((x0 + 8, y + 6 + i * lh), ln, font=f, fill=st.fg)
    return y + n * lh + 12 + st.size


def display_formula(r, d, img, x0, y, width, st):
    """An equation set apart between paragraphs; the page around it stays text."""
    ts = synth.Typesetter(r, int(st.size * r.uniform(1.1, 1.5)))
    b = ts.equation()
    if b.w > width:
        return y
    ink = Image.new("RGB", (b.w, b.h), st.fg)
    img.paste(ink, (x0 + (width - b.w) // 2, y + st.size // 2), b.mask)
    return y + b.h + st.size


def gen_page(r, math_p=None):
    """A document or web page: an optional bar and side bar, then a column of blocks."""
    st = Style(r)
    if math_p is None:
        math_p = r.choice([0.0, 0.0, 0.0, 0.04, 0.1])
    w, h = r.randint(320, 1700), r.randint(140, 1100)
    img = Image.new("RGB", (w, h), st.bg)
    d = ImageDraw.Draw(img)
    top = 0
    if r.random() < 0.25 and h > 300:
        top = r.randint(34, 64)
        bar = synth.accent(r) if r.random() < 0.4 else st.panel
        d.rectangle((0, 0, w, top), fill=bar)
        x = 20
        f = st.face("r", 14)
        for _ in range(r.randint(2, 6)):
            t = " ".join(words_latin(r, r.randint(1, 2)))
            d.text((x, top // 2), t, font=f, fill=(255, 255, 255) if sum(bar) < 380 else st.fg, anchor="lm")
            x += int(f.getlength(t)) + 28
    x0 = r.randint(4, 60)
    right = w - r.randint(4, 60)
    if r.random() < 0.2 and w > 900:
        side = r.randint(160, 260)
        d.rectangle((w - side, top, w, h), fill=st.panel)
        yy = top + 16
        for _ in range(r.randint(4, 14)):
            yy = flow(d, img, [("link", t) for t in words_latin(r, r.randint(1, 4))], w - side + 14, yy, side - 28, st, int(st.size * 0.9)) + 6
        right = w - side - 24
    width = max(80, right - x0)
    y = top + r.randint(4, 30)
    blocks = [heading, paragraph, bullets, quote, columns, figure, meta, code_block]
    weights = [2, 6, 2, 1, 1, 1, 1, 1]
    first = True
    while y < h:
        if first and r.random() < 0.5:
            y = heading(r, d, img, x0, y, width, st)
        first = False
        block = r.choices(blocks, weights)[0]
        if block in (paragraph, bullets, quote, columns):
            y = block(r, d, img, x0, y, width, st, math_p)
        else:
            y = block(r, d, img, x0, y, width, st)
        if math_p and r.random() < 0.08:
            y = display_formula(r, d, img, x0, y, width, st)
    return img


def gen_prose_math(r):
    """Prose whose lines carry formulas: variables with indices, short relations, fractions."""
    return gen_page(r, math_p=r.uniform(0.05, 0.2))


def around(r, item):
    """The item as one block of a page: running text ends just above it and goes on below it, in
    the page's colours, which are the item's own ground most of the time."""
    st = Style(r)
    if r.random() < 0.75:
        st.bg = item.getpixel((1, 1))
        st.fg = (25, 25, 25) if sum(st.bg) > 380 else (225, 225, 225)
        st.muted, st.panel = mix(st.bg, st.fg, 0.55), mix(st.bg, st.fg, 0.07)
    w, h = item.size
    pad = r.randint(0, max(1, w // 3))
    width = w + 2 * pad
    above, below = r.randint(st.size, 6 * st.size), r.randint(st.size, 6 * st.size)
    gap = r.randint(4, 2 * st.size)
    img = Image.new("RGB", (width, above + gap + h + gap + below), st.bg)
    # the lines above are the end of a paragraph: draw one and keep its last lines
    scratch = Image.new("RGB", (width, above * 3 + 10 * st.size), st.bg)
    end = paragraph(r, ImageDraw.Draw(scratch), scratch, 0, 0, width, st, 0.0)
    img.paste(scratch.crop((0, max(0, end - above), width, end)), (0, max(0, above - end)))
    img.paste(item, ((width - w) // 2 if r.random() < 0.6 else 0, above + gap))
    d = ImageDraw.Draw(img)
    y = above + gap + h + gap
    while y < img.height:
        y = paragraph(r, d, img, 0, y, width, st, 0.0)
    return img


if __name__ == "__main__":
    import sys
    out = sys.argv[1]
    for i in range(int(sys.argv[2])):
        (gen_prose_math if i % 2 else gen_page)(random.Random(i)).save(f"{out}/page_{i}.png")

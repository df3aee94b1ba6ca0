"""Synthetic labelled pictures for the seven classifier classes.

Every picture is made from its own seed, so a data set is reproducible whatever the number of
worker processes. The pictures imitate what users capture: screenshots of documents, web pages,
code editors, chat windows and spreadsheets in light and dark themes and several scripts;
formulas; product bar codes and QR codes on labels and posters; identity cards photographed or
scanned. Each then goes through a capture step (imprecise crop, margins, photo warp, blur, noise,
JPEG) and the app's own input preparation.
"""
import colorsys
import glob
import io
import math
import os
import random
import string
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prep import CLASSES, prepare_u8  # noqa: E402

# ---------------------------------------------------------------- fonts and words

FONT_DIRS = ["/usr/share/fonts/truetype", "/usr/share/fonts/opentype"]


def _find(patterns):
    out = []
    for d in FONT_DIRS:
        for p in patterns:
            out += glob.glob(os.path.join(d, "**", p), recursive=True)
    return sorted(set(out))


LATIN = _find(["DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSansCondensed.ttf",
               "Liberation*-Regular.ttf", "Liberation*-Bold.ttf", "LiberationSerif-Italic.ttf",
               "NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "NotoSerif-Regular.ttf",
               "NimbusSans-Regular.otf", "NimbusRoman-Regular.otf", "C059-Roman.otf",
               "P052-Roman.otf", "URWGothic-Book.otf", "NimbusSans-Bold.otf"])
BOLD = _find(["DejaVuSans-Bold.ttf", "LiberationSans-Bold.ttf", "LiberationSerif-Bold.ttf", "NotoSans-Bold.ttf",
              "NimbusSans-Bold.otf", "NotoSerif-Bold.ttf"])
MONO = _find(["DejaVuSansMono.ttf", "LiberationMono-Regular.ttf", "NimbusMonoPS-Regular.otf",
              "NotoMono-Regular.ttf", "DejaVuSansMono-Bold.ttf"])
CJK = _find(["NotoSansCJK-Regular.ttc", "NotoSerifCJK-Regular.ttc", "NotoSansCJK-Bold.ttc",
             "DroidSansFallbackFull.ttf"])
ARABIC = _find(["NotoSansArabic-Regular.ttf", "NotoNaskhArabic-Regular.ttf"])
HEBREW = _find(["NotoSansHebrew-Regular.ttf"])
DEVA = _find(["NotoSansDevanagari-Regular.ttf"])
THAI = _find(["NotoSansThai-Regular.ttf"])

_font_cache = {}


def font(path, size, index=0):
    key = (path, size, index)
    f = _font_cache.get(key)
    if f is None:
        try:
            f = ImageFont.truetype(path, size, index=index)
        except OSError:
            f = ImageFont.truetype(path, size)
        _font_cache[key] = f
    return f


def _load_english():
    words = []
    for p in glob.glob("/usr/share/common-licenses/*"):
        try:
            with open(p, encoding="utf-8", errors="ignore") as fh:
                words += fh.read().split()
        except OSError:
            pass
    words = [w for w in words if w.isprintable() and len(w) < 18]
    return words or ["lorem", "ipsum", "dolor", "sit", "amet"]


def _load_code():
    lines = []
    for p in sorted(glob.glob("/usr/lib/python3*/*.py"))[:80]:
        try:
            with open(p, encoding="utf-8", errors="ignore") as fh:
                lines += [ln.rstrip("\n").replace("\t", "    ") for ln in fh]
        except OSError:
            pass
    return [ln for ln in lines if len(ln) < 110] or ["def f(x):", "    return x"]


EN_WORDS = _load_english()
CODE_LINES = _load_code()
ZH_CHARS = ("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说"
            "产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点"
            "从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又"
            "么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入"
            "常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西"
            "被干做必战先回则任取据处队南给色光门即保治北造百规热领七海口东导器压志世金增争济阶油思术极交受联什认"
            "六共权收证改清己美再采转更单风切打白教速花带安场身车例真务具万每目至达走积示议声报斗完类八离华名确才"
            "科张信马节话米整空元况今集温传土许步群广石记需段研界拉林律叫且究观越织装影算低持音众书布复容儿须际商"
            "非验连断深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精值号率族维划选")
JA_CHARS = ("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
            "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲンー")
KO_CHARS = "".join(chr(c) for c in range(0xAC00, 0xAC00 + 2000, 7))
CYR = "абвгдежзийклмнопрстуфхцчшщыьэюяАБВГДЕЖЗИКЛМНОПРСТУФХЧШЭЯ"
GREEK = "αβγδεζηθικλμνξοπρστυφχψω"


def words_latin(r, n):
    i = r.randrange(len(EN_WORDS))
    out = EN_WORDS[i:i + n]
    while len(out) < n:
        out.append(r.choice(EN_WORDS))
    return out


def pseudo_words(r, alphabet, n):
    return ["".join(r.choice(alphabet) for _ in range(r.randint(2, 9))) for _ in range(n)]


def pick_script(r):
    """A script with its fonts, a word source and whether words are joined without spaces."""
    s = r.random()
    if s < 0.45:
        return "latin", LATIN, None
    if s < 0.70:
        return "zh", CJK, ZH_CHARS
    if s < 0.78:
        return "ja", CJK, JA_CHARS + ZH_CHARS[:200]
    if s < 0.83:
        return "ko", CJK, KO_CHARS
    if s < 0.90:
        return "cyr", LATIN[:6] or LATIN, CYR
    if s < 0.93 and ARABIC:
        return "ar", ARABIC, "ابتثجحخدذرزسشصضطظعغفقكلمنهوي"
    if s < 0.96 and DEVA:
        return "hi", DEVA, "".join(chr(c) for c in range(0x0915, 0x0939)) + "ािीुूेैोौ्"
    if THAI:
        return "th", THAI, "".join(chr(c) for c in range(0x0E01, 0x0E2E))
    return "latin", LATIN, None


def sentence(r, script, n):
    name, _, alpha = script
    if alpha is None:
        return " ".join(words_latin(r, n))
    if name in ("zh", "ja"):
        s = "".join(r.choice(alpha) for _ in range(n * 2))
        cut = [i for i in range(len(s)) if r.random() < 0.08]
        s = "".join(ch + ("，" if i in cut else "") for i, ch in enumerate(s))
        return s + r.choice(["。", "", "？", "！"])
    return " ".join(pseudo_words(r, alpha, n))


def script_font(r, script, size, bold=False):
    name, fonts, _ = script
    path = r.choice(fonts)
    index = r.randrange(4) if path.endswith(".ttc") else 0
    return font(path, size, index)


def wrap(draw, text, fnt, width, cjk):
    lines, cur = [], ""
    units = list(text) if cjk else text.split(" ")
    sep = "" if cjk else " "
    for u in units:
        trial = (cur + sep + u) if cur else u
        if draw.textlength(trial, font=fnt) <= width or not cur:
            cur = trial
        else:
            lines.append(cur)
            cur = u
    if cur:
        lines.append(cur)
    return lines


# ---------------------------------------------------------------- colours and themes

def theme(r, dark_p=0.3):
    if r.random() < dark_p:
        g = r.randint(14, 52)
        bg = (g + r.randint(-6, 6), g + r.randint(-6, 6), g + r.randint(0, 14))
        fg = tuple(r.randint(190, 245) for _ in range(3))
        return [max(0, c) for c in bg], fg, True
    g = r.randint(232, 255)
    bg = (g, g - r.randint(0, 8), g - r.randint(0, 18)) if r.random() < 0.3 else (g, g, g)
    v = r.randint(0, 70)
    fg = (v, v, v + r.randint(0, 30))
    return list(bg), fg, False


def accent(r):
    return r.choice([(30, 110, 220), (200, 40, 40), (20, 140, 70), (120, 60, 180), (230, 120, 20),
                     (0, 120, 140), (90, 90, 90), (220, 50, 120)])


def mix(a, b, t):
    return tuple(int(a[i] * (1 - t) + b[i] * t) for i in range(3))


# ---------------------------------------------------------------- text-like screens

def draw_paragraphs(r, d, box, script, fg, size, spacing, heading=True, link=None):
    x0, y0, x1, y1 = box
    cjk = script[0] in ("zh", "ja")
    y = y0
    if heading and r.random() < 0.6:
        hf = script_font(r, script, int(size * r.uniform(1.3, 2.2)))
        d.text((x0, y), sentence(r, script, r.randint(2, 7))[:40], font=hf, fill=fg)
        y += int(size * 2.6)
    while y < y1:
        f = script_font(r, script, size)
        para = sentence(r, script, r.randint(8, 60))
        lines = wrap(d, para, f, x1 - x0, cjk or script[0] == "ko" and False)
        indent = size * 2 if (cjk and r.random() < 0.5) else 0
        for i, ln in enumerate(lines):
            if y > y1:
                break
            col = fg
            if link and r.random() < 0.08:
                col = link
            d.text((x0 + (indent if i == 0 else 0), y), ln, font=f, fill=col)
            y += int(size * spacing)
        y += int(size * r.uniform(0.3, 1.2))
    return y


def gen_document(r):
    w, h = r.randint(300, 1600), r.randint(120, 1100)
    bg, fg, dark = theme(r, 0.25)
    img = Image.new("RGB", (w, h), tuple(bg))
    d = ImageDraw.Draw(img)
    script = pick_script(r)
    size = r.randint(11, 30)
    m = r.randint(4, 60)
    y = draw_paragraphs(r, d, (m, m, w - m, h - m // 2), script, fg, size, r.uniform(1.2, 1.9),
                        link=accent(r))
    if r.random() < 0.3:
        # a bulleted list inside running text
        f = script_font(r, script, size)
        yy = r.randint(m, max(m + 1, h // 2))
        for _ in range(r.randint(2, 5)):
            d.ellipse((m, yy + size // 3, m + size // 3, yy + size // 3 + size // 3), fill=fg)
            d.text((m + size, yy), sentence(r, script, r.randint(3, 9))[:60], font=f, fill=fg)
            yy += int(size * 1.6)
    return img


def gen_code(r):
    w, h = r.randint(360, 1700), r.randint(100, 1000)
    dark = r.random() < 0.6
    bg = (r.randint(20, 45),) * 3 if dark else (r.randint(245, 255),) * 3
    img = Image.new("RGB", (w, h), bg)
    d = ImageDraw.Draw(img)
    size = r.randint(11, 22)
    f = font(r.choice(MONO), size)
    kw = {"def", "class", "return", "import", "from", "if", "else", "for", "in", "while", "try",
          "except", "with", "as", "not", "and", "or", "None", "True", "False", "self", "yield"}
    colors = [(86, 156, 214), (197, 134, 192), (206, 145, 120), (78, 201, 176), (220, 220, 170),
              (106, 153, 85)] if dark else [(0, 0, 255), (175, 0, 219), (163, 21, 21), (38, 127, 153),
                                            (121, 94, 38), (0, 128, 0)]
    plain = (212, 212, 212) if dark else (30, 30, 30)
    gutter = r.random() < 0.7
    gx = size * 3 if gutter else 6
    if gutter:
        d.rectangle((0, 0, gx - 6, h), fill=mix(bg, plain, 0.05))
    start = r.randrange(len(CODE_LINES))
    lh = int(size * r.uniform(1.3, 1.7))
    for i, y in enumerate(range(4, h, lh)):
        ln = CODE_LINES[(start + i) % len(CODE_LINES)]
        if gutter:
            d.text((4, y), str(start % 900 + i + 1).rjust(3), font=f, fill=mix(bg, plain, 0.45))
        x = gx
        for tok in ln.replace("(", " ( ").replace(")", " ) ").split(" "):
            if tok == "":
                x += d.textlength(" ", font=f)
                continue
            col = plain
            if tok in kw:
                col = colors[0]
            elif tok.startswith(("'", '"')):
                col = colors[2]
            elif tok.startswith("#"):
                col = colors[5]
            elif tok[:1].isdigit():
                col = colors[4]
            elif tok[:1].isupper():
                col = colors[3]
            d.text((x, y), tok, font=f, fill=col)
            x += d.textlength(tok + " ", font=f)
            if x > w:
                break
    return img


def rounded(d, box, rad, fill, outline=None):
    d.rounded_rectangle(box, radius=rad, fill=fill, outline=outline)


def gen_chat(r):
    w, h = r.randint(300, 1000), r.randint(250, 1100)
    bg, fg, dark = theme(r, 0.35)
    img = Image.new("RGB", (w, h), tuple(bg))
    d = ImageDraw.Draw(img)
    script = pick_script(r)
    size = r.randint(12, 22)
    y = r.randint(5, 40)
    mine = accent(r) if r.random() < 0.5 else (149, 236, 105)
    other = mix(bg, fg, 0.12)
    while y < h - 20:
        right = r.random() < 0.5
        f = script_font(r, script, size)
        lines = wrap(d, sentence(r, script, r.randint(2, 25)), f, int(w * 0.6),
                     script[0] in ("zh", "ja"))[:4]
        tw = max(d.textlength(ln, font=f) for ln in lines)
        bh = len(lines) * int(size * 1.4) + 16
        av = size * 2
        if right:
            x1 = w - 12 - av - 8
            x0 = x1 - tw - 24
            d.ellipse((w - 12 - av, y, w - 12, y + av), fill=accent(r))
            col = mine
        else:
            x0 = 12 + av + 8
            x1 = x0 + tw + 24
            d.ellipse((12, y, 12 + av, y + av), fill=accent(r))
            col = other
        rounded(d, (x0, y, x1, y + bh), 10, col)
        tc = (255, 255, 255) if (right and sum(col) < 400) else fg
        for i, ln in enumerate(lines):
            d.text((x0 + 12, y + 8 + i * int(size * 1.4)), ln, font=f, fill=tc)
        y += bh + r.randint(10, 30)
    return img


def gen_webpage(r):
    w, h = r.randint(500, 1920), r.randint(300, 1080)
    bg, fg, dark = theme(r, 0.25)
    img = Image.new("RGB", (w, h), tuple(bg))
    d = ImageDraw.Draw(img)
    script = pick_script(r)
    top = 0
    if r.random() < 0.7:
        nb = accent(r) if r.random() < 0.5 else mix(bg, fg, 0.06)
        top = r.randint(36, 70)
        d.rectangle((0, 0, w, top), fill=nb)
        f = script_font(r, script, 15)
        x = 20
        for _ in range(r.randint(3, 7)):
            t = sentence(r, script, 1)[:10]
            d.text((x, top // 2 - 8), t, font=f, fill=(255, 255, 255) if sum(nb) < 380 else fg)
            x += int(d.textlength(t, font=f)) + 30
    side = r.random() < 0.4
    main_x1 = int(w * 0.68) if side else w - 30
    size = r.randint(13, 22)
    draw_paragraphs(r, d, (30, top + 20, main_x1, h - 10), script, fg, size, r.uniform(1.4, 1.8),
                    link=accent(r))
    if side:
        d.rectangle((main_x1 + 20, top + 20, w - 20, h - 20), fill=mix(bg, fg, 0.05))
        draw_paragraphs(r, d, (main_x1 + 35, top + 35, w - 35, h - 30), script, fg, size - 2, 1.5, False)
    if r.random() < 0.3:
        # a picture block inside the page
        x0, y0 = r.randint(30, max(31, w // 2)), r.randint(top + 40, max(top + 41, h // 2))
        d.rectangle((x0, y0, x0 + r.randint(80, 300), y0 + r.randint(60, 200)), fill=accent(r))
    return img


def gen_lines(r):
    """A short capture of one to three lines, often very wide."""
    bg, fg, _ = theme(r, 0.3)
    script = pick_script(r)
    size = r.randint(12, 40)
    f = script_font(r, script, size)
    d0 = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    lines = [sentence(r, script, r.randint(3, 14)) for _ in range(r.randint(1, 3))]
    tw = int(max(d0.textlength(ln, font=f) for ln in lines))
    pad = r.randint(2, 30)
    img = Image.new("RGB", (tw + 2 * pad, len(lines) * int(size * 1.5) + 2 * pad), tuple(bg))
    d = ImageDraw.Draw(img)
    for i, ln in enumerate(lines):
        d.text((pad, pad + i * int(size * 1.5)), ln, font=f, fill=fg)
    return img


def gen_terminal(r):
    w, h = r.randint(400, 1400), r.randint(150, 900)
    bg = (r.randint(0, 40),) * 3
    img = Image.new("RGB", (w, h), bg)
    d = ImageDraw.Draw(img)
    f = font(r.choice(MONO), r.randint(11, 18))
    fg = r.choice([(200, 200, 200), (80, 250, 80), (240, 240, 240), (230, 200, 120)])
    y = 4
    while y < h:
        ln = r.choice(["$ ", "user@host:~$ ", "> ", ""]) + " ".join(words_latin(r, r.randint(1, 12)))
        d.text((6, y), ln, font=f, fill=fg)
        y += int(f.size * 1.4)
    return img


def gen_slide(r):
    """A presentation slide, poster or notice: a title and bullet points on a coloured ground."""
    w = r.randint(400, 1600)
    h = int(w * r.uniform(0.4, 0.8))
    bg = surround_colour(r) if r.random() < 0.6 else tuple(theme(r, 0.3)[0])
    fg = (20, 20, 20) if sum(bg) > 380 else (245, 245, 245)
    img = Image.new("RGB", (w, h), bg)
    d = ImageDraw.Draw(img)
    script = pick_script(r)
    size = max(12, int(h * r.uniform(0.035, 0.07)))
    m = int(w * r.uniform(0.03, 0.1))
    tf = font(r.choice(BOLD), int(size * 1.6)) if script[0] == "latin" and BOLD else script_font(r, script, int(size * 1.6))
    d.text((m, m), sentence(r, script, r.randint(2, 6))[:40], font=tf, fill=fg)
    y = m + int(size * 3)
    bullet = r.random() < 0.7
    while y < h - size * 2:
        f = script_font(r, script, size)
        lines = wrap(d, sentence(r, script, r.randint(4, 22)), f, w - 2 * m - size * 2, script[0] in ("zh", "ja"))[:3]
        if bullet:
            d.ellipse((m, y + size // 3, m + size // 2, y + size // 3 + size // 2), fill=fg)
        for i, ln in enumerate(lines):
            d.text((m + (size * 2 if bullet else 0), y + i * int(size * 1.4)), ln, font=f, fill=fg)
        y += len(lines) * int(size * 1.4) + int(size * r.uniform(0.5, 1.2))
    return img


def gen_text(r):
    import pages
    if r.random() < 0.4:
        # whole pages with headings, lists, mixed faces, and formulas set inside the lines
        return pages.gen_prose_math(r) if r.random() < 0.35 else pages.gen_page(r)
    k = r.random()
    if k < 0.28:
        return gen_document(r)
    if k < 0.36:
        return gen_slide(r)
    if k < 0.48:
        return gen_webpage(r)
    if k < 0.62:
        return gen_code(r)
    if k < 0.76:
        return gen_chat(r)
    if k < 0.92:
        return gen_lines(r)
    return gen_terminal(r)


# ---------------------------------------------------------------- tables

def cell_text(r, script, kind):
    if kind == 0:
        return f"{r.uniform(0, 10 ** r.randint(1, 6)):,.{r.randint(0, 2)}f}"
    if kind == 1:
        return f"{r.randint(1990, 2030)}-{r.randint(1, 12):02d}-{r.randint(1, 28):02d}"
    if kind == 2:
        return f"{r.randint(0, 100)}%"
    if kind == 4:
        # whole words, as in lists of names, files or product lines
        return sentence(r, script, r.randint(1, 3))[:24]
    if kind == 5:
        # a status word, drawn on a tinted pill
        return sentence(r, script, 1)[:8]
    return sentence(r, script, r.randint(1, 3))[: r.randint(2, 14)]


def gen_table(r):
    script = pick_script(r) if r.random() < 0.6 else ("latin", LATIN, None)
    bg, fg, dark = theme(r, 0.25)
    size = r.randint(11, 22) if r.random() < 0.8 else r.randint(20, 32)
    f = script_font(r, script, size)
    hf = script_font(r, script, size) if r.random() < 0.5 else font(r.choice(BOLD or LATIN), size)
    cols = r.randint(2, 9)
    rows = r.randint(3, 28)
    kinds = [r.choice([0, 0, 1, 2, 3, 3, 4, 5]) for _ in range(cols)]
    kinds[0] = r.choice([3, 4]) if r.random() < 0.7 else kinds[0]
    # grid lines, a spreadsheet, zebra rows, booktabs rules, rules under the header only, lines
    # between rows only, no lines at all (columns held by alignment alone), or the rounded card
    # of web applications with light row rules
    style = r.choice(["grid", "grid", "sheet", "zebra", "booktabs", "header", "rows", "plain", "plain", "card"])
    totals = r.random() < 0.2
    d0 = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    data = [[cell_text(r, script, kinds[c]) for c in range(cols)] for _ in range(rows)]
    header = [sentence(r, script, r.randint(1, 2))[:12] for _ in range(cols)]
    widths = [max(int(d0.textlength(x, font=f)) for x in [header[c]] + [row[c] for row in data]) + 2 * r.randint(6, 16)
              for c in range(cols)]
    rh = int(size * r.uniform(1.6, 2.4))
    off_x = size * 3 if style == "sheet" else 0
    off_y = rh if style == "sheet" else 0
    title_h = int(size * 2.5) if r.random() < 0.25 else 0
    W = off_x + sum(widths) + 1
    H = title_h + off_y + (rows + 1) * rh + 1
    img = Image.new("RGB", (W, H), tuple(bg))
    d = ImageDraw.Draw(img)
    line = mix(bg, fg, r.uniform(0.15, 0.6))
    head_bg = accent(r) if r.random() < 0.4 else mix(bg, fg, 0.1)
    head_fill = r.random() < 0.7 and style != "card"
    pills = [mix(bg, accent(r), 0.25) for _ in range(3)]
    y0 = title_h + off_y
    if title_h:
        d.text((4, 4), sentence(r, script, r.randint(2, 6))[:30], font=script_font(r, script, int(size * 1.3)), fill=fg)
    if style == "sheet":
        sh = mix(bg, fg, 0.08)
        d.rectangle((0, title_h, W, title_h + off_y), fill=sh)
        d.rectangle((0, title_h, off_x, H), fill=sh)
        x = off_x
        for c in range(cols):
            d.text((x + widths[c] // 2 - 4, title_h + 4), string.ascii_uppercase[c], font=f, fill=fg)
            x += widths[c]
        for i in range(rows + 1):
            d.text((4, y0 + i * rh + 4), str(i + 1), font=f, fill=fg)
    for i in range(rows + 1):
        y = y0 + i * rh
        if i == 0 and style in ("grid", "header", "zebra", "sheet", "rows") and head_fill:
            d.rectangle((off_x, y, W, y + rh), fill=head_bg)
        elif style == "zebra" and i % 2 == 0:
            d.rectangle((off_x, y, W, y + rh), fill=mix(bg, fg, 0.06))
        x = off_x
        row = header if i == 0 else data[i - 1]
        for c in range(cols):
            t = row[c]
            tw = d.textlength(t, font=f)
            if kinds[c] == 0 and i > 0:
                tx = x + widths[c] - tw - 8
            else:
                tx = x + 8
            col = fg
            if i == 0 and head_fill and head_bg != mix(bg, fg, 0.1) and sum(head_bg) < 400:
                col = (255, 255, 255)
            if kinds[c] == 5 and i > 0:
                d.rounded_rectangle((tx - 5, y + rh * 0.18, tx + tw + 5, y + rh * 0.82), radius=rh // 3,
                                    fill=pills[len(t) % 3])
            bold = i == 0 or (totals and i == rows)
            d.text((tx, y + (rh - size) // 2 - 1), t, font=hf if bold else f, fill=col)
            x += widths[c]
    lw = r.choice([1, 1, 1, 2])
    if style in ("grid", "sheet"):
        x = off_x
        for c in range(cols + 1):
            d.line((x, y0, x, H), fill=line, width=lw)
            x += widths[c] if c < cols else 0
        for i in range(rows + 2):
            d.line((off_x, y0 + i * rh, W, y0 + i * rh), fill=line, width=lw)
    elif style == "booktabs":
        d.line((0, y0, W, y0), fill=fg, width=2)
        d.line((0, y0 + rh, W, y0 + rh), fill=fg, width=1)
        d.line((0, H - 2, W, H - 2), fill=fg, width=2)
    elif style == "header":
        d.line((0, y0 + rh, W, y0 + rh), fill=line, width=lw)
    elif style in ("rows", "card"):
        for i in range(1 if style == "card" else 0, rows + (1 if style == "card" else 2)):
            d.line((0, y0 + i * rh, W, y0 + i * rh), fill=line, width=1)
    if style == "card":
        d.rounded_rectangle((0, y0, W - 1, H - 1), radius=r.randint(4, 12), outline=line, width=1)
    if totals:
        d.line((off_x, y0 + rows * rh - 3, W, y0 + rows * rh - 3), fill=fg, width=1)
        d.line((off_x, y0 + rows * rh, W, y0 + rows * rh), fill=fg, width=1)
    return img


# ---------------------------------------------------------------- formulas

def _formula(r, depth=0):
    sym = r.choice(["x", "y", "z", "a", "b", "n", "k", "t", r"\alpha", r"\beta", r"\theta", r"\lambda",
                    r"\mu", r"\sigma", r"\omega", r"\phi", "f(x)", "u_n", "x_i", "e", r"\pi", "A", "B"])
    if depth > 2:
        return r.choice([sym, str(r.randint(0, 99)), sym + "^" + str(r.randint(2, 4))])
    k = r.randint(0, 13)
    a = _formula(r, depth + 1)
    b = _formula(r, depth + 1)
    if k == 0:
        return r"\frac{%s}{%s}" % (a, b)
    if k == 1:
        return r"\sqrt{%s}" % a
    if k == 2:
        return r"%s^{%s}" % (sym, b)
    if k == 3:
        return r"\sum_{%s=%d}^{%s} %s" % (r.choice("ijkn"), r.randint(0, 1), r.choice(["n", "N", r"\infty"]), a)
    if k == 4:
        return r"\int_{%s}^{%s} %s \, d%s" % (r.choice(["0", "a", r"-\infty"]), r.choice(["1", "b", r"\infty"]), a, r.choice("xt"))
    if k == 5:
        return r"\left(%s %s %s\right)" % (a, r.choice(["+", "-", r"\cdot"]), b)
    if k == 6:
        return r"%s_{%s}" % (sym, r.choice(["i", "n", "ij", "k+1"]))
    if k == 7:
        return r"\lim_{%s \to %s} %s" % (r.choice("xn"), r.choice(["0", r"\infty"]), a)
    if k == 8:
        return r"\%s(%s)" % (r.choice(["sin", "cos", "log", "exp", "tan", "ln"]), a)
    if k == 9:
        return r"\prod_{i=1}^{n} %s" % a
    if k == 10:
        return r"\hat{%s} + \bar{%s}" % (sym, b)
    return "%s %s %s" % (a, r.choice(["+", "-", r"\times", r"\pm", "=", r"\leq", r"\approx"]), b)


def gen_latex(r):
    if r.random() < 0.45:
        return gen_latex_typeset(r)
    return gen_latex_mathtext(r)


def gen_latex_mathtext(r):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import mathtext
    from matplotlib.font_manager import FontProperties

    bg, fg, dark = theme(r, 0.2)
    fs = r.choice(["dejavusans", "dejavuserif", "cm", "stix", "stixsans"])
    matplotlib.rcParams["mathtext.fontset"] = fs
    n = 1 if r.random() < 0.6 else r.randint(2, 4)
    parts = []
    for _ in range(n):
        lhs = r.choice(["f(x)", "y", "E", "F(s)", r"\nabla \cdot E", "P(A|B)", r"\Delta", "S_n", "L", "I"])
        rhs = _formula(r)
        if r.random() < 0.3:
            rhs += " " + r.choice(["+", "-", "="]) + " " + _formula(r)
        parts.append(r"$%s %s %s$" % (lhs, r.choice(["=", "=", r"\leq", r"\equiv", r"\approx"]), rhs)
                     if r.random() < 0.7 else r"$%s$" % rhs)
    dpi = r.randint(80, 220)
    col = "#%02x%02x%02x" % fg
    ims = []
    for p in parts:
        buf = io.BytesIO()
        try:
            mathtext.math_to_image(p, buf, prop=FontProperties(size=r.randint(10, 20)), dpi=dpi, format="png", color=col)
        except Exception:
            buf = io.BytesIO()
            mathtext.math_to_image(r"$x^2 + y^2 = z^2$", buf, prop=FontProperties(size=14), dpi=dpi, format="png", color=col)
        buf.seek(0)
        ims.append(Image.open(buf).convert("RGBA"))
    pad = r.randint(4, 40)
    gap = r.randint(6, 30)
    W = max(i.width for i in ims) + 2 * pad
    numbered = r.random() < 0.2
    if numbered:
        W += 80
    H = sum(i.height for i in ims) + gap * (len(ims) - 1) + 2 * pad
    img = Image.new("RGB", (W, H), tuple(bg))
    d = ImageDraw.Draw(img)
    y = pad
    centre = r.random() < 0.5
    for i, im in enumerate(ims):
        x = (W - im.width) // 2 if centre else pad
        img.paste(im, (x, y), im)
        if numbered:
            d.text((W - 60, y + im.height // 2 - 8), f"({i + 1})", font=font(r.choice(LATIN), 16), fill=fg)
        y += im.height + gap
    return img


# A second formula renderer, independent of matplotlib: a small box typesetter on PIL with the
# text faces of the system (italic variables, upright digits and names, drawn fraction bars,
# radicals, large operators with limits, matrices in brackets), as formulas look in papers,
# slides and word processors.

SERIF_PAIRS = [(i, u) for i, u in [
    ("LiberationSerif-Italic.ttf", "LiberationSerif-Regular.ttf"), ("DejaVuSerif-Italic.ttf", "DejaVuSerif.ttf"),
    ("NotoSerif-Italic.ttf", "NotoSerif-Regular.ttf"), ("C059-Italic.otf", "C059-Roman.otf"),
    ("P052-Italic.otf", "P052-Roman.otf"), ("NimbusRoman-Italic.otf", "NimbusRoman-Regular.otf"),
    ("LiberationSans-Italic.ttf", "LiberationSans-Regular.ttf")]]
SERIF_PAIRS = [(a[0], b[0]) for a, b in ((_find([i]), _find([u])) for i, u in SERIF_PAIRS) if a and b]
SYMBOL_FONTS = _find(["DejaVuSerif.ttf", "DejaVuSans.ttf", "NotoSansMath-Regular.ttf"])


class Box:
    """An ink coverage mask with the y of its baseline."""

    def __init__(self, mask, base):
        self.mask, self.base = mask, base

    @property
    def w(self):
        return self.mask.width

    @property
    def h(self):
        return self.mask.height


def t_glyphs(text, fnt):
    l, t, rgt, b = fnt.getbbox(text, anchor="ls")
    l = min(l, 0)
    m = Image.new("L", (max(1, rgt - l + 1), max(1, b - t + 1)), 0)
    ImageDraw.Draw(m).text((-l, -t), text, font=fnt, fill=255, anchor="ls")
    return Box(m, -t)


def t_space(w):
    return Box(Image.new("L", (max(1, w), 1), 0), 0)


def t_row(boxes):
    asc = max(b.base for b in boxes)
    desc = max(b.h - b.base for b in boxes)
    m = Image.new("L", (sum(b.w for b in boxes), asc + desc), 0)
    x = 0
    for b in boxes:
        m.paste(b.mask, (x, asc - b.base))
        x += b.w
    return Box(m, asc)


def t_stack(parts, base_index, gap=0, centre=True):
    """Boxes one above the other; the baseline is that of parts[base_index]."""
    W = max(p.w for p in parts)
    H = sum(p.h for p in parts) + gap * (len(parts) - 1)
    m = Image.new("L", (W, H), 0)
    y, base = 0, 0
    for i, p in enumerate(parts):
        m.paste(p.mask, ((W - p.w) // 2 if centre else 0, y))
        if i == base_index:
            base = y + p.base
        y += p.h + gap
    return Box(m, base)


def t_rule(w, thick):
    return Box(Image.new("L", (max(1, w), max(1, thick)), 255), 0)


def t_frac(num, den, size):
    thick = max(1, size // 16)
    pad = max(2, size // 6)
    bar = t_rule(max(num.w, den.w) + 2 * pad, thick)
    b = t_stack([num, bar, den], 1, gap=max(1, size // 8))
    b.base += int(size * 0.28)  # the bar sits on the maths axis, above the baseline
    return t_row([t_space(size // 8), b, t_space(size // 8)])


def t_sqrt(inner, size):
    thick = max(1, size // 16)
    top = max(2, size // 6)
    W, H = inner.w + size // 2 + 4, inner.h + top + thick
    m = Image.new("L", (W, H), 0)
    m.paste(inner.mask, (size // 2 + 2, top + thick))
    d = ImageDraw.Draw(m)
    x1 = size // 2
    d.line([(0, H * 0.6), (x1 * 0.35, H * 0.5), (x1 * 0.6, H - 1), (x1, 0), (W - 1, 0)], fill=255, width=thick)
    return Box(m, top + thick + inner.base)


def t_script(nucleus, sup=None, sub=None):
    """A superscript raised and a subscript lowered beside the nucleus."""
    up = int(nucleus.base * 0.55)
    down = int(nucleus.base * 0.25)
    asc = max(nucleus.base, up + sup.h) if sup else nucleus.base
    desc = max(nucleus.h - nucleus.base, down + sub.h - sub.base) if sub else nucleus.h - nucleus.base
    m = Image.new("L", (nucleus.w + max(sup.w if sup else 0, sub.w if sub else 0) + 1, asc + desc), 0)
    m.paste(nucleus.mask, (0, asc - nucleus.base))
    if sup:
        m.paste(sup.mask, (nucleus.w + 1, asc - up - sup.h))
    if sub:
        m.paste(sub.mask, (nucleus.w + 1, asc + down - sub.base))
    return Box(m, asc)


def t_fence(inner, size, r, kind):
    """Parentheses or brackets as tall as the content."""
    H = inner.h + 4
    thick = max(1, size // 14)
    w = max(4, size // 3)
    left = Image.new("L", (w, H), 0)
    d = ImageDraw.Draw(left)
    if kind == "[":
        d.line([(w - 1, 0), (thick, 0), (thick, H - 1), (w - 1, H - 1)], fill=255, width=thick)
    elif kind == "|":
        d.line([(w // 2, 0), (w // 2, H - 1)], fill=255, width=thick)
    else:
        d.arc((thick, 0, 2 * w, H - 1), 110, 250, fill=255, width=thick)
    right = left.transpose(Image.FLIP_LEFT_RIGHT)
    body = Image.new("L", (inner.w + 2 * w + 4, H), 0)
    body.paste(left, (0, 0))
    body.paste(inner.mask, (w + 2, 2))
    body.paste(right, (w + inner.w + 4, 0))
    return Box(body, inner.base + 2)


class Typesetter:
    def __init__(self, r, size):
        self.r, self.size = r, size
        ital, up = r.choice(SERIF_PAIRS)
        sym = r.choice(SYMBOL_FONTS) if SYMBOL_FONTS else up
        self.fonts = {"i": ital, "u": up, "s": sym}

    def glyphs(self, text, kind="u", scale=1.0):
        return t_glyphs(text, font(self.fonts[kind], max(6, int(self.size * scale))))

    def var(self, scale=1.0):
        r = self.r
        return self.glyphs(r.choice("xyzabcnktuvfgprsA" + "αβγθλμσφωπεδ"), "i", scale)

    def atom(self, scale):
        r = self.r
        k = r.random()
        if k < 0.5:
            return self.var(scale)
        if k < 0.75:
            return self.glyphs(str(r.randint(0, 99 if r.random() < 0.7 else 9999)), "u", scale)
        return t_script(self.var(scale), sup=self.glyphs(str(r.randint(2, 4)), "u", scale * 0.65))

    def op(self, scale=1.0):
        o = self.r.choice(["+", "−", "+", "=", "·", "×", "±", "≤", "≈", "→"])
        return self.glyphs(f" {o} ", "s", scale)

    def expr(self, depth=0, scale=1.0):
        r = self.r
        size = int(self.size * scale)
        if depth > 2 or size < 9:
            return self.atom(scale)
        k = r.randint(0, 10)
        if k == 0:
            return t_frac(self.expr(depth + 1, scale * (0.9 if depth else 1.0)), self.expr(depth + 1, scale * 0.9), size)
        if k == 1:
            return t_sqrt(self.expr(depth + 1, scale), size)
        if k == 2:
            return t_script(self.var(scale), sup=self.expr(depth + 2, scale * 0.65))
        if k == 3:
            return t_script(self.var(scale), sub=self.glyphs(r.choice(["i", "n", "k", "ij", "0"]), "i", scale * 0.65))
        if k == 4:
            sym = r.choice(["∑", "∏", "∫", "∮"])
            big = self.glyphs(sym, "s", scale * r.uniform(1.4, 1.9))
            lo = self.glyphs(r.choice(["i=1", "k=0", "n=1", "0", "−∞", "Ω"]), "i", scale * 0.6)
            hi = self.glyphs(r.choice(["n", "N", "∞", "1", "T"]), "i", scale * 0.6)
            if sym in "∫∮" and r.random() < 0.6:
                opb = t_script(big, sup=hi, sub=lo)
            else:
                opb = t_stack([hi, big, lo], 1, gap=1)
                opb.base -= int(big.h * 0.25)
                opb.base = max(0, opb.base)
            tail = [self.expr(depth + 1, scale)]
            if sym in "∫∮":
                tail.append(self.glyphs(" d" + r.choice("xtsθ"), "i", scale))
            return t_row([opb, t_space(size // 6)] + tail)
        if k == 5:
            name = self.glyphs(r.choice(["sin", "cos", "log", "exp", "ln", "tan", "det", "lim"]), "u", scale)
            return t_row([name, t_fence(self.expr(depth + 1, scale), size, r, "(")])
        if k == 6:
            return t_fence(t_row([self.expr(depth + 1, scale), self.op(scale), self.expr(depth + 1, scale)]),
                           size, r, r.choice(["(", "(", "[", "|"]))
        if k == 7 and depth == 0:
            return self.matrix(scale)
        return t_row([self.expr(depth + 1, scale), self.op(scale), self.expr(depth + 1, scale)])

    def matrix(self, scale):
        r = self.r
        rows, cols = r.randint(2, 4), r.randint(2, 4)
        cells = [[self.atom(scale) if r.random() < 0.8 else self.glyphs(r.choice(["0", "1", "⋯", "⋮"]), "s", scale)
                  for _ in range(cols)] for _ in range(rows)]
        cw = [max(cells[i][j].w for i in range(rows)) + self.size // 2 for j in range(cols)]
        lines = []
        for i in range(rows):
            row = []
            for j in range(cols):
                c = cells[i][j]
                pad = cw[j] - c.w
                row += [t_space(pad // 2), c, t_space(pad - pad // 2)]
            lines.append(t_row(row))
        body = t_stack(lines, rows // 2, gap=self.size // 4)
        return t_fence(body, self.size, r, r.choice(["(", "["]))

    def equation(self):
        r = self.r
        lhs = t_row([self.glyphs(r.choice(["f(x)", "y", "E", "F(s)", "L", "S", "P(A)", "u", "A", "I"]), "i"),
                     self.glyphs(" " + r.choice(["=", "=", "≤", "≡", "≈"]) + " ", "s")])
        parts = [lhs, self.expr()]
        for _ in range(r.choice([0, 0, 1, 2])):
            parts += [self.op(), self.expr(1)]
        return t_row(parts)

    def aligned(self):
        """A system of equations whose relation signs stand in one column; the columns of such a
        system must not make it a table."""
        r = self.r
        rows = [(self.expr(1), self.glyphs(" " + r.choice(["=", "=", "≤", "≥"]) + " ", "s"), self.expr(1))
                for _ in range(r.randint(2, 4))]
        left = max(a.w for a, _, _ in rows)
        lines = [t_row([t_space(left - a.w + 1), a, rel, b]) for a, rel, b in rows]
        return t_stack(lines, 0, gap=self.size // 3, centre=False)

    def cases(self):
        """A definition by cases: one brace as tall as the rows, each row a value and a condition."""
        r = self.r
        rows = [t_row([self.expr(2), t_space(self.size), self.glyphs(r.choice(["if ", ", ", "for "]), "u", 0.9),
                       self.var(0.9), self.glyphs(" " + c + " 0", "s", 0.9)])
                for c in r.sample(["<", ">", "≤", "≥", "="], r.randint(2, 3))]
        body = t_stack(rows, len(rows) // 2, gap=self.size // 3, centre=False)
        brace = self.glyphs("{", "u", body.h / self.size * 0.85)
        brace.base = max(0, brace.base - (brace.h - body.h) // 2 + (body.base - brace.base) // 2)
        lhs = self.glyphs(r.choice(["f(x) = ", "|x| = ", "u(t) = ", "sgn(x) = "]), "i")
        return t_row([lhs, brace, t_space(self.size // 4), body])


def gen_latex_typeset(r):
    bg, fg, dark = theme(r, 0.2)
    if r.random() < 0.3:
        # a tinted slide or page background
        bg = list(mix(tuple(bg), tuple(r.randint(0, 255) for _ in range(3)), r.uniform(0.05, 0.2)))
    ts = Typesetter(r, r.randint(14, 46))
    k = r.random()
    if k < 0.15:
        lines = [ts.aligned()]
    elif k < 0.25:
        lines = [ts.cases()]
    else:
        lines = [ts.equation() for _ in range(1 if r.random() < 0.55 else r.randint(2, 4))]
    pad, gap = r.randint(4, 40), r.randint(6, 30)
    numbered = r.random() < 0.2
    W = max(b.w for b in lines) + 2 * pad + (80 if numbered else 0)
    H = sum(b.h for b in lines) + gap * (len(lines) - 1) + 2 * pad
    img = Image.new("RGB", (W, H), tuple(bg))
    d = ImageDraw.Draw(img)
    ink = Image.new("RGB", (W, H), tuple(fg))
    centre = r.random() < 0.6
    y = pad
    for i, b in enumerate(lines):
        x = (W - b.w) // 2 if centre else pad
        img.paste(ink.crop((0, 0, b.w, b.h)), (x, y), b.mask)
        if numbered:
            d.text((W - 60, y + b.base - ts.size // 2), f"({i + 1})", font=font(ts.fonts["u"], ts.size), fill=tuple(fg))
        y += b.h + gap
    return img


# ---------------------------------------------------------------- QR and bar codes

def run_png(args, data=None):
    out = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return Image.open(io.BytesIO(out)).convert("RGBA").convert("RGB")


def qr_payload(r):
    k = r.random()
    if k < 0.4:
        return "https://" + "".join(r.choice(string.ascii_lowercase) for _ in range(r.randint(4, 12))) + \
               ".com/" + "".join(r.choice(string.ascii_letters + string.digits) for _ in range(r.randint(0, 40)))
    if k < 0.6:
        return "".join(r.choice(ZH_CHARS) for _ in range(r.randint(2, 40)))
    if k < 0.8:
        return "WIFI:S:" + "".join(r.choice(string.ascii_letters) for _ in range(8)) + ";T:WPA;P:" + \
               "".join(r.choice(string.ascii_letters + string.digits) for _ in range(12)) + ";;"
    return " ".join(words_latin(r, r.randint(2, 60)))


def colour_code(r, img, dark_p=0.15):
    """Recolour a black-on-white code picture; sometimes inverted as on dark posters."""
    a = np.asarray(img.convert("L"), dtype=np.float32) / 255.0
    if r.random() < 0.25:
        fg = np.array(r.choice([(0, 0, 0), (20, 40, 120), (120, 20, 20), (20, 90, 40), (60, 30, 90)]), np.float32)
    else:
        fg = np.array((r.randint(0, 50),) * 3, np.float32)
    bg = np.array((r.randint(225, 255), r.randint(225, 255), r.randint(215, 255)), np.float32)
    if r.random() < dark_p:
        fg, bg = np.array((r.randint(220, 255),) * 3, np.float32), np.array((r.randint(10, 50),) * 3, np.float32)
    out = fg[None, None] * (1 - a[..., None]) + bg[None, None] * a[..., None]
    return Image.fromarray(out.astype(np.uint8)), tuple(int(v) for v in bg), tuple(int(v) for v in fg)


def on_label(r, code, bg, fg, script_p=0.6):
    """Place a code on a label, poster or package with text around it."""
    cw, ch = code.size
    if r.random() < 0.35:
        return code
    mx, my = int(cw * r.uniform(0.05, 0.8)), int(ch * r.uniform(0.05, 0.8))
    W, H = cw + 2 * mx, ch + 2 * my
    pbg = bg if r.random() < 0.6 else tuple(r.randint(120, 255) for _ in range(3))
    img = Image.new("RGB", (W, H), pbg)
    d = ImageDraw.Draw(img)
    img.paste(code, (mx, my))
    script = pick_script(r) if r.random() < script_p else ("latin", LATIN, None)
    for _ in range(r.randint(0, 3)):
        size = r.randint(10, max(11, min(40, my // 2 + 10)))
        f = script_font(r, script, size)
        t = sentence(r, script, r.randint(1, 5))[:30]
        spot = r.choice(["top", "bottom", "left"])
        if spot == "top":
            pos = (r.randint(0, max(1, W // 3)), r.randint(0, max(1, my - size)))
        elif spot == "bottom":
            pos = (r.randint(0, max(1, W // 3)), r.randint(my + ch, max(my + ch + 1, H - size)))
        else:
            pos = (r.randint(0, max(1, mx // 3)), r.randint(0, H - size))
        d.text(pos, t, font=f, fill=fg)
    return img


def gen_qrcode(r):
    args = ["qrencode", "-o", "-", "-t", "PNG", "-s", str(r.randint(2, 12)), "-m", str(r.randint(0, 5)),
            "-l", r.choice("LMQH")]
    code = run_png(args + [qr_payload(r)])
    code, bg, fg = colour_code(r, code)
    if r.random() < 0.25:
        # a logo in the middle, as on posters and payment codes
        d = ImageDraw.Draw(code)
        s = code.width // r.randint(4, 6)
        cx, cy = code.width // 2, code.height // 2
        d.rounded_rectangle((cx - s // 2, cy - s // 2, cx + s // 2, cy + s // 2), radius=s // 5,
                            fill=accent(r), outline=bg, width=max(1, s // 10))
    if r.random() < 0.15:
        # rounded dots style of some generators
        code = code.filter(ImageFilter.GaussianBlur(code.width / 400 + 0.6)).point(lambda v: 255 if v > 128 else 0).convert("RGB")
    return on_label(r, code, bg, fg)


BARCODES = [
    ("20", lambda r: "".join(r.choice(string.ascii_uppercase + string.digits + "-") for _ in range(r.randint(4, 20)))),
    ("13", lambda r: "".join(r.choice(string.digits) for _ in range(12))),
    ("13", lambda r: "".join(r.choice(string.digits) for _ in range(7))),
    ("34", lambda r: "".join(r.choice(string.digits) for _ in range(11))),
    ("37", lambda r: "0" + "".join(r.choice(string.digits) for _ in range(6))),
    ("8", lambda r: "".join(r.choice(string.ascii_uppercase + string.digits) for _ in range(r.randint(3, 12)))),
    ("3", lambda r: "".join(r.choice(string.digits) for _ in range(2 * r.randint(3, 8)))),
    ("18", lambda r: "A" + "".join(r.choice(string.digits) for _ in range(r.randint(4, 14))) + "B"),
    ("25", lambda r: "".join(r.choice(string.ascii_uppercase + string.digits) for _ in range(r.randint(3, 14)))),
    ("2", lambda r: "".join(r.choice(string.digits) for _ in range(r.randint(4, 12)))),
    ("7", lambda r: "".join(r.choice(string.digits) for _ in range(r.randint(4, 10)))),
    ("73", lambda r: "1M8GDM9AXKP042788"),
]


def rescale_code(r, code):
    """Codes are also drawn from vector outlines at any size (web pages, PDFs, print): resample to
    a width that is not a whole multiple of the module, which greys the bar edges."""
    if r.random() < 0.5:
        return code
    w = r.randint(110, 900)
    h = max(8, int(code.height * w / code.width * r.uniform(0.7, 1.3)))
    return code.resize((w, h), r.choice([Image.BILINEAR, Image.LANCZOS, Image.BOX]))


def quiet_zone(code, bg, left, top, right, bottom):
    out = Image.new("RGB", (code.width + left + right, code.height + top + bottom), bg)
    out.paste(code, (left, top))
    return out


def area_around(r, code, widths, heights):
    """The code's size and that of a larger area for it, in ranges of multiples of the code."""
    cw, ch = code.size
    return cw, ch, int(cw * r.uniform(*widths)), int(ch * r.uniform(*heights))


def product_label(r, code, bg, fg):
    """A product or shipping label: name, weight, price and small print around the code."""
    cw, ch, W, H = area_around(r, code, (1.1, 2.6), (1.5, 3.5))
    pbg = r.choice([(255, 255, 255), bg, (255, 236, 120), (250, 245, 230), (220, 235, 250),
                    tuple(r.randint(150, 255) for _ in range(3))])
    img = Image.new("RGB", (W, H), pbg)
    d = ImageDraw.Draw(img)
    script = pick_script(r) if r.random() < 0.5 else ("latin", LATIN, None)
    ink = fg if sum(fg) < 300 else (20, 20, 20)
    cx = r.choice([(W - cw) // 2, r.randint(0, max(0, W - cw))])
    cy = r.choice([H - ch - r.randint(0, max(1, H // 10)), r.randint(0, max(0, H - ch))])
    cy = max(0, min(H - ch, cy))
    if r.random() < 0.6:
        d.rectangle((0, 0, W - 1, H - 1), outline=ink, width=r.randint(1, 3))
    y = r.randint(4, 12)
    size = max(10, min(48, int(H * r.uniform(0.06, 0.12))))
    for k in range(r.randint(1, 5)):
        if y + size > cy and y < cy + ch:
            y = cy + ch + 4
        if y + size > H:
            break
        f = script_font(r, script, size if k else int(size * 1.3))
        t = r.choice([sentence(r, script, r.randint(1, 4))[:24], f"{r.randint(50, 2000)} g",
                      f"{r.choice(['$', '€', '¥', '£'])}{r.randint(0, 99)}.{r.randint(0, 99):02d}",
                      f"LOT {r.randint(1000, 99999)}", f"EXP {r.randint(1, 28):02d}/{r.randint(1, 12):02d}/{r.randint(24, 30)}"])
        d.text((r.randint(4, max(5, W // 4)), y), t, font=f, fill=ink)
        y += int(size * (1.6 if k == 0 else 1.3))
    if r.random() < 0.3:
        # a price block or logo in a corner
        s = int(min(W, H) * r.uniform(0.15, 0.3))
        x0, y0 = r.choice([(W - s - 4, 4), (4, 4), (W - s - 4, H - s - 4)])
        if not (x0 < cx + cw and x0 + s > cx and y0 < cy + ch and y0 + s > cy):
            d.rectangle((x0, y0, x0 + s, y0 + s), fill=accent(r))
    img.paste(code, (cx, cy))
    return img


def code_on_page(r, code, bg, fg):
    """A small code somewhere in a larger, mostly empty area, as when a selection is loose."""
    cw, ch, W, H = area_around(r, code, (1.3, 3.5), (1.3, 4.0))
    page = bg if r.random() < 0.7 else tuple(r.randint(200, 255) for _ in range(3))
    img = Image.new("RGB", (W, H), page)
    x, y = r.randint(0, W - cw), r.randint(0, H - ch)
    img.paste(code, (x, y))
    if r.random() < 0.5:
        d = ImageDraw.Draw(img)
        script = pick_script(r) if r.random() < 0.4 else ("latin", LATIN, None)
        size = r.randint(10, 20)
        ty = y - size - 6 if y > size + 6 else min(H - size, y + ch + 4)
        d.text((r.randint(0, max(1, W // 3)), ty), sentence(r, script, r.randint(1, 6))[:40],
               font=script_font(r, script, size), fill=fg if sum(fg) < 300 else (30, 30, 30))
    return img


def gen_barcode(r):
    sym, data = r.choice(BARCODES)
    args = ["zint", "--direct", "--filetype=PNG", "-b", sym, "-d", data(r), "--scale", str(r.choice([0.5, 1, 1, 1.5, 2, 3])),
            "--height", str(r.randint(15, 80))]
    if r.random() < 0.2:
        args.append("--notext")
    try:
        code = run_png(args)
    except subprocess.CalledProcessError:
        code = run_png(["zint", "--direct", "--filetype=PNG", "-d", "LUMECTA-" + str(r.randint(0, 9999))])
    code = rescale_code(r, code)
    code, bg, fg = colour_code(r, code, 0.05)
    if r.random() < 0.5:
        q = lambda: int(code.height * r.uniform(0, 0.4))
        code = quiet_zone(code, bg, q(), q(), q(), q())
    if r.random() < 0.15:
        code = code.rotate(90, expand=True)
    k = r.random()
    if k < 0.3:
        return product_label(r, code, bg, fg)
    if k < 0.5:
        return code_on_page(r, code, bg, fg)
    return on_label(r, code, bg, fg)


# ---------------------------------------------------------------- identity cards

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾"
NATIONS = ["汉", "回", "满", "壮", "苗", "维吾尔", "蒙古", "藏"]


def card_tint(r, w, h, c1, c2):
    """The printed tint of a card, from one colour to the other in any direction across it."""
    a = r.uniform(0, 2 * math.pi)
    yy = np.linspace(-0.5, 0.5, h)[:, None, None]
    xx = np.linspace(-0.5, 0.5, w)[None, :, None]
    t = np.clip(0.5 + math.cos(a) * xx + math.sin(a) * yy, 0, 1)
    return np.array(c1, np.float64)[None, None] * (1 - t) + np.array(c2, np.float64)[None, None] * t


def card_base(r, w):
    h = int(round(w / 1.585))
    c1 = (r.randint(200, 245), r.randint(210, 245), r.randint(220, 255))
    c2 = (r.randint(225, 255), r.randint(215, 250), r.randint(200, 245))
    arr = card_tint(r, w, h, c1, c2)
    # guilloche-like fine wave lines of security printing
    k = r.uniform(0.02, 0.06)
    wave = (np.sin(np.arange(w)[None, :] * k + np.sin(np.arange(h)[:, None] * k * 1.7) * 3) > 0.96)
    arr[wave] = arr[wave] * 0.93
    card = Image.fromarray(arr.astype(np.uint8))
    return card, h


def finish_card(r, card):
    """Round the corners and lay the card on a scan bed, a desk or a plain background."""
    w, h = card.size
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, w - 1, h - 1), radius=int(w * 0.04), fill=255)
    m = int(w * r.uniform(0.0, 0.25))
    bgc = r.choice([(255, 255, 255), (240, 240, 240), (60, 60, 60), (150, 110, 70), (200, 190, 170),
                    (30, 30, 35), (120, 140, 160)]) if r.random() < 0.6 else surround_colour(r)
    out = Image.new("RGB", (w + 2 * m, h + 2 * m), bgc)
    if m and r.random() < 0.5:
        shadow = Image.new("L", (w + 2 * m, h + 2 * m), 0)
        ImageDraw.Draw(shadow).rounded_rectangle((m + 4, m + 6, m + w + 4, m + h + 6), radius=int(w * 0.04), fill=90)
        shadow = shadow.filter(ImageFilter.GaussianBlur(6))
        out = Image.composite(Image.new("RGB", out.size, (0, 0, 0)), out, shadow)
    out.paste(card, (m, m), mask)
    return out


def gen_idcardfg(r):
    w = r.randint(420, 1100)
    card, h = card_base(r, w)
    d = ImageDraw.Draw(card)
    cjk = r.random() < 0.75
    fpath = r.choice(CJK) if cjk else r.choice(LATIN)
    s = max(8, int(h * r.uniform(0.045, 0.06)))
    lab = font(fpath, s, r.randrange(4) if fpath.endswith(".ttc") else 0)
    val = font(fpath, int(s * 1.15), r.randrange(4) if fpath.endswith(".ttc") else 0)
    num = font(r.choice(MONO + LATIN[:3]), int(s * 1.35))
    lc = (r.randint(60, 110), r.randint(110, 160), r.randint(170, 220))
    vc = (r.randint(0, 40),) * 3
    photo_right = r.random() < (0.85 if cjk else 0.5)
    pw, ph = int(w * 0.28), int(h * 0.55)
    px = int(w * 0.66) if photo_right else int(w * 0.05)
    py = int(h * 0.12)
    pbg = r.choice([(255, 255, 255), (200, 220, 245), (230, 230, 230), (190, 60, 60), (70, 120, 200),
                    (235, 240, 250)])
    d.rectangle((px, py, px + pw, py + ph), fill=pbg)
    skin = (r.randint(170, 235), r.randint(130, 200), r.randint(100, 170))
    hair = (r.randint(10, 70),) * 3
    cx = px + pw // 2
    d.ellipse((cx - pw * 0.26, py + ph * 0.08, cx + pw * 0.26, py + ph * 0.62), fill=hair)
    d.ellipse((cx - pw * 0.22, py + ph * 0.15, cx + pw * 0.22, py + ph * 0.65), fill=skin)
    d.pieslice((px + pw * 0.02, py + ph * 0.66, px + pw * 0.98, py + ph * 1.5), 180, 360,
               fill=r.choice([(30, 30, 60), (240, 240, 240), (60, 60, 60), (40, 60, 110)]))
    x = int(w * (0.08 if photo_right else 0.40))
    y = int(h * 0.1)
    step = int(s * 2.1)
    if cjk:
        name = r.choice(SURNAMES) + "".join(r.choice(ZH_CHARS) for _ in range(r.randint(1, 2)))
        rows = [("姓名", name), ("性别", r.choice(["男", "女"]) + "    民族  " + r.choice(NATIONS)),
                ("出生", f"{r.randint(1950, 2010)} 年 {r.randint(1, 12)} 月 {r.randint(1, 28)} 日"),
                ("住址", "".join(r.choice(ZH_CHARS) for _ in range(r.randint(10, 22))))]
    else:
        rows = [(r.choice(["Name", "Surname", "NAME"]), " ".join(words_latin(r, 2)).upper()[:22]),
                (r.choice(["Sex", "Gender"]), r.choice(["M", "F"])),
                (r.choice(["Date of birth", "Born"]), f"{r.randint(1, 28):02d}.{r.randint(1, 12):02d}.{r.randint(1950, 2010)}"),
                (r.choice(["Address", "Nationality"]), " ".join(words_latin(r, 3))[:26])]
    for label, value in rows:
        d.text((x, y), label, font=lab, fill=lc)
        lines = wrap(d, value, val, int(w * 0.55) - s * 4, cjk)[:2]
        for i, ln in enumerate(lines):
            d.text((x + s * 3.2, y - 1 + i * int(s * 1.5)), ln, font=val, fill=vc)
        y += step + (len(lines) - 1) * int(s * 1.5)
    idlabel = "公民身份号码" if cjk else r.choice(["ID No.", "Card number", "Personal No."])
    d.text((x, int(h * 0.8)), idlabel, font=lab, fill=lc)
    number = "".join(r.choice(string.digits) for _ in range(17)) + r.choice(string.digits + "X")
    d.text((x + d.textlength(idlabel, font=lab) + s, int(h * 0.8) - s * 0.2), number, font=num, fill=vc)
    if r.random() < 0.25:
        # the contact chip of an electronic card, beside the photo
        cx0 = int(w * (0.5 if photo_right else 0.38)) if r.random() < 0.5 else int(w * 0.06)
        cy0 = int(h * r.uniform(0.35, 0.6))
        gold = (r.randint(190, 230), r.randint(160, 190), r.randint(60, 110))
        d.rounded_rectangle((cx0, cy0, cx0 + int(w * 0.09), cy0 + int(h * 0.16)), radius=int(w * 0.01),
                            fill=gold, outline=mix(gold, (0, 0, 0), 0.4))
    if not cjk and r.random() < 0.5:
        d.text((int(w * 0.05), int(h * 0.02)), r.choice(["IDENTITY CARD", "NATIONAL ID", "RESIDENT CARD"]),
               font=font(r.choice(LATIN), int(s * 1.4)), fill=lc)
    return finish_card(r, card)


def emblem(d, cx, cy, rad, r):
    red = (r.randint(180, 230), r.randint(20, 60), r.randint(20, 60))
    gold = (r.randint(220, 255), r.randint(170, 210), r.randint(0, 60))
    d.ellipse((cx - rad, cy - rad, cx + rad, cy + rad), fill=gold)
    d.ellipse((cx - rad * 0.85, cy - rad * 0.85, cx + rad * 0.85, cy + rad * 0.85), fill=red)

    def star(x, y, R):
        pts = []
        for i in range(10):
            a = -math.pi / 2 + i * math.pi / 5
            rr = R if i % 2 == 0 else R * 0.4
            pts.append((x + rr * math.cos(a), y + rr * math.sin(a)))
        d.polygon(pts, fill=gold)

    star(cx, cy - rad * 0.35, rad * 0.28)
    for k in range(4):
        a = -math.pi * 0.9 + k * 0.28
        star(cx + rad * 0.55 * math.cos(a) + rad * 0.5, cy + rad * 0.55 * math.sin(a), rad * 0.09)
    d.rectangle((cx - rad * 0.45, cy + rad * 0.05, cx + rad * 0.45, cy + rad * 0.25), fill=gold)
    for k in range(5):
        x = cx - rad * 0.4 + k * rad * 0.2
        d.rectangle((x, cy + rad * 0.25, x + rad * 0.08, cy + rad * 0.55), fill=gold)


def gen_idcardbg(r):
    w = r.randint(420, 1100)
    card, h = card_base(r, w)
    d = ImageDraw.Draw(card)
    cjk = r.random() < 0.75
    rad = int(h * r.uniform(0.14, 0.2))
    ex, ey = int(w * r.uniform(0.1, 0.18)), int(h * r.uniform(0.2, 0.3))
    emblem(d, ex, ey, rad, r)
    tc = (r.randint(0, 50),) * 3
    fpath = r.choice(CJK) if cjk else r.choice(LATIN)
    idx = r.randrange(4) if fpath.endswith(".ttc") else 0
    t1 = font(fpath, int(h * r.uniform(0.06, 0.08)), idx)
    t2 = font(fpath, int(h * r.uniform(0.1, 0.13)), idx)
    lab = font(fpath, int(h * 0.05), idx)
    tx = ex + rad + int(w * 0.06)
    if cjk:
        d.text((tx, int(h * 0.17)), r.choice(["中华人民共和国", "中華人民共和國"]), font=t1, fill=tc)
        d.text((tx - int(w * 0.02), int(h * 0.32)), r.choice(["居民身份证", "居 民 身 份 证"]), font=t2, fill=tc)
        rows = [("签发机关", "".join(r.choice(ZH_CHARS) for _ in range(r.randint(3, 6))) + "公安局"),
                ("有效期限", f"{r.randint(2005, 2024)}.{r.randint(1, 12):02d}.{r.randint(1, 28):02d}-"
                         + r.choice(["长期", f"{r.randint(2025, 2045)}.{r.randint(1, 12):02d}.{r.randint(1, 28):02d}"]))]
    else:
        d.text((tx, int(h * 0.17)), r.choice(["REPUBLIC OF", "KINGDOM OF", "STATE OF"]) + " " + words_latin(r, 1)[0].upper()[:10], font=t1, fill=tc)
        d.text((tx, int(h * 0.32)), r.choice(["IDENTITY CARD", "ID CARD", "RESIDENT CARD"]), font=t2, fill=tc)
        rows = [(r.choice(["Issuing authority", "Authority"]), " ".join(words_latin(r, 2)).title()[:26]),
                (r.choice(["Valid until", "Date of expiry", "Valid"]), f"{r.randint(1, 28):02d}.{r.randint(1, 12):02d}.{r.randint(2025, 2045)}")]
    y = int(h * r.uniform(0.62, 0.7))
    x = int(w * r.uniform(0.18, 0.28))
    for label, value in rows:
        d.text((x, y), label, font=lab, fill=(r.randint(60, 110), r.randint(110, 160), r.randint(170, 220)))
        d.text((x + d.textlength(label, font=lab) + int(w * 0.04), y), value, font=lab, fill=tc)
        y += int(h * 0.12)
    if not cjk and r.random() < 0.5:
        mono = font(r.choice(MONO), int(h * 0.055))
        for k in range(3):
            line = "".join(r.choice(string.ascii_uppercase + string.digits + "<<<<<") for _ in range(30))
            d.text((int(w * 0.04), int(h * (0.72 + 0.08 * k))), line, font=mono, fill=tc)
    return finish_card(r, card)


# ---------------------------------------------------------------- capture step

def muted(r):
    """A desk, wall or window-chrome colour around a capture."""
    base = r.choice([(240, 240, 240), (200, 200, 205), (60, 60, 65), (30, 30, 30), (150, 120, 90),
                     (90, 110, 130), (255, 255, 255), (180, 170, 150)])
    return tuple(max(0, min(255, c + r.randint(-20, 20))) for c in base)


def surround_colour(r):
    """Any colour at all: the toolbars, sidebars and pages around a selection come in every hue."""
    if r.random() < 0.5:
        return tuple(r.randint(40, 255) for _ in range(3))
    hue = r.random()
    rgb = colorsys.hsv_to_rgb(hue, r.uniform(0.2, 0.8), r.uniform(0.5, 1.0))
    return tuple(int(v * 255) for v in rgb)


def photo_warp(r, img):
    """A slight perspective and rotation, as in a phone photo of a screen or a print."""
    w, h = img.size
    j = r.uniform(0.0, 0.08)
    pts = [(r.uniform(-j, j) * w, r.uniform(-j, j) * h), (w + r.uniform(-j, j) * w, r.uniform(-j, j) * h),
           (w + r.uniform(-j, j) * w, h + r.uniform(-j, j) * h), (r.uniform(-j, j) * w, h + r.uniform(-j, j) * h)]
    src = np.array(pts, dtype=np.float64)
    dst = np.array([(0, 0), (w, 0), (w, h), (0, h)], dtype=np.float64)
    A = []
    for (x, y), (u, v) in zip(dst, src):
        A.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        A.append([0, 0, 0, x, y, 1, -v * x, -v * y])
    coeffs = np.linalg.solve(np.array(A), src.reshape(8))
    fill = muted(r)
    out = img.transform((w, h), Image.PERSPECTIVE, tuple(coeffs), Image.BILINEAR, fillcolor=fill)
    return out.rotate(r.uniform(-8, 8), resample=Image.BILINEAR, expand=r.random() < 0.5, fillcolor=fill)


def capture(r, img):
    """Imitate how a user's region reaches the classifier."""
    w, h = img.size
    k = r.random()
    if k < 0.35:
        # the selection cuts into the content
        cw, ch = int(w * r.uniform(0.6, 1.0)), int(h * r.uniform(0.6, 1.0))
        x, y = r.randint(0, w - cw), r.randint(0, h - ch)
        img = img.crop((x, y, x + cw, y + ch))
    elif k < 0.7:
        # the selection takes some of the surrounding screen: desk, window chrome, or any colour
        # of the application or page behind, on some sides more than on others
        q = r.random()
        c = muted(r) if q < 0.3 else surround_colour(r) if q < 0.65 else img.getpixel((0, 0))
        most = r.choice([0.08, 0.15, 0.3])
        l, t, rr, b = (int(w * r.uniform(0, most)), int(h * r.uniform(0, most)),
                       int(w * r.uniform(0, most)), int(h * r.uniform(0, most)))
        out = Image.new("RGB", (w + l + rr, h + t + b), c)
        if r.random() < 0.3:
            # a thin border or shadow line where the item meets its surroundings
            ImageDraw.Draw(out).rectangle((l - 1, t - 1, l + w, t + h), outline=mix(c, (0, 0, 0), 0.3))
        out.paste(img, (l, t))
        img = out
    if r.random() < 0.2:
        # photos are soft anyway: warp and blur at most 1000 px wide to keep this step cheap
        if max(img.size) > 1000:
            f = 1000 / max(img.size)
            img = img.resize((max(1, int(img.width * f)), max(1, int(img.height * f))), Image.BILINEAR)
        img = photo_warp(r, img)
        img = img.filter(ImageFilter.GaussianBlur(r.uniform(0.3, 1.5)))
    # screen scaling: small captures at 60 %-160 % of the drawn size
    s = r.uniform(0.6, 1.6)
    if r.random() < 0.5 and max(img.size) < 900 and min(img.size) * s > 16:
        img = img.resize((max(1, int(img.width * s)), max(1, int(img.height * s))), Image.BILINEAR)
    # the app's own preparation keeps the shorter side at most 1080 px and stores JPEG
    if min(img.size) > 1080:
        f = 1080 / min(img.size)
        img = img.resize((int(img.width * f), int(img.height * f)), Image.BILINEAR)
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=r.randint(30, 95))
    buf.seek(0)
    return Image.open(buf).convert("RGB")


def gen_card_back(r):
    import cards
    return cards.gen_idcardbg(r) if r.random() < 0.65 else gen_idcardbg(r)


def gen_card_front(r):
    import cards
    return cards.gen_idcardfg(r) if r.random() < 0.65 else gen_idcardfg(r)


GENERATORS = {
    "barcode": gen_barcode,
    "idcardbg": gen_card_back,
    "idcardfg": gen_card_front,
    "latex": gen_latex,
    "qrcode": gen_qrcode,
    "table": gen_table,
    "text": gen_text,
}


# How often an item is drawn inside a page, so that a loose selection takes in lines of text
# above or below it (cards come in their own settings, text is a page already).
IN_PAGE = {"barcode": 0.15, "latex": 0.3, "qrcode": 0.15, "table": 0.3}


def picture(label, r):
    """The item of the class as it is on screen, before it is captured."""
    img = GENERATORS[label](r).convert("RGB")
    if r.random() < IN_PAGE.get(label, 0.0):
        import pages
        img = pages.around(r, img)
    return img


def make(label, seed):
    """One prepared 224 x 224 x 3 uint8 model input for the class, from its seed."""
    r = random.Random(seed)
    img = capture(r, picture(label, r))
    out = prepare_u8(np.asarray(img))
    if r.random() < 0.15:
        # sensor noise and exposure of photos; after preparation, where it costs nothing
        a = out.astype(np.float32)
        a += np.random.default_rng(r.randrange(1 << 30)).normal(0, r.uniform(2, 10), a.shape)
        a = a * r.uniform(0.8, 1.1) + r.uniform(-20, 20)
        out = np.clip(a, 0, 255).astype(np.uint8)
    return out


def make_picture(label, seed):
    """The captured picture itself (before preparation), for tests and inspection."""
    r = random.Random(seed)
    return capture(r, picture(label, r))

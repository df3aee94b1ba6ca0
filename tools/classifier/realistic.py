"""The realistic held-out set: whole web pages laid out with HTML and CSS, rendered by headless
Chromium at the window widths and pixel densities of real screens, and cut out the way a user
drags a selection around one thing on the page, then prepared as the quick window prepares a
screenshot (JPEG of quality 0.6, shorter side at most 1080 px).

Nothing here comes from the training generator: the pages are flowed by the browser's own text
engine in its own fonts, formulas are MathML, codes are SVG, identity cards are CSS layouts with
SVG guilloche and drawn portraits, and each item sits inside a page among headings, paragraphs,
side bars and other items, so that an imprecise selection takes in some of its neighbours.

  realistic.py --out DATA --split dev|test [--per-class 40] [--pictures FOLDER]

Two splits with separate seeds: `dev` may be looked at while the training pictures are widened,
`test` is measured only to report the result.
"""
import argparse
import base64
import html
import io
import math
import os
import random
import string
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser  # noqa: E402
from heldout import PROSE  # noqa: E402
from prep import CLASSES, prepare_u8  # noqa: E402

SEEDS = {"dev": 70_000_000, "test": 80_000_000}

SANS = ["Liberation Sans", "DejaVu Sans", "Noto Sans", "Nimbus Sans", "URW Gothic", "Noto Sans Display",
        "Liberation Sans Narrow", "DejaVu Sans Condensed"]
SERIF = ["Liberation Serif", "DejaVu Serif", "Noto Serif", "Nimbus Roman", "C059", "P052", "URW Bookman",
         "Noto Serif Display"]
MONO = ["DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Nimbus Mono PS", "Noto Sans Mono CJK SC"]
CJK = ["Noto Sans CJK SC", "Noto Serif CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP", "Droid Sans Fallback"]
MATH = ["DejaVu Math TeX Gyre", "Noto Sans Math"]
HANZI = ("我们这个时候已经可以开始讨论关于系统设计的问题了在实际工作中需要考虑性能安全以及用户体验等方面"
         "数据库服务器客户端接口文档测试部署运维监控日志配置管理版本发布网络存储计算模型训练结果分析报告"
         "今天天气很好适合出去散步公园里有很多人在锻炼身体孩子们在草地上玩耍老人们坐在长椅上聊天")


# ---------------------------------------------------------------- words

def raw_words(r, n):
    i = r.randrange(max(1, len(PROSE) - n))
    return " ".join(PROSE[i:i + n])


def words(r, n):
    return html.escape(raw_words(r, n))


def hanzi(r, n):
    out = []
    for k in range(n):
        out.append(r.choice(HANZI))
        if k and r.random() < 0.07:
            out.append(r.choice("，，、；"))
    return "".join(out) + r.choice("。。！？")


def sentence(r, cjk, n):
    return hanzi(r, n * 2) if cjk else words(r, n)


def title(r, cjk, n=5):
    return hanzi(r, n)[:-1] if cjk else html.escape(raw_words(r, n).title())


def heading(level, text, css=""):
    return f"<h{level} style='{css}'>{text}</h{level}>"


def rgb(c):
    return "#%02x%02x%02x" % tuple(int(max(0, min(255, v))) for v in c)


def pastel(r, lo=200):
    return rgb([r.randint(lo, 255) for _ in range(3)])


def accent(r):
    return r.choice(["#1a73e8", "#d93025", "#188038", "#8430ce", "#e8710a", "#007b83", "#5f6368", "#c2185b",
                     "#0b57d0", "#2e7d32", "#6d4c41", "#283593"])


# ---------------------------------------------------------------- site frame

def site_style(r):
    """Colours, fonts and sizes of one web site."""
    dark = r.random() < 0.22
    if dark:
        g = r.randint(15, 40)
        bg, fg, muted, panel = rgb((g, g, g + r.randint(0, 10))), rgb([r.randint(200, 235)] * 3), "#9aa0a6", rgb((g + 14,) * 3)
    else:
        tint = r.choice([(255, 255, 255), (250, 250, 248), (248, 246, 240), (245, 247, 250), (255, 255, 255)])
        bg, fg, muted, panel = rgb(tint), rgb([r.randint(15, 60)] * 3), "#6b6b6b", rgb([v - r.randint(6, 14) for v in tint])
    return {
        "dark": dark, "bg": bg, "fg": fg, "muted": muted, "panel": panel, "accent": accent(r),
        "body": r.choice(SANS + SERIF), "head": r.choice(SANS + SERIF), "size": r.randint(13, 19),
        "line": round(r.uniform(1.35, 1.8), 2), "cjk": r.random() < 0.3,
    }


def filler(r, s, n=None):
    """Neighbouring page content: headings, paragraphs, a list, a figure placeholder."""
    out = []
    for _ in range(n if n is not None else r.randint(1, 3)):
        k = r.random()
        if k < 0.2:
            out.append(heading(r.randint(2, 3), title(r, s['cjk'], r.randint(2, 7))))
        elif k < 0.75:
            out.append(f"<p>{sentence(r, s['cjk'], r.randint(20, 90))}</p>")
        elif k < 0.88:
            out.append("<ul>" + "".join(f"<li>{sentence(r, s['cjk'], r.randint(4, 14))}</li>" for _ in range(r.randint(2, 5))) + "</ul>")
        else:
            out.append(f"<div style='height:{r.randint(80, 220)}px;background:linear-gradient({r.randint(0, 180)}deg,{pastel(r, 120)},{pastel(r, 80)});"
                       f"border-radius:{r.randint(0, 12)}px;margin:12px 0'></div>")
    return "".join(out)


def page(r, s, target, width):
    """A whole page around the target: a bar at the top, perhaps a side bar, and running content
    before and after the target in the main column."""
    nav = ""
    if r.random() < 0.7:
        nb = s["accent"] if r.random() < 0.4 else s["panel"]
        links = "".join(f"<span style='margin-right:26px'>{title(r, s['cjk'], r.randint(1, 2))}</span>" for _ in range(r.randint(3, 7)))
        nav = (f"<div style='background:{nb};color:{'#fff' if nb == s['accent'] else s['fg']};padding:14px 28px;font-size:15px;"
               f"font-family:\"{s['head']}\"'><b style='margin-right:40px'>{title(r, s['cjk'], 2)}</b>{links}</div>")
    side = ""
    main_w = min(width - 60, r.randint(640, 1100))
    if r.random() < 0.4 and width > 1100:
        items = "".join(f"<div style='margin:8px 0;color:{s['accent']}'>{title(r, s['cjk'], r.randint(1, 4))}</div>" for _ in range(r.randint(5, 14)))
        side = f"<aside style='width:{r.randint(180, 260)}px;flex:none;background:{s['panel']};padding:16px;font-size:14px'>{items}</aside>"
    before = filler(r, s, r.randint(0, 3))
    after = filler(r, s, r.randint(1, 3))
    align = r.choice(["left", "center", "left"])
    return f"""<!doctype html><html><head><meta charset="utf-8"><style>
body{{margin:0;background:{s['bg']};color:{s['fg']};font-family:"{s['body']}", sans-serif;font-size:{s['size']}px;line-height:{s['line']}}}
h1,h2,h3{{font-family:"{s['head']}", sans-serif;line-height:1.25}} a{{color:{s['accent']}}}
code{{font-family:"{r.choice(MONO)}";background:{s['panel']};padding:1px 4px;border-radius:3px}}
main{{max-width:{main_w}px;padding:20px 32px;{'margin:0 auto' if align == 'center' else ''}}}
</style></head><body>{nav}<div style="display:flex;gap:24px">{side}<main>{before}<div id="target-wrap">{target}</div>{after}</main></div></body></html>"""


# ---------------------------------------------------------------- mathematics

class MathML:
    """Random formulas written as MathML, from single identities to aligned systems."""

    def __init__(self, r):
        self.r = r

    def ident(self):
        return f"<mi>{self.r.choice(list('xyzabcnktuvfgpqrs') + ['α', 'β', 'γ', 'θ', 'λ', 'μ', 'σ', 'φ', 'ω', 'ε', 'π', 'ψ'])}</mi>"

    def num(self):
        return f"<mn>{self.r.choice([self.r.randint(0, 9), self.r.randint(10, 99), round(self.r.uniform(0, 10), 2)])}</mn>"

    def atom(self):
        r = self.r
        k = r.random()
        if k < 0.45:
            return self.ident()
        if k < 0.65:
            return self.num()
        if k < 0.85:
            return f"<msup>{self.ident()}<mn>{r.randint(2, 4)}</mn></msup>"
        return f"<msub>{self.ident()}<mi>{r.choice(['i', 'j', 'k', 'n', '0', '1'])}</mi></msub>"

    def op(self):
        return f"<mo>{self.r.choice(['+', '−', '+', '·', '×', '±', '='])}</mo>"

    def expr(self, depth=0):
        r = self.r
        if depth > 2:
            return self.atom()
        k = r.randint(0, 12)
        a = lambda: self.expr(depth + 1)  # noqa: E731
        if k == 0:
            return f"<mfrac><mrow>{a()}</mrow><mrow>{a()}</mrow></mfrac>"
        if k == 1:
            return f"<msqrt><mrow>{a()}</mrow></msqrt>"
        if k == 2:
            return f"<munderover><mo>∑</mo><mrow><mi>{r.choice('ikn')}</mi><mo>=</mo><mn>{r.randint(0, 1)}</mn></mrow><mi>{r.choice(['n', 'N', '∞'])}</mi></munderover>{a()}"
        if k == 3:
            return f"<msubsup><mo>∫</mo><mn>{r.choice(['0', '−1', 'a'])}</mn><mi>{r.choice(['1', '∞', 'b', 'π'])}</mi></msubsup>{a()}<mspace width='0.2em'/><mi>d</mi><mi>{r.choice('xtsθ')}</mi>"
        if k == 4:
            return f"<msup><mrow><mo>(</mo>{a()}{self.op()}{a()}<mo>)</mo></mrow><mn>{r.randint(2, 5)}</mn></msup>"
        if k == 5:
            return f"<mi>{r.choice(['sin', 'cos', 'log', 'exp', 'ln', 'tan'])}</mi><mo>⁡</mo><mrow><mo>(</mo>{a()}<mo>)</mo></mrow>"
        if k == 6:
            return f"<munder><mo>lim</mo><mrow><mi>{r.choice('xnh')}</mi><mo>→</mo><mi>{r.choice(['0', '∞'])}</mi></mrow></munder>{a()}"
        if k == 7:
            return f"<mrow><mo>|</mo>{a()}<mo>|</mo></mrow>"
        if k == 8:
            return f"<mover><mi>{r.choice('xyvu')}</mi><mo>{r.choice(['^', '¯', '→', '~'])}</mo></mover>{self.op()}{a()}"
        return f"{a()}{self.op()}{a()}"

    def matrix(self):
        r = self.r
        rows, cols = r.randint(2, 4), r.randint(2, 4)
        body = "".join("<mtr>" + "".join(f"<mtd>{self.atom() if r.random() < 0.8 else '<mn>0</mn>'}</mtd>" for _ in range(cols)) + "</mtr>"
                       for _ in range(rows))
        fence = r.choice([("(", ")"), ("[", "]"), ("|", "|")])
        return f"<mrow><mo>{fence[0]}</mo><mtable>{body}</mtable><mo>{fence[1]}</mo></mrow>"

    def lhs(self):
        return self.r.choice(["<mi>f</mi><mo>(</mo><mi>x</mi><mo>)</mo>", "<mi>y</mi>", "<mi>E</mi>", "<mi>L</mi>",
                              "<msub><mi>S</mi><mi>n</mi></msub>", "<mi>P</mi><mo>(</mo><mi>A</mi><mo>|</mo><mi>B</mi><mo>)</mo>",
                              "<mi>F</mi><mo>(</mo><mi>s</mi><mo>)</mo>", "<mi>A</mi>", "<mo>∇</mo><mo>·</mo><mi>E</mi>"])

    def equation(self):
        r = self.r
        k = r.random()
        rel = r.choice(["=", "=", "=", "≤", "≈", "≡", "≥"])
        if k < 0.12:
            return f"<mrow><mi>A</mi><mo>=</mo>{self.matrix()}</mrow>"
        if k < 0.24:
            # a piecewise definition
            rows = "".join(f"<mtr><mtd>{self.expr(1)}</mtd><mtd><mtext>,&nbsp;</mtext><mi>x</mi><mo>{c}</mo><mn>0</mn></mtd></mtr>"
                           for c in ["&gt;", "≤"])
            return f"<mrow>{self.lhs()}<mo>=</mo><mrow><mo>{{</mo><mtable columnalign='left'>{rows}</mtable></mrow></mrow>"
        if k < 0.36:
            # an aligned system
            rows = "".join(f"<mtr><mtd columnalign='right'>{self.expr(2)}</mtd><mtd columnalign='left'><mo>=</mo>{self.expr(1)}</mtd></mtr>"
                           for _ in range(r.randint(2, 4)))
            return f"<mtable>{rows}</mtable>"
        tail = "".join(self.op() + self.expr(1) for _ in range(r.choice([0, 0, 1, 2])))
        return f"<mrow>{self.lhs()}<mo>{rel}</mo>{self.expr()}{tail}</mrow>"

    def inline(self):
        """A small formula inside running text."""
        r = self.r
        k = r.random()
        if k < 0.3:
            return f"<math>{self.atom()}</math>"
        if k < 0.6:
            return f"<math>{self.ident()}<mo>=</mo>{self.expr(2)}</math>"
        return f"<math>{self.expr(1)}</math>"


# ---------------------------------------------------------------- targets: text

def t_text(r, s):
    cjk = s["cjk"]
    k = r.random()
    if k < 0.22:
        head = heading(r.randint(1, 3), title(r, cjk, r.randint(3, 9))) if r.random() < 0.6 else ""
        paras = []
        for _ in range(r.randint(1, 4)):
            p = sentence(r, cjk, r.randint(25, 110))
            if not cjk and r.random() < 0.5:
                cut = p.split(" ")
                for _ in range(r.randint(1, 3)):
                    i = r.randrange(len(cut))
                    tag = r.choice(["b", "em", "a href='#'", "code"])
                    cut[i] = f"<{tag}>{cut[i]}</{tag.split()[0]}>"
                p = " ".join(cut)
            paras.append(f"<p>{p}</p>")
        return head + "".join(paras)
    if k < 0.36:
        # prose with formulas inside the lines
        m = MathML(r)
        out = []
        for _ in range(r.randint(1, 3)):
            bits = []
            for _ in range(r.randint(2, 5)):
                bits.append(sentence(r, cjk, r.randint(6, 22)))
                bits.append(m.inline() if r.random() < 0.8 else f"<i>{r.choice('xyznk')}</i><sup>{r.randint(2, 3)}</sup>")
            bits.append(sentence(r, cjk, r.randint(4, 14)))
            out.append("<p>" + " ".join(bits) + "</p>")
        return ("<h3>" + title(r, cjk, 4) + "</h3>" if r.random() < 0.3 else "") + "".join(out)
    if k < 0.48:
        tag = r.choice(["ul", "ol"])
        items = []
        for _ in range(r.randint(3, 9)):
            item = sentence(r, cjk, r.randint(4, 24))
            if r.random() < 0.2:
                item += f"<{tag}>" + "".join(f"<li>{sentence(r, cjk, r.randint(3, 10))}</li>" for _ in range(r.randint(1, 3))) + f"</{tag}>"
            items.append(f"<li>{item}</li>")
        head = f"<p><b>{title(r, cjk, r.randint(2, 6))}</b></p>" if r.random() < 0.5 else ""
        return head + f"<{tag}>" + "".join(items) + f"</{tag}>"
    if k < 0.58:
        code_bg = r.choice(["#1e1e1e", "#282c34", "#f6f8fa", "#fafafa", "#002b36", "#272822"])
        light = code_bg in ("#f6f8fa", "#fafafa")
        palette = ["#0000ff", "#a31515", "#008000", "#795e26"] if light else ["#569cd6", "#ce9178", "#6a9955", "#dcdcaa"]
        lines = []
        for i in range(r.randint(5, 30)):
            ind = "&nbsp;" * (4 * r.randint(0, 3))
            toks = [f"<span style='color:{r.choice(palette)}'>{w}</span>" if r.random() < 0.3 else w
                    for w in words(r, r.randint(1, 7)).replace(" ", "_ ").split(" ")]
            lines.append(f"<span style='color:#888'>{i + 1:>3}</span>  {ind}{' '.join(toks)}{r.choice(['(', ':', ';', ')', ' {', ''])}")
        return (f"<pre style='background:{code_bg};color:{'#24292e' if light else '#d4d4d4'};padding:12px 16px;border-radius:6px;"
                f"font-family:\"{r.choice(MONO)}\";font-size:{r.randint(12, 16)}px;line-height:1.45;overflow:hidden'>" + "\n".join(lines) + "</pre>")
    if k < 0.66:
        bubbles = []
        for _ in range(r.randint(3, 8)):
            mine = r.random() < 0.5
            bubbles.append(f"<div style='display:flex;justify-content:{'flex-end' if mine else 'flex-start'};margin:8px 0'>"
                           f"<div style='max-width:70%;padding:8px 12px;border-radius:16px;background:{s['accent'] if mine else s['panel']};"
                           f"color:{'#fff' if mine else s['fg']}'>{sentence(r, cjk, r.randint(2, 26))}</div></div>")
        return f"<div style='width:{r.randint(320, 620)}px'>" + "".join(bubbles) + "</div>"
    if k < 0.74:
        tone = r.choice([("#e8f0fe", "#1a73e8"), ("#fef7e0", "#f9ab00"), ("#fce8e6", "#d93025"), ("#e6f4ea", "#188038")])
        bg = s["panel"] if s["dark"] else tone[0]
        return (f"<div style='background:{bg};border-left:4px solid {tone[1]};padding:12px 16px;border-radius:4px'>"
                f"<b>{title(r, cjk, r.randint(1, 3))}</b><p style='margin:6px 0 0'>{sentence(r, cjk, r.randint(15, 60))}</p></div>")
    if k < 0.82:
        cols = r.randint(2, 3)
        return (f"<div style='column-count:{cols};column-gap:{r.randint(20, 48)}px;text-align:justify'>"
                + "".join(f"<p>{sentence(r, cjk, r.randint(30, 80))}</p>" for _ in range(r.randint(2, 5))) + "</div>")
    if k < 0.9:
        # a short selection: a heading and a line or two
        return heading(r.randint(1, 3), title(r, cjk, r.randint(3, 10)), "margin:4px 0") + f"<p style='margin:4px 0'>{sentence(r, cjk, r.randint(8, 30))}</p>"
    return (f"<div style='border-bottom:1px solid {s['muted']};padding-bottom:8px;margin-bottom:8px'><b>{title(r, cjk, 2)}</b>"
            f" &lt;{words(r, 1).lower()}@example.org&gt;<br><span style='color:{s['muted']}'>{sentence(r, cjk, r.randint(3, 8))}</span></div>"
            + "".join(f"<p>{sentence(r, cjk, r.randint(10, 60))}</p>" for _ in range(r.randint(1, 4))))


# ---------------------------------------------------------------- targets: tables

def t_table(r, s):
    cjk = s["cjk"]
    cols, rows = r.randint(2, 8), r.randint(2, 18)
    style = r.choice(["grid", "plain", "zebra", "booktabs", "header", "rows", "sheet", "card", "wiki"])
    line = r.choice(["#c8c8c8", "#dadce0", "#999", "#444", s["muted"]])
    head_bg = {"grid": r.choice(["#f1f3f4", "#4472c4", s["panel"]]), "wiki": "#eaecf0", "card": s["panel"],
               "sheet": "#e8eaed", "zebra": r.choice([s["accent"], s["panel"]])}.get(style, "transparent")
    head_fg = "#fff" if head_bg in ("#4472c4", s["accent"]) else s["fg"]
    kinds = [r.choice(["name", "num", "num", "money", "date", "pct", "status", "word"]) for _ in range(cols)]
    kinds[0] = r.choice(["name", "word", "date", "num"])

    def cell(kind):
        if kind == "num":
            return f"{r.randint(0, 10 ** r.randint(1, 5)):,}"
        if kind == "money":
            v = r.uniform(-5000, 90000)
            return f"({abs(v):,.2f})" if v < 0 and r.random() < 0.5 else f"{v:,.2f}"
        if kind == "date":
            return f"{r.randint(2015, 2026)}-{r.randint(1, 12):02d}-{r.randint(1, 28):02d}"
        if kind == "pct":
            return f"{r.uniform(0, 100):.1f}%"
        if kind == "status":
            c = r.choice(["#188038", "#d93025", "#f9ab00", "#1a73e8"])
            return f"<span style='background:{c}22;color:{c};padding:1px 8px;border-radius:10px'>{title(r, cjk, 1)}</span>"
        return title(r, cjk, r.randint(1, 3)) if kind == "name" else sentence(r, cjk, r.randint(1, 3)).rstrip(".。！？")

    pad = f"{r.randint(2, 10)}px {r.randint(6, 16)}px"
    border = f"1px solid {line}" if style in ("grid", "sheet", "wiki", "card") else "none"
    th = (f"padding:{pad};border:{border};background:{head_bg};color:{head_fg};text-align:left;"
          + (f"border-bottom:2px solid {s['fg']};" if style in ("header", "booktabs") else ""))
    head = "".join(f"<th style='{th}'>{title(r, cjk, r.randint(1, 2))}</th>" for _ in range(cols))
    if style == "sheet":
        head = f"<th style='{th}'></th>" + "".join(f"<th style='{th};text-align:center'>{string.ascii_uppercase[c]}</th>" for c in range(cols))
    body = []
    for i in range(rows):
        bgc = s["panel"] if style == "zebra" and i % 2 else "transparent"
        td = f"padding:{pad};border:{border};background:{bgc};" + (f"border-bottom:1px solid {line};" if style in ("rows", "card") else "")
        cells = "".join(f"<td style='{td}text-align:{'right' if kinds[c] in ('num', 'money', 'pct') else 'left'}'>{cell(kinds[c])}</td>"
                        for c in range(cols))
        if style == "sheet":
            cells = f"<td style='{td}background:#e8eaed;text-align:center;color:#555'>{i + 1}</td>" + cells
        body.append(f"<tr>{cells}</tr>")
    if style == "sheet":
        body.insert(0, "<tr>" + "".join(f"<td style='padding:{pad};border:{border};font-weight:bold'>{title(r, cjk, 1)}</td>" for _ in range(cols + 1)) + "</tr>")
        head_html = f"<thead><tr>{head}</tr></thead>"
    else:
        head_html = f"<thead><tr>{head}</tr></thead>" if r.random() < 0.92 else ""
    if r.random() < 0.2:
        body.append("<tr>" + "".join(f"<td style='padding:{pad};border-top:2px solid {s['fg']};font-weight:bold;text-align:right'>"
                                     f"{cell('money') if c else title(r, cjk, 1)}</td>" for c in range(cols)) + "</tr>")
    frame = {"booktabs": f"border-top:2px solid {s['fg']};border-bottom:2px solid {s['fg']};",
             "card": f"border:1px solid {line};border-radius:8px;box-shadow:0 1px 4px rgba(0,0,0,.15);"}.get(style, "")
    caption = f"<caption style='caption-side:{r.choice(['top', 'bottom'])};padding:6px;color:{s['muted']}'>{title(r, cjk, r.randint(2, 7))}</caption>" \
        if r.random() < 0.3 else ""
    size = r.choice([s["size"], r.randint(11, 16)])
    return (f"<table style='border-collapse:{'separate' if style == 'card' else 'collapse'};border-spacing:0;{frame}font-size:{size}px;"
            f"font-family:\"{r.choice(SANS + SERIF)}\"'>{caption}{head_html}<tbody>{''.join(body)}</tbody></table>")


# ---------------------------------------------------------------- targets: formulas

def t_latex(r, s):
    m = MathML(r)
    lines = 1 if r.random() < 0.6 else r.randint(2, 3)
    font = r.choice(MATH)
    size = r.randint(16, 38)
    rows = []
    for i in range(lines):
        eq = f"<math display='block' style='font-family:\"{font}\";font-size:{size}px'>{m.equation()}</math>"
        if r.random() < 0.25:
            eq = (f"<div style='display:flex;align-items:center;gap:40px'><div style='flex:1'>{eq}</div>"
                  f"<span style='font-size:{s['size']}px'>({r.randint(1, 40)})</span></div>")
        rows.append(eq)
    box = ""
    if r.random() < 0.15:
        box = f"background:{s['panel']};border-radius:6px;"
    return f"<div style='display:inline-block;padding:{r.randint(2, 16)}px {r.randint(4, 24)}px;{box}'>{''.join(rows)}</div>"


# ---------------------------------------------------------------- targets: codes

def svg_of(args):
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout.decode()
    return out[out.index("<svg"):]


def sized_svg(svg, css):
    return svg.replace("<svg", f"<svg style='{css}' preserveAspectRatio='none'", 1)


def t_qrcode(r, s):
    payload = "https://" + "".join(r.choice(string.ascii_lowercase) for _ in range(r.randint(3, 12))) + ".example/" + \
        "".join(r.choice(string.ascii_letters + string.digits) for _ in range(r.randint(0, 80)))
    fg = r.choice(["#000", "#000", "#222", "#1a237e", "#004d40", "#b71c1c"])
    svg = svg_of(["qrencode", "-t", "SVG", "-o", "-", "-m", str(r.randint(0, 4)), "-l", r.choice("LMQH"),
                  "--foreground=" + fg[1:].ljust(6, fg[-1]), payload])
    side = r.randint(90, 420)
    code = f"<div style='position:relative;width:{side}px;height:{side}px'>{sized_svg(svg, f'width:{side}px;height:{side}px;display:block')}"
    if r.random() < 0.25:
        lw = side // 5
        code += (f"<div style='position:absolute;left:{(side - lw) // 2}px;top:{(side - lw) // 2}px;width:{lw}px;height:{lw}px;"
                 f"background:{accent(r)};border:3px solid #fff;border-radius:{lw // 4}px;color:#fff;font:bold {lw // 2}px sans-serif;"
                 f"display:flex;align-items:center;justify-content:center'>{r.choice(string.ascii_uppercase)}</div>")
    code += "</div>"
    cjk = s["cjk"]
    k = r.random()
    if k < 0.35:
        return f"<div style='display:inline-block;background:#fff;padding:{r.randint(4, 24)}px'>{code}</div>"
    if k < 0.7:
        return (f"<div style='display:inline-block;background:#fff;color:#222;padding:{r.randint(10, 28)}px;border-radius:12px;"
                f"box-shadow:0 2px 10px rgba(0,0,0,.18);text-align:center'>"
                f"<div style='font-size:{r.randint(14, 22)}px;font-weight:bold;margin-bottom:10px'>{title(r, cjk, r.randint(2, 5))}</div>"
                f"{code}<div style='font-size:13px;color:#666;margin-top:10px'>{sentence(r, cjk, r.randint(3, 10))}</div></div>")
    return (f"<div style='display:inline-flex;gap:20px;align-items:center;background:{pastel(r)};color:#222;padding:{r.randint(10, 28)}px;"
            f"border-radius:8px'>{code}<div style='max-width:260px'><b>{title(r, cjk, 3)}</b><br>{sentence(r, cjk, r.randint(6, 20))}</div></div>")


BARCODES = [("20", lambda r: "".join(r.choice(string.ascii_uppercase + string.digits) for _ in range(r.randint(5, 18)))),
            ("13", lambda r: "".join(r.choice(string.digits) for _ in range(12))),
            ("13", lambda r: "".join(r.choice(string.digits) for _ in range(7))),
            ("34", lambda r: "".join(r.choice(string.digits) for _ in range(11))),
            ("8", lambda r: "".join(r.choice(string.ascii_uppercase + string.digits) for _ in range(r.randint(4, 10)))),
            ("3", lambda r: "".join(r.choice(string.digits) for _ in range(2 * r.randint(3, 7)))),
            ("18", lambda r: "A" + "".join(r.choice(string.digits) for _ in range(r.randint(5, 12))) + "B"),
            ("25", lambda r: "".join(r.choice(string.ascii_uppercase + string.digits) for _ in range(r.randint(4, 12))))]


def t_barcode(r, s):
    sym, data = r.choice(BARCODES)
    svg = svg_of(["zint", "--direct", "--filetype=SVG", "-b", sym, "-d", data(r), "--height", str(r.randint(25, 80))])
    width = r.randint(150, 560)
    height = int(width * r.uniform(0.25, 0.6))
    code = sized_svg(svg, f"width:{width}px;height:{height}px;display:block")
    cjk = s["cjk"]
    k = r.random()
    if k < 0.4:
        return f"<div style='display:inline-block;background:#fff;padding:{r.randint(2, 20)}px'>{code}</div>"
    if k < 0.7:
        return (f"<div style='display:inline-block;background:#fff;color:#111;border:{r.choice(['1px solid #999', '2px solid #000', 'none'])};"
                f"padding:{r.randint(8, 20)}px;font-family:\"{r.choice(SANS)}\"'><div style='font-size:12px;margin-bottom:6px'>"
                f"{title(r, cjk, r.randint(2, 5))}</div>{code}<div style='display:flex;justify-content:space-between;font-size:12px;margin-top:4px'>"
                f"<span>{title(r, cjk, 2)}</span><b>{r.randint(1, 999)}.{r.randint(0, 99):02d}</b></div></div>")
    return (f"<div style='display:inline-block;background:{pastel(r, 225)};color:#111;padding:{r.randint(6, 18)}px;border-radius:6px;"
            f"text-align:center'>{code}<div style='font-family:\"{r.choice(MONO)}\";letter-spacing:3px;font-size:14px;margin-top:4px'>"
            f"{''.join(r.choice(string.digits) for _ in range(r.randint(8, 13)))}</div></div>")


# ---------------------------------------------------------------- targets: identity cards

def guilloche(r, w, h):
    """Security-print line work: rosettes and wave bands of thin strokes, as an SVG layer."""
    colour = rgb([r.randint(90, 200) for _ in range(3)])
    paths = []
    for _ in range(r.randint(1, 3)):
        cx, cy = r.uniform(0, w), r.uniform(0, h)
        big = r.uniform(0.25, 0.7) * h
        petals, amp = r.randint(6, 24), r.uniform(0.1, 0.35)
        for copy in range(r.randint(8, 22)):
            phase = copy * 2 * math.pi / petals / r.uniform(2, 4)
            pts = []
            for i in range(361):
                t = i * 2 * math.pi / 360
                rad = big * (1 + amp * math.sin(petals * t + phase)) * (0.55 + 0.45 * copy / 22)
                pts.append(f"{cx + rad * math.cos(t):.1f},{cy + rad * math.sin(t):.1f}")
            paths.append("M" + " L".join(pts))
    for _ in range(r.randint(0, 2)):
        base, amp, freq = r.uniform(0.2, 0.9) * h, r.uniform(4, 18), r.uniform(0.01, 0.04)
        for k in range(r.randint(6, 16)):
            pts = [f"{x},{base + k * 3 + amp * math.sin(x * freq + k * 0.4):.1f}" for x in range(0, w + 8, 8)]
            paths.append("M" + " L".join(pts))
    return (f"<svg width='{w}' height='{h}' style='position:absolute;left:0;top:0' fill='none' stroke='{colour}' "
            f"stroke-width='{r.uniform(0.4, 1.0):.2f}' opacity='{r.uniform(0.25, 0.6):.2f}'>"
            + "".join(f"<path d='{p}'/>" for p in paths) + "</svg>")


def portrait(r, w, h):
    """A photo of a face, drawn, softened and noised so that it reads as a photograph."""
    scale = 2
    img = Image.new("RGB", (w * scale, h * scale), tuple(r.choice([(235, 240, 245), (210, 225, 245), (245, 245, 245),
                                                                 (200, 60, 60), (120, 160, 210), (230, 230, 220)])))
    d = ImageDraw.Draw(img)
    W, H = img.size
    skin = (r.randint(150, 235), r.randint(110, 195), r.randint(85, 165))
    hair = tuple([r.randint(10, 90)] * 3) if r.random() < 0.8 else (r.randint(120, 180), r.randint(80, 120), r.randint(30, 70))
    cloth = tuple(r.randint(10, 120) for _ in range(3))
    d.ellipse((W * 0.05, H * 0.68, W * 0.95, H * 1.4), fill=cloth)
    d.rectangle((W * 0.42, H * 0.55, W * 0.58, H * 0.75), fill=skin)
    d.ellipse((W * 0.24, H * 0.1, W * 0.76, H * 0.64), fill=hair)
    d.ellipse((W * 0.28, H * 0.18, W * 0.72, H * 0.68), fill=skin)
    for ex in (0.4, 0.6):
        d.ellipse((W * (ex - 0.035), H * 0.38, W * (ex + 0.035), H * 0.42), fill=(40, 30, 30))
    d.arc((W * 0.42, H * 0.5, W * 0.58, H * 0.58), 20, 160, fill=(150, 70, 70), width=max(1, W // 60))
    img = img.filter(ImageFilter.GaussianBlur(W / 90)).resize((w, h), Image.BILINEAR)
    a = np.asarray(img).astype(np.float32) + np.random.default_rng(r.randrange(1 << 30)).normal(0, 6, (h, w, 3))
    img = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    if r.random() < 0.4:
        img = img.convert("L").convert("RGB")
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=85)
    return "data:image/jpeg;base64," + base64.b64encode(buf.getvalue()).decode()


def emblem(r, size):
    k = r.random()
    gold, red = r.choice(["#d4a017", "#c9a227", "#b8860b"]), r.choice(["#c8102e", "#a31621", "#1d3f8f", "#2e6b30"])
    if k < 0.4:
        return (f"<svg viewBox='-1 -1 2 2' width='{size}' height='{size}'><circle r='1' fill='{gold}'/><circle r='.84' fill='{red}'/>"
                "<polygon fill='#ffd700' points='0,-.6 .14,-.2 .57,-.19 .23,.07 .35,.48 0,.24 -.35,.48 -.23,.07 -.57,-.19 -.14,-.2'/>"
                f"<rect x='-.45' y='.5' width='.9' height='.12' fill='{gold}'/></svg>")
    if k < 0.7:
        return (f"<svg viewBox='0 0 100 120' width='{size}' height='{size * 1.2:.0f}'><path d='M5 5 H95 V60 Q95 100 50 117 Q5 100 5 60 Z' "
                f"fill='{red}' stroke='{gold}' stroke-width='5'/><path d='M50 22 L58 45 L82 45 L62 60 L70 84 L50 69 L30 84 L38 60 L18 45 L42 45 Z' fill='{gold}'/></svg>")
    return (f"<svg viewBox='-50 -50 100 100' width='{size}' height='{size}'><circle r='48' fill='none' stroke='{red}' stroke-width='3'/>"
            f"<circle r='38' fill='none' stroke='{red}' stroke-width='1.5'/>"
            + "".join(f"<line x1='0' y1='-30' x2='0' y2='-12' stroke='{red}' stroke-width='3' transform='rotate({a})'/>" for a in range(0, 360, 30))
            + f"<circle r='9' fill='{gold}'/></svg>")


def mrz_line(r, n=30):
    """One line of a machine-readable zone, escaped for HTML (its filler is "<")."""
    return html.escape("".join(r.choice(string.ascii_uppercase + string.digits + "<<<<<<<<") for _ in range(n)))


def card(r, front):
    w = r.randint(330, 860)
    h = int(w / 1.586)
    u = h / 100
    cjk = r.random() < 0.5
    font = r.choice(CJK) if cjk else r.choice(SANS + SERIF)
    c1, c2 = pastel(r, 185), pastel(r, 205)
    label_c = r.choice(["#3a6fb0", "#555", "#7a4b94", "#2b6e4f", "#8c3b3b"])
    base = (f"width:{w}px;height:{h}px;border-radius:{w / 22:.0f}px;position:relative;overflow:hidden;color:#1b1b1b;"
            f"background:linear-gradient({r.randint(0, 360)}deg,{c1},{c2});font-family:\"{font}\";line-height:1.15")
    parts = [guilloche(r, w, h)]

    def at(x, y, html_, css=""):
        parts.append(f"<div style='position:absolute;left:{x:.0f}px;top:{y:.0f}px;{css}'>{html_}</div>")

    def label(t):
        return f"<span style='color:{label_c};font-size:{u * r.uniform(4.2, 5.4):.1f}px'>{t}</span>"

    if front:
        layout = r.choice(["cn", "eu", "licence"])
        if layout == "cn":
            pw = w * 0.28
            px = w * 0.66 if r.random() < 0.8 else w * 0.05
            at(px, u * 12, f"<img src='{portrait(r, int(pw), int(u * 62))}' style='width:{pw:.0f}px;height:{u * 62:.0f}px'>")
            x = w * 0.06 if px > w / 2 else w * 0.38
            rows = ([("姓名", hanzi(r, 3)[:-1]), ("性别", r.choice("男女") + "&nbsp;&nbsp;&nbsp;民族 汉"),
                     ("出生", f"{r.randint(1950, 2010)} 年 {r.randint(1, 12)} 月 {r.randint(1, 28)} 日"), ("住址", hanzi(r, r.randint(10, 22))[:-1])]
                    if cjk else [("Name", words(r, 2).upper()), ("Sex", r.choice("MF")),
                                 ("Born", f"{r.randint(1, 28):02d}.{r.randint(1, 12):02d}.{r.randint(1950, 2010)}"), ("Address", words(r, 5))])
            y = u * 8
            for a, b in rows:
                at(x, y, f"{label(a)}&nbsp;&nbsp;<span style='font-size:{u * 6:.1f}px'>{b}</span>", f"width:{w * 0.55:.0f}px")
                y += u * (13 if a not in ("住址", "Address") else 20)
            at(w * 0.06, u * 82, f"{label('公民身份号码' if cjk else 'ID No.')}&nbsp;&nbsp;<span style='font-size:{u * 7:.1f}px;"
                                 f"letter-spacing:{u * 0.6:.1f}px;font-family:\"{r.choice(MONO)}\"'>{''.join(r.choice(string.digits) for _ in range(18))}</span>")
        elif layout == "eu":
            band = accent(r)
            parts.append(f"<div style='position:absolute;left:0;top:0;width:{w}px;height:{u * 16:.0f}px;background:{band};opacity:.85'></div>")
            at(w * 0.05, u * 3, f"<b style='color:#fff;font-size:{u * 6.5:.1f}px'>{'居民身份证' if cjk else 'IDENTITY CARD'}</b>"
                                f"<span style='color:#fff;font-size:{u * 4.5:.1f}px;margin-left:{u * 4:.0f}px'>{words(r, 2).upper()}</span>")
            pw = w * 0.27
            at(w * 0.04, u * 22, f"<img src='{portrait(r, int(pw), int(u * 60))}' style='width:{pw:.0f}px;height:{u * 60:.0f}px;border-radius:{u:.0f}px'>")
            fields = [("Surname / Nom", words(r, 1).upper()), ("Given names / Prénoms", words(r, 2).upper()),
                      ("Sex / Sexe", r.choice("MF")), ("Nationality", words(r, 1).upper()[:3]),
                      ("Date of birth", f"{r.randint(1, 28):02d} {r.choice(['JAN', 'FEB', 'MAR', 'JUN', 'OCT'])} {r.randint(1950, 2010)}"),
                      ("Date of expiry", f"{r.randint(1, 28):02d}.{r.randint(1, 12):02d}.{r.randint(2026, 2040)}")]
            for i, (a, b) in enumerate(fields[:r.randint(4, 6)]):
                col, row = i % 2, i // 2
                at(w * (0.36 + 0.32 * col), u * (22 + row * 17),
                   f"<div style='font-size:{u * 3.8:.1f}px;color:{label_c}'>{a}</div><div style='font-size:{u * 6:.1f}px;font-weight:bold'>{b}</div>")
            at(w * 0.36, u * 80, f"<span style='font-family:\"Z003\";font-size:{u * 10:.0f}px;color:#123'>{words(r, 2).title()}</span>")
            at(w * 0.8, u * 3, f"<span style='color:#fff;font-family:\"{r.choice(MONO)}\";font-size:{u * 5:.1f}px'>{mrz_line(r, 9).replace('&lt;', '')}</span>")
        else:
            at(w * 0.05, u * 4, f"<b style='font-size:{u * 8:.1f}px;color:{label_c}'>{'驾驶证' if cjk else 'DRIVING LICENCE'}</b>")
            pw = w * 0.28
            at(w * 0.04, u * 20, f"<img src='{portrait(r, int(pw), int(u * 62))}' style='width:{pw:.0f}px;height:{u * 62:.0f}px'>")
            lines = [words(r, 1).upper(), words(r, 2).upper(), f"{r.randint(1, 28):02d}.{r.randint(1, 12):02d}.{r.randint(1950, 2005)} {words(r, 1).upper()}",
                     f"{r.randint(1, 28):02d}.{r.randint(1, 12):02d}.{r.randint(2015, 2025)}", ''.join(r.choice(string.ascii_uppercase + string.digits) for _ in range(12)),
                     words(r, 4)]
            for i, t in enumerate(lines):
                at(w * 0.37, u * (20 + i * 11), f"<span style='font-size:{u * 4.5:.1f}px;color:{label_c}'>{['1.', '2.', '3.', '4a.', '5.', '8.'][i]}</span>"
                                                 f"&nbsp;<span style='font-size:{u * 5.6:.1f}px'>{t}</span>")
            at(w * 0.05, u * 86, f"<span style='font-family:\"Z003\";font-size:{u * 8:.0f}px'>{words(r, 2).title()}</span>")
        if r.random() < 0.35:
            gold = rgb((r.randint(190, 230), r.randint(160, 190), r.randint(70, 110)))
            at(w * r.uniform(0.45, 0.55), u * r.uniform(40, 55), "", f"width:{w * 0.09:.0f}px;height:{u * 15:.0f}px;background:{gold};"
                                                                        f"border-radius:{u * 2:.0f}px;border:1px solid #7a6a3a")
    else:
        layout = r.choice(["cn", "eu", "mrz"])
        if layout == "cn":
            size = u * r.uniform(28, 36)
            at(w * 0.07, u * 8, emblem(r, size))
            at(w * 0.07 + size * 1.25, u * 12, (f"<div style='font-size:{u * 7:.1f}px;letter-spacing:{u:.1f}px'>中华人民共和国</div>"
                                                f"<div style='font-size:{u * 12:.1f}px;font-weight:bold;letter-spacing:{u * 2:.1f}px'>居民身份证</div>")
               if cjk else (f"<div style='font-size:{u * 6:.1f}px'>REPUBLIC OF {words(r, 1).upper()}</div>"
                            f"<div style='font-size:{u * 10:.1f}px;font-weight:bold'>IDENTITY CARD</div>"))
            rows = ([("签发机关", hanzi(r, 4)[:-1] + "公安局"), ("有效期限", f"{r.randint(2010, 2024)}.0{r.randint(1, 9)}.1{r.randint(0, 9)}-{r.choice(['长期', '2041.05.20'])}")]
                    if cjk else [("Authority", words(r, 3)), ("Valid until", f"{r.randint(1, 28)}.{r.randint(1, 12)}.{r.randint(2026, 2040)}")])
            for i, (a, b) in enumerate(rows):
                at(w * 0.2, u * (66 + 13 * i), f"{label(a)}&nbsp;&nbsp;&nbsp;<span style='font-size:{u * 5.6:.1f}px'>{b}</span>")
        elif layout == "eu":
            rows = [("Address / Adresse", words(r, 4)), ("Height / Taille", f"{r.randint(150, 199)} cm"),
                    ("Authority / Autorité", words(r, 3)), ("Date of issue", f"{r.randint(1, 28):02d}.{r.randint(1, 12):02d}.{r.randint(2015, 2025)}")]
            for i, (a, b) in enumerate(rows[:r.randint(2, 4)]):
                at(w * 0.05, u * (6 + 12 * i), f"<div style='font-size:{u * 3.8:.1f}px;color:{label_c}'>{a}</div><div style='font-size:{u * 5.4:.1f}px'>{b}</div>")
            at(w * 0.7, u * 8, emblem(r, u * 22), "opacity:.55")
            at(w * 0.04, u * 62, "<br>".join(mrz_line(r) for _ in range(3)),
               f"font-family:\"{r.choice(MONO[:4])}\";font-size:{w / 30 * 1.45:.1f}px;line-height:1.2")
        else:
            at(w * 0.5 - u * 18, u * 8, emblem(r, u * 36), "opacity:.35")
            at(w * 0.06, u * 8, f"<div style='font-size:{u * 5:.1f}px'>{words(r, 3).upper()}</div>")
            at(w * 0.04, u * 66, "<br>".join(mrz_line(r) for _ in range(3)),
               f"font-family:\"{r.choice(MONO[:4])}\";font-size:{w / 30 * 1.45:.1f}px;line-height:1.2")
    return w, h, f"<div class='pick' style='{base}'>{''.join(parts)}</div>"


def t_card(r, s, front):
    w, h, html_ = card(r, front)
    k = r.random()
    if k < 0.4:
        # shown inside a form that asks for the card
        return (f"<div style='border:2px dashed {s['muted']};border-radius:10px;padding:{r.randint(10, 30)}px;display:inline-block'>"
                f"{html_}</div>"), None
    if k < 0.7:
        # a scan: the card lies a little crooked on the scanner's glass
        return f"<div style='display:inline-block;transform:rotate({r.uniform(-3, 3):.1f}deg)'>{html_}</div>", r.choice(["#fff", "#f4f4f4", "#e0e0e0", "#3a3a3a"])
    # a photo: the card on a desk, tilted, with a shadow
    desk = r.choice(["#8d6e63", "#5d4037", "#37474f", "#c8b79e", "#455a64", "#a1887f", "#263238"])
    return (f"<div style='display:inline-block;transform:perspective(900px) rotateX({r.uniform(-12, 12):.0f}deg) rotateY({r.uniform(-14, 14):.0f}deg) "
            f"rotate({r.uniform(-8, 8):.1f}deg);box-shadow:6px 10px 22px rgba(0,0,0,.5);border-radius:{w / 22:.0f}px'>{html_}</div>"), desk


def card_page(r, target, ground):
    pad = r.randint(30, 160)
    noise = ""
    if r.random() < 0.5:
        noise = ("background-image:repeating-linear-gradient(" + str(r.randint(0, 180)) + "deg, rgba(255,255,255,.04) 0 2px, rgba(0,0,0,.05) 2px 5px);")
    return (f"<!doctype html><html><head><meta charset='utf-8'></head><body style='margin:0;background:{ground};{noise}'>"
            f"<div style='padding:{pad}px {r.randint(30, 300)}px'><div id='target-wrap' style='display:inline-block'>{target}</div></div></body></html>")


# ---------------------------------------------------------------- the selection

def selection(r, box, page_w, page_h):
    """Where a user's drag lands around an item: each edge a little outside, sometimes inside
    the item, sometimes far out so that neighbours come along."""
    x, y, w, h = box
    edges = []
    for extent in (w, h, w, h):
        k = r.random()
        if k < 0.6:
            edges.append(r.uniform(0, 26))
        elif k < 0.82:
            edges.append(-r.uniform(0, 0.05) * extent)
        else:
            edges.append(r.uniform(0.05, 0.3) * extent)
    left, top = max(0.0, x - edges[0]), max(0.0, y - edges[1])
    right, bottom = min(page_w, x + w + edges[2]), min(page_h, y + h + edges[3])
    return left, top, max(8.0, right - left), max(8.0, bottom - top)


def as_quick_window_prepares(img):
    """The quick window's preparation: the shorter side brought down to 1080 px when both sides
    reach it, then a JPEG of quality 0.6."""
    if min(img.size) >= 1080:
        f = 1080 / min(img.size)
        img = img.resize((round(img.width * f), round(img.height * f)), Image.BILINEAR)
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=60)
    buf.seek(0)
    return Image.open(buf).convert("RGB")


TARGETS = {"barcode": t_barcode, "latex": t_latex, "qrcode": t_qrcode, "table": t_table, "text": t_text,
           "idcardfg": lambda r, s: t_card(r, s, True), "idcardbg": lambda r, s: t_card(r, s, False)}


def render_one(browser, label, seed):
    r = random.Random(seed)
    s = site_style(r)
    width = r.choice([1280, 1366, 1440, 1536, 1600, 1920])
    scale = r.choice([1, 1, 1.25, 1.5, 2])
    target = TARGETS[label](r, s)
    if label.startswith("idcard"):
        target, ground = target
        doc = card_page(r, target, ground) if ground else page(r, s, target, width)
    else:
        inline = label in ("qrcode", "barcode", "table", "latex")
        wrap = f"<div style='display:{'inline-block' if inline else 'block'}'>{target}</div>"
        doc = page(r, s, wrap, width)
    browser.load(doc, width, 900, scale, s["dark"])
    # a card is selected by itself, not with the frame of the form that shows it
    box = browser.box("#target-wrap .pick" if label.startswith("idcard") else "#target-wrap > *")
    page_w, page_h = browser.document_size()
    left, top, w, h = selection(r, box, page_w, page_h)
    return as_quick_window_prepares(browser.shot(left, top, w, h))


def build(split, per_class, out_dir, pictures=None):
    base = SEEDS[split]
    xs, ys = [], []
    with Browser() as browser:
        for ci, label in enumerate(CLASSES):
            for i in range(per_class):
                seed = base + ci * 10_000 + i
                pic = render_one(browser, label, seed)
                if pictures:
                    os.makedirs(pictures, exist_ok=True)
                    pic.save(os.path.join(pictures, f"{label}_{seed}.jpg"), quality=92)
                xs.append(prepare_u8(np.asarray(pic)))
                ys.append(ci)
            print(f"  realistic {split} {label}: {per_class} pictures", flush=True)
    np.save(os.path.join(out_dir, f"realistic_{split}_x.npy"), np.stack(xs))
    np.save(os.path.join(out_dir, f"realistic_{split}_y.npy"), np.array(ys, dtype=np.int64))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--split", choices=sorted(SEEDS), required=True)
    ap.add_argument("--per-class", type=int, default=40)
    ap.add_argument("--pictures", help="also keep the cut-out pictures in this folder")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    build(a.split, a.per_class, a.out, a.pictures)

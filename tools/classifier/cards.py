"""Training pictures of identity cards in more designs than the two plain ones of synth.py:
security line work (rosettes and wave bands of fine strokes) over tinted grounds, photographs of
faces, fields as label and value side by side or label above value, numbered licence fields,
signatures, chips, emblems, machine-readable zones on the back. The card is then shown as a user
meets it: inside a page that asks for it, lying on a scanner, or photographed on a desk.
"""
import math
import random
import string

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

import synth
from synth import CJK, LATIN, MONO, SURNAMES, ZH_CHARS, _find, font, mix, words_latin

SCRIPT = _find(["Z003-MediumItalic.otf"])
# Faces that hold Latin letters as well as CJK ones: card values mix both.
CJK_LATIN = [p for p in CJK if "Noto" in p] or CJK
BOLD = synth.BOLD or LATIN


def line_work(r, w, h, tint):
    """Rosettes and wave bands of thin strokes, drawn at twice the size and scaled down so the
    strokes come out smooth and fine."""
    s = 2
    layer = Image.new("L", (w * s, h * s), 0)
    d = ImageDraw.Draw(layer)
    for _ in range(r.randint(1, 3)):
        cx, cy = r.uniform(0, w) * s, r.uniform(0, h) * s
        big = r.uniform(0.2, 0.75) * h * s
        petals, amp = r.randint(5, 28), r.uniform(0.08, 0.4)
        copies = r.randint(6, 20)
        for c in range(copies):
            ph = c * math.pi / copies / r.uniform(1.5, 3)
            k = 0.5 + 0.5 * c / copies
            pts = [(cx + big * k * (1 + amp * math.sin(petals * t + ph)) * math.cos(t),
                    cy + big * k * (1 + amp * math.sin(petals * t + ph)) * math.sin(t))
                   for t in np.linspace(0, 2 * math.pi, 240)]
            d.line(pts, fill=255, width=1)
    for _ in range(r.randint(0, 3)):
        base, amp, freq = r.uniform(0, h) * s, r.uniform(3, 20) * s, r.uniform(0.005, 0.04) / s
        for k in range(r.randint(5, 14)):
            d.line([(x, base + k * 3 * s + amp * math.sin(x * freq + k * 0.5)) for x in range(0, w * s, 6)], fill=255, width=1)
    layer = layer.resize((w, h), Image.BOX)
    alpha = np.asarray(layer, np.float32)[..., None] / 255 * r.uniform(0.3, 0.7)
    return alpha, np.array(tint, np.float32)


def ground(r, w, h):
    c1 = (r.randint(185, 250), r.randint(195, 250), r.randint(195, 255))
    c2 = (r.randint(205, 255), r.randint(195, 250), r.randint(185, 250))
    arr = synth.card_tint(r, w, h, c1, c2)
    alpha, tint = line_work(r, w, h, [r.randint(80, 200) for _ in range(3)])
    arr = arr * (1 - alpha) + tint * alpha
    return Image.fromarray(arr.astype(np.uint8))


def face_photo(r, w, h):
    """A head-and-shoulders photograph: soft, noisy, lit from one side, sometimes grey."""
    img = Image.new("RGB", (w, h), r.choice([(236, 242, 250), (255, 255, 255), (200, 215, 235), (190, 50, 50),
                                             (90, 140, 210), (225, 225, 225)]))
    d = ImageDraw.Draw(img)
    skin = (r.randint(140, 240), r.randint(100, 200), r.randint(80, 170))
    hair = (r.randint(5, 100),) * 3 if r.random() < 0.8 else (r.randint(110, 190), r.randint(70, 130), r.randint(20, 80))
    cx = w * r.uniform(0.45, 0.55)
    d.ellipse((cx - w * 0.48, h * 0.7, cx + w * 0.48, h * 1.45), fill=tuple(r.randint(10, 140) for _ in range(3)))
    d.rectangle((cx - w * 0.09, h * 0.55, cx + w * 0.09, h * 0.78), fill=mix(skin, (0, 0, 0), 0.1))
    d.ellipse((cx - w * 0.28, h * 0.08, cx + w * 0.28, h * 0.62), fill=hair)
    d.ellipse((cx - w * 0.23, h * 0.17, cx + w * 0.23, h * 0.68), fill=skin)
    for ex in (-0.09, 0.09):
        d.ellipse((cx + w * ex - w * 0.03, h * 0.37, cx + w * ex + w * 0.03, h * 0.41), fill=(35, 25, 25))
    d.line((cx - w * 0.07, h * 0.56, cx + w * 0.07, h * 0.56), fill=(140, 70, 70), width=max(1, w // 50))
    img = img.filter(ImageFilter.GaussianBlur(max(0.6, w / 70)))
    a = np.asarray(img, np.float32)
    a = a * np.linspace(r.uniform(0.8, 1.0), r.uniform(1.0, 1.15), w)[None, :, None]
    a += np.random.default_rng(r.randrange(1 << 30)).normal(0, r.uniform(2, 9), a.shape)
    out = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    return out.convert("L").convert("RGB") if r.random() < 0.35 else out


def ghost(photo, w, h):
    """The small faint second portrait printed on many cards."""
    small = photo.convert("L").resize((w, h), Image.BILINEAR)
    return Image.eval(small, lambda v: 150 + v * 100 // 255)


def mrz(r, n=30):
    return "".join(r.choice(string.ascii_uppercase + string.digits + "<" * 8) for _ in range(n))


def date(r, lo, hi, sep="."):
    return f"{r.randint(1, 28):02d}{sep}{r.randint(1, 12):02d}{sep}{r.randint(lo, hi)}"


class Card:
    def __init__(self, r):
        self.r = r
        self.w = r.randint(360, 1100)
        self.h = int(round(self.w / 1.586))
        self.u = self.h / 100
        self.img = ground(r, self.w, self.h)
        self.d = ImageDraw.Draw(self.img)
        self.cjk = r.random() < 0.55
        self.path = r.choice(CJK_LATIN if self.cjk else LATIN)
        self.label_c = (r.randint(40, 130), r.randint(70, 150), r.randint(110, 210))
        self.ink = (r.randint(0, 45),) * 3

    def f(self, size, path=None):
        path = path or self.path
        return font(path, max(7, int(size)), self.r.randrange(4) if path.endswith(".ttc") else 0)

    def text(self, x, y, t, size, fill=None, path=None):
        self.d.text((x, y), t, font=self.f(size, path), fill=fill or self.ink)

    def photo(self, x, y, w, h):
        p = face_photo(self.r, int(w), int(h))
        self.img.paste(p, (int(x), int(y)))
        return p

    def chip(self, x, y):
        r, u = self.r, self.u
        gold = (r.randint(190, 230), r.randint(160, 195), r.randint(70, 115))
        self.d.rounded_rectangle((x, y, x + u * 14, y + u * 11), radius=u * 1.5, fill=gold, outline=mix(gold, (0, 0, 0), 0.4))
        self.d.line((x + u * 7, y, x + u * 7, y + u * 11), fill=mix(gold, (0, 0, 0), 0.35))
        self.d.line((x, y + u * 5.5, x + u * 14, y + u * 5.5), fill=mix(gold, (0, 0, 0), 0.35))


def front(r):
    c = Card(r)
    w, h, u = c.w, c.h, c.u
    layout = r.choice(["sides", "grid", "licence"])
    if layout == "sides":
        # label and value side by side, photo on one side, the number along the bottom
        right = r.random() < 0.75
        px = w * 0.65 if right else w * 0.05
        c.photo(px, u * 12, w * 0.29, u * 60)
        x = w * 0.06 if right else w * 0.40
        if c.cjk:
            rows = [("姓名", r.choice(SURNAMES) + "".join(r.choice(ZH_CHARS) for _ in range(r.randint(1, 2)))),
                    ("性别", r.choice("男女") + "    民族  " + r.choice(synth.NATIONS)),
                    ("出生", f"{r.randint(1950, 2010)} 年 {r.randint(1, 12)} 月 {r.randint(1, 28)} 日"),
                    ("住址", "".join(r.choice(ZH_CHARS) for _ in range(r.randint(8, 14))))]
        else:
            rows = [(r.choice(["Name", "NAME", "Surname"]), " ".join(words_latin(r, 2)).upper()[:20]),
                    (r.choice(["Sex", "Gender"]), r.choice("MF")), (r.choice(["Born", "Date of birth"]), date(r, 1950, 2010)),
                    (r.choice(["Address", "Residence"]), " ".join(words_latin(r, 3))[:24])]
        y = u * 9
        for label, value in rows:
            c.text(x, y + u, label, u * 5, c.label_c)
            c.text(x + u * (15 if c.cjk else 22), y, value, u * 6.2)
            y += u * 14
        c.text(w * 0.06, u * 84, "公民身份号码" if c.cjk else r.choice(["ID No.", "Card No.", "Personal No."]), u * 5, c.label_c)
        c.text(w * 0.06 + u * (34 if c.cjk else 24), u * 82.5, "".join(r.choice(string.digits) for _ in range(18)), u * 7, path=r.choice(MONO))
    elif layout == "grid":
        # a coloured band with the card's name, photo at the left, labels above their values
        band = synth.accent(r)
        c.d.rectangle((0, 0, w, u * 15), fill=band)
        c.text(w * 0.05, u * 3, "居民身份证" if c.cjk else r.choice(["IDENTITY CARD", "NATIONAL IDENTITY CARD", "RESIDENCE PERMIT"]),
               u * 7, (255, 255, 255), r.choice(BOLD) if not c.cjk else None)
        photo = c.photo(w * 0.04, u * 21, w * 0.27, u * 60)
        labels = [("Surname / Nom", " ".join(words_latin(r, 1)).upper()), ("Given names / Prénoms", " ".join(words_latin(r, 2)).upper()),
                  ("Sex / Sexe", r.choice("MF")), ("Nationality", r.choice(["DEU", "FRA", "ITA", "NLD", "UTO", "CHN"])),
                  ("Date of birth", date(r, 1950, 2010, " ")), ("Date of expiry", date(r, 2026, 2040))]
        if c.cjk:
            labels = [("姓名 Name", "".join(r.choice(ZH_CHARS) for _ in range(3))), ("性别 Sex", r.choice("男女")),
                      ("国籍 Nationality", "中国 CHN"), ("出生日期 Birth", date(r, 1950, 2010)), ("有效期 Expiry", date(r, 2026, 2040)),
                      ("证件号码 No.", "".join(r.choice(string.digits) for _ in range(9)))]
        for i, (label, value) in enumerate(labels[:r.randint(4, 6)]):
            x, y = w * (0.35 + 0.31 * (i % 2)), u * (20 + 17 * (i // 2))
            c.text(x, y, label, u * 3.8, c.label_c)
            c.text(x, y + u * 5, value[:16], u * 6, path=r.choice(BOLD) if not c.cjk else None)
        if SCRIPT:
            c.text(w * 0.36, u * 80, " ".join(words_latin(r, 2)).title()[:18], u * 10, (20, 30, 60), SCRIPT[0])
        if r.random() < 0.6:
            c.img.paste(ghost(photo, int(w * 0.11), int(u * 24)), (int(w * 0.84), int(u * 68)))
    else:
        # a driving licence: numbered fields beside the photo
        c.text(w * 0.05, u * 4, "驾驶证" if c.cjk else r.choice(["DRIVING LICENCE", "DRIVER LICENSE", "PERMIS DE CONDUIRE"]),
               u * 8, c.label_c, r.choice(BOLD) if not c.cjk else None)
        c.photo(w * 0.04, u * 20, w * 0.27, u * 60)
        values = [" ".join(words_latin(r, 1)).upper(), " ".join(words_latin(r, 2)).upper(), date(r, 1950, 2005) + " " + words_latin(r, 1)[0].upper(),
                  date(r, 2015, 2025), "".join(r.choice(string.ascii_uppercase + string.digits) for _ in range(12)), " ".join(words_latin(r, 4))]
        for i, (n, v) in enumerate(zip(["1.", "2.", "3.", "4a.", "5.", "8."], values)):
            c.text(w * 0.36, u * (20 + 11 * i) + u, n, u * 4.5, c.label_c)
            c.text(w * 0.36 + u * 9, u * (20 + 11 * i), v[:24], u * 5.6)
        if SCRIPT:
            c.text(w * 0.05, u * 84, " ".join(words_latin(r, 2)).title()[:16], u * 8, (20, 30, 60), SCRIPT[0])
    return c.img


def back(r):
    c = Card(r)
    w, h, u = c.w, c.h, c.u
    layout = r.choice(["emblem", "fields", "mrz"])
    if layout == "emblem":
        rad = u * r.uniform(13, 19)
        synth.emblem(c.d, w * 0.16, u * 28, rad, r)
        x = w * 0.16 + rad + w * 0.05
        if c.cjk:
            c.text(x, u * 14, "中华人民共和国", u * 7)
            c.text(x, u * 27, "居民身份证", u * 12)
            rows = [("签发机关", "".join(r.choice(ZH_CHARS) for _ in range(4)) + "公安局"),
                    ("有效期限", f"{r.randint(2010, 2024)}.{r.randint(1, 12):02d}.{r.randint(1, 28):02d}-" + r.choice(["长期", "2040.01.01"]))]
        else:
            c.text(x, u * 14, r.choice(["REPUBLIC OF ", "STATE OF ", "KINGDOM OF "]) + words_latin(r, 1)[0].upper()[:10], u * 6)
            c.text(x, u * 26, r.choice(["IDENTITY CARD", "ID CARD"]), u * 10, path=r.choice(BOLD))
            rows = [("Authority", " ".join(words_latin(r, 2)).title()[:24]), ("Valid until", date(r, 2026, 2045))]
        for i, (label, value) in enumerate(rows):
            c.text(w * 0.2, u * (66 + 13 * i), label, u * 5, c.label_c)
            c.text(w * 0.2 + u * 26, u * (66 + 13 * i), value, u * 5.5)
    else:
        if layout == "fields":
            rows = [("Address / Adresse", " ".join(words_latin(r, 4))[:30]), ("Height / Taille", f"{r.randint(150, 199)} cm"),
                    ("Authority / Autorité", " ".join(words_latin(r, 3))[:26]), ("Date of issue", date(r, 2015, 2025))]
            if c.cjk:
                rows = [("住址", "".join(r.choice(ZH_CHARS) for _ in range(12))), ("签发机关", "".join(r.choice(ZH_CHARS) for _ in range(4)) + "公安局"),
                        ("签发日期", date(r, 2015, 2025))]
            for i, (label, value) in enumerate(rows[:r.randint(2, 4)]):
                c.text(w * 0.05, u * (5 + 12 * i), label, u * 3.8, c.label_c)
                c.text(w * 0.05, u * (9.5 + 12 * i), value, u * 5.2)
            rad = u * 11
            synth.emblem(c.d, w * 0.82, u * 22, rad, r)
        else:
            rad = u * 17
            synth.emblem(c.d, w * 0.5, u * 30, rad, r)
            c.img = Image.blend(c.img, ground(r, w, h), 0.55)
            c.d = ImageDraw.Draw(c.img)
            c.text(w * 0.05, u * 6, " ".join(words_latin(r, 3)).upper()[:30], u * 5)
        size = w / 30 * 1.45
        mono = r.choice(MONO)
        for k in range(3):
            c.text(w * 0.04, u * 64 + k * size * 1.15, mrz(r), size, path=mono)
    if r.random() < 0.2:
        c.chip(w * 0.08, u * 40)
    return c.img


def round_corners(card):
    w, h = card.size
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, w - 1, h - 1), radius=int(w * 0.045), fill=255)
    return mask


def present(r, card):
    """The card as the user has it on screen: in a page that asks for it, on a scanner's glass,
    or photographed on a desk."""
    w, h = card.size
    mask = round_corners(card)
    k = r.random()
    if k < 0.3:
        st_bg = (255, 255, 255) if r.random() < 0.7 else (r.randint(235, 250),) * 3
        m = int(w * r.uniform(0.04, 0.15))
        head = int(h * r.uniform(0.0, 0.3)) if r.random() < 0.5 else 0
        out = Image.new("RGB", (w + 2 * m, h + 2 * m + head), st_bg)
        d = ImageDraw.Draw(out)
        if head:
            f = font(r.choice(LATIN), max(10, head // 3))
            d.text((m, head // 5), " ".join(words_latin(r, r.randint(2, 6))), font=f, fill=(40, 40, 40))
        grey = (r.randint(120, 190),) * 3
        for x in range(m // 2, w + m + m // 2, 12):
            d.line((x, head + m // 2, x + 6, head + m // 2), fill=grey, width=2)
            d.line((x, head + h + m + m // 2, x + 6, head + h + m + m // 2), fill=grey, width=2)
        for y in range(head + m // 2, head + h + m + m // 2, 12):
            d.line((m // 2, y, m // 2, y + 6), fill=grey, width=2)
            d.line((w + m + m // 2, y, w + m + m // 2, y + 6), fill=grey, width=2)
        out.paste(card, (m, head + m), mask)
        return out
    if k < 0.6:
        bed = r.choice([(255, 255, 255), (245, 245, 245), (225, 225, 225), (60, 60, 60)])
        m = int(w * r.uniform(0.02, 0.3))
        out = Image.new("RGB", (w + 2 * m, h + 2 * m), bed)
        out.paste(card, (m, m), mask)
        return out.rotate(r.uniform(-4, 4), resample=Image.BILINEAR, fillcolor=bed)
    # a photo on a desk: shadow, tilt, a little perspective, soft focus
    desk = tuple(r.randint(30, 200) for _ in range(3))
    m = int(w * r.uniform(0.08, 0.35))
    out = Image.new("RGB", (w + 2 * m, h + 2 * m), desk)
    a = np.asarray(out, np.float32) + np.random.default_rng(r.randrange(1 << 30)).normal(0, r.uniform(3, 12), (out.height, out.width, 1))
    out = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    shadow = Image.new("L", out.size, 0)
    ImageDraw.Draw(shadow).rounded_rectangle((m + 6, m + 10, m + w + 6, m + h + 10), radius=int(w * 0.045), fill=120)
    out = Image.composite(Image.new("RGB", out.size, (0, 0, 0)), out, shadow.filter(ImageFilter.GaussianBlur(8)))
    out.paste(card, (m, m), mask)
    out = synth.photo_warp(r, out)
    return out.filter(ImageFilter.GaussianBlur(r.uniform(0.2, 1.0)))


def gen_idcardfg(r):
    return present(r, front(r))


def gen_idcardbg(r):
    return present(r, back(r))


if __name__ == "__main__":
    import sys
    out = sys.argv[1]
    for i in range(int(sys.argv[2])):
        (gen_idcardbg if i % 2 else gen_idcardfg)(random.Random(i)).save(f"{out}/card_{i}.png")

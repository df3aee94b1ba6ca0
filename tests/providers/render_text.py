#!/usr/bin/python3
"""Renders lines of text, black on white, into a PNG for the recognition tests.

usage: render_text.py OUT.png LINE [LINE ...]
Lines with CJK characters are drawn with a font that has them.
"""
import sys

from PIL import Image, ImageDraw, ImageFont

LATIN_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CJK_FONT = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"


def font_for(line, size):
    path = CJK_FONT if any("\u4e00" <= ch <= "\u9fff" for ch in line) else LATIN_FONT
    try:
        return ImageFont.truetype(path, size)
    except OSError:
        return ImageFont.load_default()


def main():
    out, lines = sys.argv[1], sys.argv[2:]
    size, margin, gap = 36, 30, 24
    fonts = [font_for(line, size) for line in lines]
    widths = [int(ImageDraw.Draw(Image.new("L", (1, 1))).textlength(line, font=font)) for line, font in zip(lines, fonts)]
    image = Image.new("L", (max(widths) + 2 * margin, len(lines) * (size + gap) + 2 * margin), 255)
    draw = ImageDraw.Draw(image)
    for index, (line, font) in enumerate(zip(lines, fonts)):
        draw.text((margin, margin + index * (size + gap)), line, font=font, fill=0)
    image.save(out)


if __name__ == "__main__":
    main()

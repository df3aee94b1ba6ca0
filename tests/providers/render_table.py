#!/usr/bin/python3
"""Draws a small table of products into a PNG for the table stand-in's tests.

usage: render_table.py OUT.png ruled|borderless
Rows: a header, two products and a note whose cell is merged across the last two
columns. "ruled" draws every cell's lines (none between the merged cells);
"borderless" draws none, the columns standing apart by white alone.
"""
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
ROWS = [
    ["Product", "Price", "Stock"],
    ["Apple", "3.50", "120"],
    ["Pear", "4.20", "85"],
    ["Notes", "Sold out on Friday", None],
]
WIDTHS = [200, 190, 170]
ROW_HEIGHT, MARGIN, PAD = 64, 30, 14


def main():
    out, style = sys.argv[1], sys.argv[2]
    font = ImageFont.truetype(FONT, 28)
    width = sum(WIDTHS) + 2 * MARGIN
    height = ROW_HEIGHT * len(ROWS) + 2 * MARGIN
    image = Image.new("RGB", (width, height), "white")
    draw = ImageDraw.Draw(image)
    lefts = [MARGIN + sum(WIDTHS[:i]) for i in range(len(WIDTHS) + 1)]
    for r, row in enumerate(ROWS):
        top = MARGIN + r * ROW_HEIGHT
        for c, text in enumerate(row):
            if text:
                draw.text((lefts[c] + PAD, top + 16), text, font=font, fill="black")
        if style == "ruled":
            draw.line([(lefts[0], top), (lefts[-1], top)], fill="black", width=2)
            for c, x in enumerate(lefts):
                merged = c < len(row) and c > 0 and row[c] is None
                if not merged:
                    draw.line([(x, top), (x, top + ROW_HEIGHT)], fill="black", width=2)
    if style == "ruled":
        bottom = MARGIN + len(ROWS) * ROW_HEIGHT
        draw.line([(lefts[0], bottom), (lefts[-1], bottom)], fill="black", width=2)
    image.save(out)


if __name__ == "__main__":
    main()

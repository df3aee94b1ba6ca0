#!/usr/bin/python3
"""Writes a two-frame picture: "FIRST PAGE" on the first frame, "SECOND PAGE" on the second.

usage: make_animation.py OUT.(gif|webp|png|tif)
The format follows the extension: an animated GIF, WebP or PNG, or a TIFF of two pages.
"""
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def frame(text):
    image = Image.new("RGB", (420, 110), "white")
    ImageDraw.Draw(image).text((30, 30), text, font=ImageFont.truetype(FONT, 40), fill="black")
    return image


def main():
    out = sys.argv[1]
    first, second = frame("FIRST PAGE"), frame("SECOND PAGE")
    options = {"save_all": True, "append_images": [second]}
    if out.endswith(".webp"):
        options.update(duration=200, lossless=True)
    elif out.endswith((".gif", ".png")):
        options.update(duration=200)
    first.save(out, **options)


if __name__ == "__main__":
    main()

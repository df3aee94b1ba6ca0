#!/usr/bin/python3
"""Draws 1920 x 1080 pictures that look like screenshots of a document window: a title
bar, a side bar of menu entries, a heading and paragraphs of body text, for the local
server and command-line benchmarks.

usage: screenshot.py OUT_DIR COUNT
"""
import random
import sys

from PIL import Image, ImageDraw, ImageFont

SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
WORDS = (
    "the report shows that recognition of screen text works well when lines are clear and the "
    "contrast is high while small fonts and coloured backgrounds make it harder to read every word "
    "correctly so the program rebuilds paragraphs from the geometry of each line and joins them "
    "with a blank before copying the result to the clipboard for the user who asked for it"
).split()
MENU = ["Inbox", "Drafts", "Sent", "Archive", "Projects", "Invoices", "Meetings", "Settings", "Help"]


def sentence(rng, words):
    text = " ".join(rng.choice(WORDS) for _ in range(words))
    return text[0].upper() + text[1:]


def draw(path, seed):
    rng = random.Random(seed)
    image = Image.new("RGB", (1920, 1080), (246, 247, 249))
    g = ImageDraw.Draw(image)
    title, body, small = ImageFont.truetype(BOLD, 26), ImageFont.truetype(SANS, 19), ImageFont.truetype(SANS, 17)
    g.rectangle([0, 0, 1920, 44], fill=(225, 228, 233))
    g.text((24, 10), f"Quarterly notes {seed} - Document viewer", font=small, fill=(40, 40, 40))
    g.rectangle([0, 44, 260, 1080], fill=(236, 238, 242))
    for i, entry in enumerate(MENU):
        g.text((28, 80 + i * 42), entry, font=small, fill=(50, 50, 60))
    g.rectangle([300, 70, 1880, 1050], fill=(255, 255, 255))
    g.text((340, 100), f"Meeting summary number {seed}", font=title, fill=(20, 20, 20))
    y = 160
    while y < 1000:
        lines = rng.randint(3, 6)
        for line in range(lines):
            text = sentence(rng, rng.randint(16, 19) if line < lines - 1 else rng.randint(5, 10))
            g.text((340, y), text + ("." if line == lines - 1 else ""), font=body, fill=(30, 30, 30))
            y += 30
        y += 24
    image.save(path)


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    for i in range(count):
        draw(f"{out}/screen_{i:02d}.png", i + 1)


if __name__ == "__main__":
    main()

"""Checks a PNG against the test pattern that lumecta-root-pattern paints.

    python3 check_pattern.py FILE LEFT TOP [inverted]

Prints JSON: the picture's width and height, how many pixels differ from the
pattern at the given screen position, and the first that differs.
"""
import json
import sys

from PIL import Image


def pattern(x, y, inverted):
    r, g, b = x & 255, y & 255, (((x >> 8) << 4) | (y >> 8)) & 255
    return (255 - r, 255 - g, 255 - b) if inverted else (r, g, b)


def main():
    path, left, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    inverted = len(sys.argv) > 4 and sys.argv[4] == "inverted"
    image = Image.open(path)
    image.load()
    rgb = image.convert("RGB")
    pixels = rgb.load()
    bad = 0
    first = None
    for y in range(rgb.height):
        for x in range(rgb.width):
            want = pattern(left + x, top + y, inverted)
            if pixels[x, y] != want:
                bad += 1
                if first is None:
                    first = {"x": x, "y": y, "got": list(pixels[x, y]), "want": list(want)}
    print(json.dumps({"format": image.format, "width": rgb.width, "height": rgb.height, "bad": bad, "first": first}))


if __name__ == "__main__":
    main()

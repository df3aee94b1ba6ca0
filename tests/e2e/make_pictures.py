"""Makes the pictures the preparation tests need: python3 make_pictures.py DIR [NAME...]
(every picture when no name is given)

photo.jpg    a 4000 x 3000 photograph-like JPEG (gradients, shapes, sensor noise)
turned.jpg   4000 x 3000 stored sideways with EXIF orientation 6; a red block marks the
             stored top-left corner, which is the top-right corner once turned upright
tall.png     600 x 2000
strip.png    1200 x 30000
clear.png    300 x 200, transparent but for a black square in the middle
tiny.jpg     160 x 120 at quality 1 with an orientation tag that asks for no turn (9)
tiny6.jpg    the same picture with orientation 6
"""
import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter

out = Path(sys.argv[1])
random.seed(7)


def photograph(width, height):
    # A sky-to-ground gradient with a few soft shapes, then noise like a sensor's. The
    # scene is drawn at a quarter of the size and scaled up, which keeps it soft and quick.
    small = (max(1, width // 4), max(1, height // 4))
    sky = Image.linear_gradient("L").resize(small)
    scene = Image.merge("RGB", (sky.point(lambda v: 90 + v // 3), sky.point(lambda v: 120 + v // 4), sky.point(lambda v: 230 - v // 2)))
    draw = ImageDraw.Draw(scene)
    for _ in range(40):
        x, y = random.randrange(small[0]), random.randrange(small[1])
        r = random.randrange(max(1, small[0] // 40), max(2, small[0] // 8))
        colour = tuple(random.randrange(30, 220) for _ in range(3))
        draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
    scene = scene.filter(ImageFilter.GaussianBlur(1.5)).resize((width, height), Image.BILINEAR)
    noise = Image.effect_noise((width, height), 24).convert("RGB")
    return Image.blend(scene, noise, 0.12)


def exif_orientation(value):
    exif = Image.Exif()
    exif[274] = value
    return exif.tobytes()


def make_photo():
    photograph(4000, 3000).save(out / "photo.jpg", quality=90)


def make_turned():
    turned = photograph(4000, 3000)
    ImageDraw.Draw(turned).rectangle((0, 0, 400, 300), fill=(255, 0, 0))
    turned.save(out / "turned.jpg", quality=90, exif=exif_orientation(6))


def make_tall():
    Image.new("RGB", (600, 2000), (200, 220, 240)).save(out / "tall.png")


def make_strip():
    strip = Image.new("RGB", (1200, 30000), (255, 255, 255))
    ImageDraw.Draw(strip).rectangle((100, 100, 1100, 29900), outline=(0, 0, 0), width=20)
    strip.save(out / "strip.png")


def make_clear():
    clear = Image.new("RGBA", (300, 200), (0, 0, 0, 0))
    ImageDraw.Draw(clear).rectangle((125, 75, 175, 125), fill=(0, 0, 0, 255))
    clear.save(out / "clear.png")


def make_tiny():
    tiny = photograph(160, 120)
    tiny.save(out / "tiny.jpg", quality=1, exif=exif_orientation(9))
    tiny.save(out / "tiny6.jpg", quality=1, exif=exif_orientation(6))


MAKERS = {"photo": make_photo, "turned": make_turned, "tall": make_tall, "strip": make_strip, "clear": make_clear, "tiny": make_tiny}
for name in sys.argv[2:] or MAKERS:
    MAKERS[name]()

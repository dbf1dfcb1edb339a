"""The 6000 x 4000 photograph the side-by-side scripts time: the corpus landscape enlarged (or a rendered
fractal when the corpus is absent) with sensor-like grain, so files do not compress unrealistically well."""

import os

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PHOTO = os.path.join(ROOT, "..", "shared", "corpus", "exif-orientation", "Landscape_1.jpg")


def large_photo(size=(6000, 4000)):
    if os.path.exists(PHOTO):
        base = Image.open(PHOTO).convert("RGB").resize(size, Image.LANCZOS)
    else:
        base = Image.effect_mandelbrot(size, (-2.2, -1.2, 1.0, 1.2), 100).convert("RGB")
    noise = Image.effect_noise(size, 12).convert("RGB")
    return Image.blend(base, noise, 0.08)

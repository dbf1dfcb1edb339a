#!/usr/bin/python3
"""make_photo.py OUT [WIDTH HEIGHT]: renders a photo-like landscape (evening sky with clouds, layered
mountains in haze, a lake with their reflection, a meadow in front) and saves it; the extension picks the
format (.jpg at quality 92). The same seed gives the same picture, so benchmarks and the README's
screenshot can be made again anywhere."""
import sys

import numpy as np
from PIL import Image, ImageFilter


def fbm2(h, w, rng, octaves=6, base=4):
    """Fractal noise in 0..1 over an h x w grid: bilinearly enlarged random grids, halving in weight."""
    out = np.zeros((h, w), np.float32)
    amp, total = 1.0, 0.0
    for o in range(octaves):
        n = base * 2 ** o
        grid = rng.random((n + 1, int(n * w / h) + 2)).astype(np.float32)
        img = Image.fromarray(grid).resize((w, h), Image.BILINEAR)
        out += amp * np.asarray(img, np.float32)
        total += amp
        amp *= 0.5
    return out / total


def fbm1(n, rng, octaves=8, base=3):
    out = np.zeros(n, np.float32)
    amp, total = 1.0, 0.0
    x = np.linspace(0, 1, n, dtype=np.float32)
    for o in range(octaves):
        k = base * 2 ** o
        pts = rng.random(k + 1).astype(np.float32)
        out += amp * np.interp(x * k, np.arange(k + 1), pts)
        total += amp
        amp *= 0.55
    return out / total


def render(w, h, seed=7):
    rng = np.random.default_rng(seed)
    y = np.linspace(0, 1, h, dtype=np.float32)[:, None]
    x = np.linspace(0, 1, w, dtype=np.float32)[None, :]
    horizon = 0.58

    # Sky: deep blue overhead to warm orange at the horizon, a glow around a low sun.
    t = np.clip(y / horizon, 0, 1)
    top, low = np.array([38, 74, 140], np.float32), np.array([250, 176, 112], np.float32)
    sky = top * (1 - t[..., None] ** 1.6) + low * (t[..., None] ** 1.6)
    sx, sy = 0.72, horizon - 0.30
    d = np.sqrt(((x - sx) * w / h) ** 2 + (y - sy) ** 2)
    glow = np.exp(-d * 9)[..., None]
    sky = sky * (1 - 0.6 * glow) + np.array([255, 236, 190], np.float32) * 0.6 * glow
    sky = np.where((d < 0.025)[..., None], np.array([255, 250, 232], np.float32), sky)
    clouds = fbm2(h, w, rng, 7, 3)
    cl = np.clip((clouds - 0.52) * 3.5, 0, 1) * np.clip(1 - t * 1.1, 0, 1)[..., :1] ** 0.7
    lit = np.array([255, 214, 196], np.float32) * (1 - t[..., None]) + np.array([255, 160, 120], np.float32) * t[..., None]
    img = sky * (1 - cl[..., None] * 0.85) + lit * cl[..., None] * 0.85

    # Mountains: three ridges, farther ones paler (haze), each with fractal shading.
    ridges = [(0.40, 0.10, np.array([122, 110, 150], np.float32), 0.55),
              (0.47, 0.08, np.array([78, 78, 110], np.float32), 0.35),
              (0.535, 0.045, np.array([42, 56, 60], np.float32), 0.15)]
    for base_y, amp, colour, haze in ridges:
        line = base_y + amp * (fbm1(w, rng) - 0.5) * 2
        mask = (y > line[None, :]) & (y < horizon)
        tex = fbm2(h, w, rng, 6, 8)[..., None]
        shade = colour * (0.75 + 0.5 * tex)
        shade = shade * (1 - haze) + np.array([235, 180, 150], np.float32) * haze
        img = np.where(mask[..., None], shade, img)

    # Lake: the scene above mirrored, darkened, broken by horizontal ripples.
    rows = int(horizon * h)
    below = h - rows
    src = np.clip(2 * rows - np.arange(rows, h), 0, rows - 1)
    ripple = (fbm2(below, w, rng, 5, 2)[:, :] - 0.5) * 0.012 * w
    ripple = ripple[:, :1] * np.ones((1, w), np.float32) + np.sin(np.arange(below)[:, None] * 0.9) * 2
    xs = np.clip((np.arange(w)[None, :] + ripple).astype(np.int64), 0, w - 1)
    mirror = img[src[:, None], xs]
    depth = np.linspace(0, 1, below, dtype=np.float32)[:, None, None]
    water = mirror * (0.72 - 0.25 * depth) + np.array([20, 40, 60], np.float32) * (0.28 + 0.25 * depth)
    img[rows:] = water

    # Meadow along the bottom: a wavy edge, grass texture, light from the sun side.
    edge = 0.86 + 0.05 * (fbm1(w, rng, 6, 2) - 0.5) * 2
    grass = fbm2(h, w, rng, 7, 16)[..., None]
    blades = rng.random((h, w, 1)).astype(np.float32)
    g = np.array([58, 92, 34], np.float32) * (0.6 + 0.6 * grass) + 25 * (blades - 0.5)
    g = g * (0.85 + 0.3 * x[..., None])
    img = np.where((y > edge[None, :])[..., None], g, img)

    # Film grain and a slight vignette, as a camera would leave them.
    img += rng.normal(0, 3.0, img.shape).astype(np.float32)
    v = 1 - 0.25 * (((x - 0.5) * 2) ** 2 + ((y - 0.5) * 2) ** 2)[..., None] ** 1.5
    img *= v
    out = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB")
    return out.filter(ImageFilter.GaussianBlur(max(0.5, w / 4000)))


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit("usage: make_photo.py OUT [WIDTH HEIGHT]")
    w, h = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) == 4 else (1600, 1067)
    # Large pictures are rendered at 3000 pixels across and enlarged, with fresh grain: the scene's
    # arrays would need gigabytes at full size.
    if w > 3000:
        img = render(3000, max(1, h * 3000 // w)).resize((w, h), Image.LANCZOS)
        grain = np.random.default_rng(11).normal(0, 2.5, (h, w, 3)).astype(np.float32)
        img = Image.fromarray(np.clip(np.asarray(img, np.float32) + grain, 0, 255).astype(np.uint8), "RGB")
    else:
        img = render(w, h)
    kw = {"quality": 92} if sys.argv[1].lower().endswith((".jpg", ".jpeg")) else {}
    img.save(sys.argv[1], **kw)


if __name__ == "__main__":
    main()

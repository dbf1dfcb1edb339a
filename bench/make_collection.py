#!/usr/bin/python3
"""Makes the collection the batch benchmarks run on: COUNT photo-like files in FOLDER, the same files
for the same seed. About 86 % JPEGs of 2 to 24 megapixels (half of them with an EXIF thumbnail in
APP1, a third with an EXIF orientation of 3, 6 or 8, some with an Adobe RGB compatible profile, a few
progressive), 8 % PNGs of 2 to 5 megapixels and 6 % HEIC of 2 to 12 megapixels (heif-enc).

Usage: bench/make_collection.py FOLDER [--count 1000] [--seed 20] [--jobs 6]

FOLDER gets img0000.jpg ... and manifest.tsv (one line per file: name, format, stored width and
height, EXIF thumbnail, orientation, profile, progressive), written last: a folder whose manifest
names the same count and seed is taken as made and left alone. Needs Debian's /usr/bin/python3 with
PIL and numpy, and heif-enc (libheif-examples) for the HEIC files. The pictures are enlarged crops of
the corpus photographs (../shared/corpus/exif-orientation) or, without it, of rendered fractals,
with a coloured texture and sensor-like grain, so they compress as photographs do rather than as
flat colour. 1,000 files take 2.3 GB and, on 6 processes, two to three minutes to make.
"""

import argparse
import io
import multiprocessing
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "shared", "corpus", "exif-orientation")
WIDE_PROFILE = "/usr/share/color/icc/ghostscript/a98.icc"  # libgs-common
MANIFEST = "manifest.tsv"
VERSION = 1  # of the recipe: a change of it makes a new collection

# Camera sizes, 2 ... 24 megapixels.
SIZES = [(1728, 1152), (2048, 1536), (2592, 1944), (3264, 2448), (4000, 3000), (4608, 3456), (5184, 3456),
         (6000, 4000)]

_bases = []
_wide = b""


def _init_worker():
    global _bases, _wide
    if os.path.isdir(CORPUS):
        for name in sorted(os.listdir(CORPUS)):
            if name.endswith(".jpg"):
                _bases.append(Image.open(os.path.join(CORPUS, name)).convert("RGB"))
    if os.path.exists(WIDE_PROFILE):
        with open(WIDE_PROFILE, "rb") as f:
            _wide = f.read()


def picture(rng, w, h):
    """A w x h photo-like RGB picture."""
    if _bases:
        base = _bases[int(rng.integers(len(_bases)))]
        bw, bh = base.size
        # A crop of the target's aspect, at least half the photo across.
        scale = rng.uniform(0.5, 1.0)
        cw = min(bw, bh * w / h) * scale
        ch = cw * h / w
        x0 = rng.uniform(0, bw - cw)
        y0 = rng.uniform(0, bh - ch)
        img = base.resize((w, h), Image.BICUBIC, box=(x0, y0, x0 + cw, y0 + ch))
    else:
        cx, cy, r = rng.uniform(-1.5, 0.3), rng.uniform(-0.8, 0.8), rng.uniform(0.05, 1.0)
        img = Image.effect_mandelbrot((w, h), (cx - r, cy - r * h / w, cx + r, cy + r * h / w), 100).convert("RGB")
    # A coloured texture at a few dozen pixels, then grain at the pixel.
    tex = rng.integers(0, 256, (h // 24 + 1, w // 24 + 1, 3), dtype=np.uint8)
    img = Image.blend(img, Image.fromarray(tex).resize((w, h), Image.BICUBIC), 0.12)
    a = np.asarray(img, dtype=np.int16)
    a += rng.integers(-5, 6, (h, w, 1), dtype=np.int16)
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))


def exif_app1(orientation, thumbnail):
    """An APP1 segment with a little-endian TIFF: IFD0 with the orientation, and when a thumbnail is
    given, IFD1 naming it (compression 6, its offset and length) followed by its bytes."""
    entries0 = [struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)]
    ifd0_size = 2 + 12 * len(entries0) + 4
    ifd1_at = 8 + ifd0_size if thumbnail else 0
    tiff = b"II*\x00" + struct.pack("<I", 8)
    tiff += struct.pack("<H", len(entries0)) + b"".join(entries0) + struct.pack("<I", ifd1_at)
    if thumbnail:
        data_at = ifd1_at + 2 + 12 * 3 + 4
        tiff += struct.pack("<H", 3)
        tiff += struct.pack("<HHIHH", 0x0103, 3, 1, 6, 0)
        tiff += struct.pack("<HHII", 0x0201, 4, 1, data_at)
        tiff += struct.pack("<HHII", 0x0202, 4, 1, len(thumbnail))
        tiff += struct.pack("<I", 0) + thumbnail
    body = b"Exif\x00\x00" + tiff
    assert len(body) + 2 <= 0xFFFF
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def make(job):
    index, kind, seed, folder = job
    rng = np.random.default_rng([seed, index])
    fact = {"format": kind, "thumb": 0, "orientation": 1, "profile": 0, "progressive": 0}
    if kind == "jpg":
        w, h = SIZES[int(rng.integers(len(SIZES)))]
    elif kind == "png":
        w, h = SIZES[int(rng.integers(3))]
    else:
        w, h = SIZES[int(rng.integers(5))]
    if rng.random() < 0.25:
        w, h = h, w
    img = picture(rng, w, h)
    name = f"img{index:04d}.{kind}"
    path = os.path.join(folder, name)
    profile = _wide if _wide and rng.random() < 0.15 else b""
    fact["profile"] = int(bool(profile)) if kind != "heic" else 0  # heif-enc is given no profile
    if kind == "jpg":
        with_thumb = rng.random() < 0.5
        turned = rng.random() < 0.33
        fact["orientation"] = int(rng.choice([3, 6, 8])) if turned else 1
        fact["progressive"] = int(rng.random() < 0.05)
        quality = int(rng.integers(80, 96))
        out = io.BytesIO()
        img.save(out, "JPEG", quality=quality, progressive=bool(fact["progressive"]), icc_profile=profile or None)
        data = out.getvalue()
        thumbnail = b""
        if with_thumb:
            t = io.BytesIO()
            img.resize((160, 120) if w >= h else (120, 160), Image.BILINEAR, reducing_gap=2.0).save(t, "JPEG", quality=75)
            thumbnail = t.getvalue()
            fact["thumb"] = 1
        data = data[:2] + exif_app1(fact["orientation"], thumbnail) + data[2:]
        with open(path, "wb") as f:
            f.write(data)
    elif kind == "png":
        img.save(path, "PNG", compress_level=6, icc_profile=profile or None)
    else:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "in.png")
            img.save(src, "PNG", compress_level=1)
            subprocess.run(["heif-enc", "-q", "60", "-o", path, src], check=True, stdout=subprocess.DEVNULL)
    return "\t".join(str(v) for v in [name, kind, w, h, fact["thumb"], fact["orientation"], fact["profile"],
                                       fact["progressive"]])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=20)
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    a = ap.parse_args()
    header = f"# collection version={VERSION} seed={a.seed} count={a.count}"
    manifest = os.path.join(a.folder, MANIFEST)
    if os.path.exists(manifest):
        with open(manifest) as f:
            if f.readline().strip() == header:
                print(f"{a.folder}: already made ({a.count} files, seed {a.seed})")
                return 0
    if not shutil.which("heif-enc"):
        sys.exit("heif-enc is not installed (libheif-examples)")
    os.makedirs(a.folder, exist_ok=True)
    for old in os.listdir(a.folder):
        if old.startswith("img") or old == MANIFEST:
            os.remove(os.path.join(a.folder, old))
    # The kinds in exact shares, in a seeded order.
    heic, png = round(a.count * 0.06), round(a.count * 0.08)
    kinds = ["heic"] * heic + ["png"] * png + ["jpg"] * (a.count - heic - png)
    np.random.default_rng(a.seed).shuffle(kinds)
    jobs = [(i, k, a.seed, a.folder) for i, k in enumerate(kinds)]
    start = time.monotonic()
    with multiprocessing.Pool(a.jobs, initializer=_init_worker) as pool:
        lines = []
        for n, line in enumerate(pool.imap(make, jobs, chunksize=2), 1):
            lines.append(line)
            if n % 50 == 0 or n == a.count:
                print(f"\r{n} of {a.count} files, {time.monotonic() - start:.0f} s", end="", file=sys.stderr, flush=True)
        print(file=sys.stderr)
    with open(manifest + ".part", "w") as f:
        f.write(header + "\nname\tformat\twidth\theight\texif_thumbnail\torientation\tprofile\tprogressive\n")
        f.write("\n".join(lines) + "\n")
    os.replace(manifest + ".part", manifest)
    size = sum(os.path.getsize(os.path.join(a.folder, n)) for n in os.listdir(a.folder))
    print(f"{a.folder}: {a.count} files, {size / 1e9:.2f} GB, {time.monotonic() - start:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

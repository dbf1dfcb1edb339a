#!/usr/bin/env python3
"""The system-scaler filters side by side with Pillow and OpenCV, and the accuracy of the
high-quality cubic.

Timings: ours from build/bench/scaler_bench (ResampleWithSystemScaler from a 6000 x 4000 px24RGB
source into an allocated target, copy-back included), the peers timed in this process around
their resize call on a 6000 x 4000 RGB array, at 1 and 4 threads (Debian's Pillow is
single-threaded whatever the count). Ratios are ours / peer: below 1 means we are faster.

  rfWICNearestNeighbor  Pillow NEAREST   OpenCV INTER_NEAREST
  rfWICLinear           Pillow BILINEAR  OpenCV INTER_LINEAR
  rfWICCubic            Pillow BICUBIC   OpenCV INTER_CUBIC
  rfWICFant             Pillow BOX       OpenCV INTER_AREA
  rfWICCubicHQ          Pillow BICUBIC   OpenCV INTER_CUBIC

Pillow's filters widen with the reduction (antialiased); OpenCV's LINEAR and CUBIC, like our
rfWICLinear and rfWICCubic, read a fixed 2 or 4 taps per axis. Pillow runs with reducing_gap
off (a true kernel, no shrink-first step).

Accuracy: rfWICCubicHQ and Pillow's BICUBIC (the same Catmull-Rom kernel, a = -0.5, stretched by
the reduction, centres at (i + 0.5) * scale, taps outside the image dropped and the rest
renormalised) against that kernel evaluated exactly in float64, as PSNR in dB (higher is better).

  bench/scaler_compare.py [--bench build/bench/scaler_bench] [--cli build/cli/pixmora-cli]
                          [--repeat 7] [--min-time 0.5]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import ensure_peers, median_ms  # noqa: E402

FILTERS = {14: "rfWICNearestNeighbor", 15: "rfWICLinear", 16: "rfWICCubic", 17: "rfWICFant", 18: "rfWICCubicHQ"}


def find_program(root, sub, name):
    for build in ["build"] + sorted(d for d in os.listdir(root) if d.startswith("build")):
        p = os.path.join(root, build, sub, name)
        if os.access(p, os.X_OK):
            return p
    sys.exit(f"scaler_compare.py: {name} not found; build the project or pass its path")


def ours(bench, min_time):
    r = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_min_time={min_time}"], capture_output=True,
                       text=True)
    if r.returncode != 0:
        sys.exit(f"scaler_compare.py: {bench} failed: {r.stderr.strip()}")
    times = {}
    for b in json.loads(r.stdout)["benchmarks"]:
        f, w, h, t = (int(v) for v in b["name"].split("/")[1:5])
        times[(f, w, h, t)] = b["real_time"]  # ms
    return times


def photo(np, w, h):
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([(x // 7 + y // 5) % 256, (x * 3 + y) // 23 % 256, (x + 2 * y) // 17 % 256], -1).astype(np.float64)
    rgb += 60 * np.sin(x / 37.0)[..., None] * np.cos(y / 53.0)[..., None]
    return np.clip(rgb + rng.integers(0, 24, rgb.shape), 0, 255).astype(np.uint8)


def cubic_weights(np, src, dst):
    """Rows: outputs; columns: source pixels; the exact antialiased Catmull-Rom weights."""
    scale = max(1.0, src / dst)
    c = (np.arange(dst) + 0.5) * src / dst
    x = (np.arange(src)[None, :] + 0.5 - c[:, None]) / scale
    a, ax = -0.5, np.abs(x)
    k = np.where(ax < 1, ((a + 2) * ax - (a + 3)) * ax * ax + 1,
                 np.where(ax < 2, ((a * ax - 5 * a) * ax + 8 * a) * ax - 4 * a, 0.0))
    return k / k.sum(axis=1, keepdims=True)


def read_pam(np, path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + 7
    fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    w, h, d = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    return np.frombuffer(data[end:], np.uint8).reshape(h, w, d)


def psnr(np, a, ref):
    mse = np.mean((a.astype(np.float64) - ref) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--bench")
    ap.add_argument("--cli")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--min-time", default="0.5")
    a = ap.parse_args()
    ensure_peers()
    import cv2
    import numpy as np
    from PIL import Image

    bench = a.bench or find_program(root, "bench", "scaler_bench")
    cli = a.cli or find_program(root, "cli", "pixmora-cli")
    P = Image.Resampling
    peers = {14: (P.NEAREST, "NEAREST", cv2.INTER_NEAREST, "INTER_NEAREST"),
             15: (P.BILINEAR, "BILINEAR", cv2.INTER_LINEAR, "INTER_LINEAR"),
             16: (P.BICUBIC, "BICUBIC", cv2.INTER_CUBIC, "INTER_CUBIC"),
             17: (P.BOX, "BOX", cv2.INTER_AREA, "INTER_AREA"),
             18: (P.BICUBIC, "BICUBIC", cv2.INTER_CUBIC, "INTER_CUBIC")}

    print("timing ours ...", file=sys.stderr, flush=True)
    times = ours(bench, a.min_time)
    arr = photo(np, 6000, 4000)
    img = Image.fromarray(arr)
    pil_ms = {}
    rows = []
    for (f, w, h, t), mine in sorted(times.items(), key=lambda kv: (kv[0][1] < 1000, kv[0][0], kv[0][3])):
        pil_f, pil_n, cv_f, cv_n = peers[f]
        if (pil_n, w, h) not in pil_ms:
            pil_ms[(pil_n, w, h)] = median_ms(lambda: img.resize((w, h), pil_f, reducing_gap=None), a.repeat)
        cv2.setNumThreads(t)
        ocv = median_ms(lambda: cv2.resize(arr, (w, h), interpolation=cv_f), a.repeat)
        rows.append((f"{FILTERS[f]} 6000x4000->{w}x{h}", t, mine, (pil_n, pil_ms[(pil_n, w, h)]), (cv_n, ocv)))
        print(f"  {rows[-1][0]} T={t}", file=sys.stderr, flush=True)

    head = f"{'case':40} {'T':>2} {'ours ms':>8}  {'Pillow':>24}  {'OpenCV':>28}"
    print(head)
    print("-" * len(head))
    for name, t, mine, *peer in rows:
        cells = [f"{n} {ms:.3f} x{mine / ms:.2f}".rjust(width) for (n, ms), width in zip(peer, (24, 28))]
        print(f"{name:40} {t:>2} {mine:8.3f}  " + "  ".join(cells))
    print("\nPeer cells: filter, median ms, ratio ours/peer (below 1: ours is faster).")

    print("\nAccuracy against the exact float64 antialiased Catmull-Rom (PSNR, dB):")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "photo.ppm")
        Image.fromarray(arr).save(src)
        for w, h in ((1500, 1000), (100, 67)):
            wx, wy = cubic_weights(np, 6000, w), cubic_weights(np, 4000, h)
            ref = np.clip(np.stack([wy @ arr[:, :, c].astype(np.float64) @ wx.T for c in range(3)], -1), 0, 255)
            out = os.path.join(tmp, "hq.pam")
            subprocess.check_call([cli, "resample", src, out, "--size", f"{w}x{h}", "--filter", "rfWICCubicHQ"])
            mine = read_pam(np, out)
            theirs = np.asarray(img.resize((w, h), P.BICUBIC, reducing_gap=None))
            print(f"  6000x4000->{w}x{h}: rfWICCubicHQ {psnr(np, mine, ref):.2f}   "
                  f"Pillow BICUBIC {psnr(np, theirs, ref):.2f}")


if __name__ == "__main__":
    main()

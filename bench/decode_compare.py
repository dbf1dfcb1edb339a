#!/usr/bin/env python3
"""Loading speed side by side: pixmora's decoders against Pillow and libvips on the same files.

Writes photo-like 6000 x 4000 test files (JPEG, PNG, TIFF with LZW, lossy WebP) with Pillow,
then times in one run:
  - the 1/8 JPEG load for a 100 x 100 box: pixmora and TurboJPEG's own 1/8 decode, both in process
    (bench decode_bench), Pillow's draft() load, libvips' shrink-on-load;
  - full-size loads of each file: pixmora (decode_bench), Pillow (Image.open().load()), libvips
    (`vips avg`, one thread; its process start-up, measured on a 1 x 1 file, is subtracted).
Medians of several runs; ratios are ours / peer (below 1: pixmora is faster). Also the peak
memory of the 1/8 load. Runs under Debian's /usr/bin/python3, where python3-pil lives.

  bench/decode_compare.py [--bench build/bench/decode_bench] [--repeat 5]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv) if sys.executable != "/usr/bin/python3" else sys.exit(
        "python3-pil is missing")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
from bench_photo import large_photo  # noqa: E402  (after the interpreter check above)


def make_files(d):
    img = large_photo()
    files = {
        "jpeg": ("large.jpg", dict(quality=90)),
        "png": ("large.png", dict(compress_level=6)),
        "tiff": ("large.tif", dict(compression="tiff_lzw")),
        "webp": ("large.webp", dict(quality=80)),
    }
    out = {}
    for fmt, (name, opts) in files.items():
        path = os.path.join(d, name)
        img.save(path, **opts)
        out[fmt] = path
    Image.new("RGB", (1, 1)).save(os.path.join(d, "tiny.png"))
    return out


def median_time(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1000


def pillow_full(path):
    with Image.open(path) as im:
        im.load()


def pillow_eighth(path):
    with Image.open(path) as im:
        im.draft("RGB", (im.width // 8, im.height // 8))
        im.load()


def vips(arg, env):
    subprocess.run(["vips", "avg", arg], check=True, stdout=subprocess.DEVNULL, env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "decode_bench"))
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    env = dict(os.environ, VIPS_CONCURRENCY="1")
    with tempfile.TemporaryDirectory(prefix="pixmora-decode-") as d:
        files = make_files(d)
        res = subprocess.run([args.bench, "--files", d, "--benchmark_format=json",
                              "--benchmark_repetitions=%d" % args.repeat, "--benchmark_report_aggregates_only=true"],
                             check=True, capture_output=True, text=True)
        ours = {b["run_name"]: b["real_time"] for b in json.loads(res.stdout)["benchmarks"]
                if b.get("aggregate_name") == "median"}
        startup = median_time(lambda: vips(os.path.join(d, "tiny.png"), env), args.repeat)
        rows = []
        jpg = files["jpeg"]
        rows.append(("JPEG 1/8 (100x100 box)", ours["JpegEighth/pixmora"], ours["JpegEighth/turbojpeg"],
                     median_time(lambda: pillow_eighth(jpg), args.repeat),
                     median_time(lambda: vips(jpg + "[shrink=8]", env), args.repeat) - startup))
        for fmt in ("jpeg", "png", "tiff", "webp"):
            p = files[fmt]
            rows.append(("%s full size" % fmt.upper(), ours["Full/" + fmt], None,
                         median_time(lambda: pillow_full(p), args.repeat),
                         median_time(lambda: vips(p, env), args.repeat) - startup))
        peak = subprocess.run([args.bench, "--peak", jpg], check=True, capture_output=True, text=True).stdout.strip()
    print("6000 x 4000, medians in ms; ratio = pixmora / peer (libvips: one thread, start-up subtracted)")
    print("%-24s %9s %10s %9s %9s %8s %8s %8s" % ("load", "pixmora", "turbojpeg", "Pillow", "libvips",
                                                  "/turbo", "/Pillow", "/vips"))
    for name, o, t, p, v in rows:
        print("%-24s %9.1f %10s %9.1f %9.1f %8s %8.2f %8.2f" % (
            name, o, "%.1f" % t if t else "-", p, v, "%.3f" % (o / t) if t else "-", o / p, o / v))
    print("1/8 load:", peak)


if __name__ == "__main__":
    main()

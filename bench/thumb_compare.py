#!/usr/bin/env python3
"""Thumbnail speed side by side, on one photo-like 6000 x 4000 JPEG (written here with Pillow).

Whole process, paired runs A B A B ... (medians of --repeat pairs):
  - method 4 (`pixmora-cli thumb IN OUT.png --method 4`) against `djpeg -scale 1/8` of the file;
  - methods 1, 3 and 5 and `compare` against `vipsthumbnail -s 100x100` and a Python process running
    Pillow's thumbnail((100, 100)) (its interpreter start-up, measured on an empty script, is
    subtracted).
Ratios are ours / peer (below 1: pixmora is faster). In process: thumb_bench times method 4 against
TurboJPEG's own 1/8 decode of the same file. Also the peak resident memory of a method-4 process
against the size of the 1/8 decode. Runs under Debian's /usr/bin/python3, where python3-pil lives.

  bench/thumb_compare.py [--cli build-bench/cli/pixmora-cli] [--bench build-bench/bench/thumb_bench] [--repeat 7]
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image
except ImportError:
    if sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("python3-pil is missing")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
from bench_photo import large_photo  # noqa: E402  (after the interpreter check above)


def make_jpeg(path):
    large_photo().save(path, quality=90)


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return (time.perf_counter() - t) * 1000


def paired(a, b, repeat):
    """Runs a and b alternately; medians in ms."""
    ta, tb = [], []
    for _ in range(repeat):
        ta.append(a())
        tb.append(b())
    return statistics.median(ta), statistics.median(tb)


def peak_mib(cmd):
    """Peak resident memory of one run of cmd (a fresh child, so the maximum is its own)."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr.strip().splitlines()[-1]
    return int(out) / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(ROOT, "build-bench", "cli", "pixmora-cli"))
    ap.add_argument("--bench", default=os.path.join(ROOT, "build-bench", "bench", "thumb_bench"))
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "photo.jpg")
        make_jpeg(src)
        out = os.path.join(d, "out.png")
        cli = lambda *a: (lambda: timed([args.cli, *a]))
        devnull = open(os.devnull, "wb")
        djpeg = lambda: timed(["djpeg", "-scale", "1/8", "-outfile", os.path.join(d, "d.ppm"), src])
        vips = lambda: timed(["vipsthumbnail", src, "-s", "100x100", "-o", os.path.join(d, "v.png")])
        script = os.path.join(d, "pil.py")
        with open(script, "w") as f:
            f.write("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                    "im.thumbnail((100, 100))\nim.save(sys.argv[2])\n")
        empty = os.path.join(d, "empty.py")
        with open(empty, "w") as f:
            f.write("from PIL import Image\n")
        start = statistics.median(timed([sys.executable, empty]) for _ in range(args.repeat))
        pil = lambda: timed([sys.executable, script, src, os.path.join(d, "p.png")]) - start

        rows = []
        m4, dj = paired(cli("thumb", src, out, "--method", "4"), djpeg, args.repeat)
        rows.append(("method 4, whole process", m4, "djpeg -scale 1/8", dj))
        for name, run in [("method 1", cli("thumb", src, out, "--method", "1")),
                          ("method 3", cli("thumb", src, out, "--method", "3")),
                          ("method 5", cli("thumb", src, out, "--method", "5")),
                          ("compare", cli("compare", src, out))]:
            ours, v = paired(run, vips, args.repeat)
            ours2, p = paired(run, pil, args.repeat)
            rows.append((name, statistics.median([ours, ours2]), "vipsthumbnail", v))
            rows.append((name, statistics.median([ours, ours2]), "Pillow thumbnail()", p))

        print(f"{'pixmora':28} {'ms':>8}   {'peer':22} {'ms':>8}   ratio")
        for a, ta, b, tb in rows:
            print(f"{a:28} {ta:8.1f}   {b:22} {tb:8.1f}   {ta / tb:5.2f}x")

        peak = peak_mib([args.cli, "thumb", src, out, "--method", "4"])
        eighth = 750 * 500 * 3 / 1048576
        print(f"\nmethod 4 peak resident memory {peak:.1f} MiB (the 1/8 decode holds {eighth:.1f} MiB; "
              f"goal: at most {eighth + 8:.1f} MiB plus the program itself)")
        base = peak_mib([args.cli, "--help"])
        print(f"the program alone (pixmora-cli --help): {base:.1f} MiB; method 4 adds {peak - base:.1f} MiB")

        if os.path.exists(args.bench):
            print("\nin process (thumb_bench):")
            res = subprocess.run([args.bench, "--file", src, "--benchmark_format=json",
                                  "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                                 check=True, capture_output=True, text=True)
            med = {b["run_name"]: b["real_time"] for b in json.loads(res.stdout)["benchmarks"]
                   if b.get("aggregate_name") == "median"}
            for name, t in med.items():
                print(f"  {name:36} {t:8.2f} ms")
            ours, turbo = med.get("Method4/LoadFromFileAsThumbnail"), med.get("Method4/TurboJPEG_eighth")
            if ours and turbo:
                print(f"  method 4 / TurboJPEG 1/8 decode: {ours / turbo:.2f}x")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Side-by-side timings: pixmora's resamplers against Pillow, OpenCV and libvips.

Every peer gets the same input, the same target size and the same thread count (1 and 4) in
the same run. Ours runs through `pixmora-cli resample --repeat N`, which times the resample
alone; Pillow and OpenCV are timed in this process around the resize call; libvips reports its
own pipeline time (`--vips-progress`, "done in ..."), which leaves out process start-up.

Peers are installed with apt-get when missing (root, or through sudo). Debian's Pillow is
single-threaded whatever the thread count. Ratios are ours / peer: below 1 means we are faster.

  bench/compare.py [--cli build/cli/pixmora-cli] [--repeat 5] [--threads 1,4] [--quick]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DEBIAN_PYTHON = "/usr/bin/python3"
PEER_PACKAGES = ["python3-pil", "python3-opencv", "python3-numpy", "libvips-tools"]


def have_peers():
    try:
        import cv2  # noqa: F401
        import numpy  # noqa: F401
        import PIL  # noqa: F401
    except ImportError:
        return False
    return shutil.which("vips") is not None


def install_peers():
    cmd = ["apt-get", "install", "-y", "-q"] + PEER_PACKAGES
    if os.geteuid() != 0:
        if not shutil.which("sudo"):
            sys.exit("compare.py: the peers are missing and neither root nor sudo is at hand: " + " ".join(PEER_PACKAGES))
        cmd = ["sudo"] + cmd
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if subprocess.call(cmd, env=env) != 0:
        subprocess.check_call(cmd[:-len(PEER_PACKAGES) - 3] + ["apt-get", "update", "-q"], env=env)
        subprocess.check_call(cmd, env=env)


def ensure_peers():
    if have_peers():
        return
    # Debian's packages live with Debian's interpreter; another python3 may be first on PATH.
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON):
        if subprocess.call([DEBIAN_PYTHON, "-c", "import PIL, cv2, numpy"], stderr=subprocess.DEVNULL) == 0 \
                and shutil.which("vips"):
            os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    install_peers()
    if not have_peers() and os.path.exists(DEBIAN_PYTHON) and sys.executable != DEBIAN_PYTHON:
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    if not have_peers():
        sys.exit("compare.py: the peers could not be installed")


def find_cli(root):
    for build in ["build", "build-h5"] + sorted(d for d in os.listdir(root) if d.startswith("build")):
        p = os.path.join(root, build, "cli", "pixmora-cli")
        if os.access(p, os.X_OK):
            return p
    sys.exit("compare.py: pixmora-cli not found; build it (./test.sh or cmake --build build) or pass --cli")


def make_inputs(tmp, quick):
    import numpy as np
    from PIL import Image

    w, h = (1500, 1000) if quick else (6000, 4000)
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:h, 0:w]
    # Photo-like: gradients, stripes and noise, so no path meets flat data.
    rgb = np.stack([(x // 7 + y // 5) % 256, (x * 3 + y) // 23 % 256, (x + 2 * y) // 17 % 256], -1)
    rgb = np.clip(rgb + rng.integers(0, 24, rgb.shape), 0, 255).astype(np.uint8)
    gy, gx = np.mgrid[0:1000, 0:1000]
    gray = np.clip((gx // 3 + gy // 5) % 256 + rng.integers(0, 24, gx.shape), 0, 255).astype(np.uint8)
    files = {}
    for name, arr in (("rgb", rgb), ("gray", gray)):
        base = os.path.join(tmp, name)
        Image.fromarray(arr).save(base + (".ppm" if arr.ndim == 3 else ".pgm"))
        files[name] = (base + (".ppm" if arr.ndim == 3 else ".pgm"), base + ".v", arr)
        subprocess.check_call(["vips", "copy", files[name][0], base + ".v"])
    return files


def median_ms(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def time_ours(cli, src, out, w, h, flt, threads, repeat):
    cmd = [cli, "--set", f"ImageProcMaxThreads={threads}", "resample", src, out, "--size", f"{w}x{h}",
           "--filter", flt, "--repeat", str(repeat)]
    r = subprocess.run(cmd, capture_output=True, text=True)
    m = re.search(r"time_ms\s+([0-9.]+)", r.stderr)
    if r.returncode != 0 or not m:
        sys.exit(f"compare.py: {' '.join(cmd)} failed: {r.stderr.strip()}")
    return float(m.group(1))


def time_vips(args, threads, repeat):
    env = dict(os.environ, VIPS_CONCURRENCY=str(threads))
    times = []
    for _ in range(repeat):
        r = subprocess.run(["vips"] + args + ["--vips-progress"], capture_output=True, text=True, env=env)
        m = re.search(r"done in ([0-9.]+)s", r.stdout + r.stderr)
        if r.returncode != 0 or not m:
            return None
        times.append(float(m.group(1)) * 1000)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--cli")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--threads", default="1,4")
    ap.add_argument("--quick", action="store_true", help="a 1500 x 1000 source instead of 6000 x 4000")
    ap.add_argument("--filters", help="comma-separated subset of the compared filters (default: all)")
    a = ap.parse_args()
    ensure_peers()
    import cv2
    from PIL import Image

    cli = a.cli or find_cli(root)
    P, CV = Image.Resampling, cv2
    # Our filter -> the nearest filter of each peer.
    peers = {
        "rfLanczos3": (P.LANCZOS, "LANCZOS", CV.INTER_LANCZOS4, "INTER_LANCZOS4", ["resize", "lanczos3"]),
        "rfTriangle": (P.BILINEAR, "BILINEAR", CV.INTER_LINEAR, "INTER_LINEAR", ["resize", "linear"]),
        "rfMitchell": (P.BICUBIC, "BICUBIC", CV.INTER_CUBIC, "INTER_CUBIC", ["resize", "mitchell"]),
        "rfFastLinear": (P.BOX, "BOX", CV.INTER_AREA, "INTER_AREA", ["shrink"]),
        "rfBilinear": (P.BILINEAR, "BILINEAR", CV.INTER_LINEAR, "INTER_LINEAR", ["resize", "linear"]),
        "rfBicubic": (P.BICUBIC, "BICUBIC", CV.INTER_CUBIC, "INTER_CUBIC", ["resize", "cubic"]),
    }
    with tempfile.TemporaryDirectory() as tmp:
        files = make_inputs(tmp, a.quick)
        sw, sh = files["rgb"][2].shape[1], files["rgb"][2].shape[0]
        small = (100, 67) if not a.quick else (25, 17)
        cases = []
        wanted = a.filters.split(",") if a.filters else list(peers)
        for flt in ("rfLanczos3", "rfTriangle", "rfMitchell", "rfFastLinear", "rfBilinear", "rfBicubic"):
            if flt in wanted:
                for w, h in ((sw // 4, sh // 4), small):
                    cases.append(("rgb", w, h, flt))
        for flt in ("rfLanczos3", "rfTriangle"):
            if flt in wanted:
                cases.append(("gray", 250, 250, flt))

        rows = []
        for threads in [int(t) for t in a.threads.split(",")]:
            cv2.setNumThreads(threads)
            for kind, w, h, flt in cases:
                src, vsrc, arr = files[kind]
                iw, ih = arr.shape[1], arr.shape[0]
                pil_f, pil_n, cv_f, cv_n, vips_op = peers[flt]
                ours = time_ours(cli, src, os.path.join(tmp, "out.pam"), w, h, flt, threads, a.repeat)
                img = Image.open(src)
                img.load()
                pil = median_ms(lambda: img.resize((w, h), pil_f, reducing_gap=None), a.repeat)
                cvi = cv2.imread(src, cv2.IMREAD_UNCHANGED)
                ocv = median_ms(lambda: cv2.resize(cvi, (w, h), interpolation=cv_f), a.repeat)
                vout = os.path.join(tmp, "out.v")
                if vips_op[0] == "resize":
                    vargs = ["resize", vsrc, vout, repr(w / iw), "--vscale", repr(h / ih), "--kernel", vips_op[1],
                             "--gap", "0"]
                    vname = f"resize {vips_op[1]}"
                else:
                    vargs = ["shrink", vsrc, vout, repr(iw / w), repr(ih / h)]
                    vname = "shrink"
                vip = time_vips(vargs, threads, a.repeat)
                rows.append((f"{kind} {iw}x{ih}->{w}x{h} {flt}", threads, ours, (pil_n, pil), (cv_n, ocv),
                             (vname, vip)))
                print(f"  {rows[-1][0]} T={threads}: ours {ours:.1f} ms", file=sys.stderr, flush=True)

    head = f"{'case':44} {'T':>2} {'ours ms':>9}  {'Pillow':>22}  {'OpenCV':>28}  {'libvips':>30}"
    print(head)
    print("-" * len(head))
    for name, t, ours, *peer in rows:
        cells = []
        for (pname, ms), width in zip(peer, (22, 28, 30)):
            cells.append(f"{pname} n/a".rjust(width) if ms is None else
                         f"{pname} {ms:.1f} x{ours / ms:.2f}".rjust(width))
        print(f"{name:44} {t:>2} {ours:9.1f}  " + "  ".join(cells))
    print("\nPeer cells: filter, median ms, ratio ours/peer (below 1: ours is faster).")


if __name__ == "__main__":
    main()

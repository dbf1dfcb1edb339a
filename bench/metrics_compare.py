#!/usr/bin/env python3
"""The figures of `pixmora-cli compare --metrics` checked by other tools on the same pairs.

For each case, compare --metrics --results DIR writes area-N.pam and reference-N.pam (the very samples
each result's figures compare). Their PSNR is measured again with ImageMagick's `compare -metric PSNR`,
and their PSNR and SSIM with a numpy implementation written here (11 x 11 Gaussian window, sigma 1.5,
K1 0.01, K2 0.03, L 255, whole windows only, per channel, the three means averaged; a smaller area takes
the widest odd window that fits). Every figure must agree within 0.01 dB and 0.0001. Runs under Debian's
/usr/bin/python3, where python3-numpy and python3-pil live.

  bench/metrics_compare.py [--cli build/cli/pixmora-cli]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    if sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("python3-numpy is missing")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def read_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = {}
    for line in data[:end].decode("ascii").splitlines()[1:]:
        if line and not line.startswith("#"):
            key, _, value = line.partition(" ")
            fields[key] = value
    w, h, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    assert fields["MAXVAL"] == "255" and depth == 3, path
    return np.frombuffer(data[end:end + w * h * depth], np.uint8).reshape(h, w, depth).astype(np.float64)


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return math.inf if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def ssim_plane(x, y):
    r = min(5, (min(x.shape) - 1) // 2)
    k = np.arange(-r, r + 1, dtype=np.float64)
    g = np.exp(-(k ** 2) / (2 * 1.5 ** 2))
    g /= g.sum()
    win = np.outer(g, g)

    def mean(p):
        v = np.lib.stride_tricks.sliding_window_view(p, win.shape)
        return np.einsum("ijkl,kl->ij", v, win)

    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mx, my = mean(x), mean(y)
    vx, vy, cxy = mean(x * x) - mx ** 2, mean(y * y) - my ** 2, mean(x * y) - mx * my
    s = ((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx ** 2 + my ** 2 + c1) * (vx + vy + c2))
    return s.mean()


def ssim(a, b):
    return sum(ssim_plane(a[:, :, c], b[:, :, c]) for c in range(3)) / 3


def magick_psnr(a, b):
    out = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True, text=True)
    text = out.stderr.strip().split()[0]
    return math.inf if text == "inf" else float(text)


CASES = [
    ("photo 640x427", "small.png", 640, 427, []),
    ("photo 640x427, frame and soft shadow", "small.png", 640, 427,
     ["--filter", "rfLanczos3", "--border", "--shadow"]),
    ("photo 1200x800, hard shadow, rfBicubic", "mid.png", 1200, 800,
     ["--filter", "rfBicubic", "--shadow", "--blur-radius", "0", "--shadow-offset", "6"]),
    ("photo 300x1000, frame, rfMitchell", "tall.png", 300, 1000, ["--filter", "rfMitchell", "--border"]),
    ("photo 80x60 (smaller than the box), frame and hard shadow", "tiny.png", 80, 60,
     ["--border", "--shadow", "--blur-radius", "0"]),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "cli", "pixmora-cli"))
    args = ap.parse_args()
    worst_db = worst_ssim = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        for title, name, w, h, options in CASES:
            src = os.path.join(tmp, name)
            if not os.path.exists(src):
                subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "make_photo.py"), src, str(w), str(h)],
                               check=True)
            res = os.path.join(tmp, "res-" + str(len(os.listdir(tmp))))
            out = subprocess.run([args.cli, "compare", src, os.path.join(tmp, "grid.png"), "--metrics", "--results",
                                  res] + options, capture_output=True, text=True, check=True)
            print(title)
            print("  method  cli psnr   magick     numpy      cli ssim   numpy")
            for line in out.stdout.splitlines():
                m = json.loads(line)
                n = m["method"]
                a = os.path.join(res, "area-%d.pam" % n)
                b = os.path.join(res, "reference-%d.pam" % n)
                ours = math.inf if m["psnr"] == "inf" else m["psnr"]
                im, npp = magick_psnr(a, b), psnr(read_pam(a), read_pam(b))
                nps = ssim(read_pam(a), read_pam(b))
                for other in (im, npp):
                    if math.isinf(ours) or math.isinf(other):
                        assert ours == other, (title, n, ours, other)
                    else:
                        worst_db = max(worst_db, abs(ours - other))
                worst_ssim = max(worst_ssim, abs(m["ssim"] - nps))
                print("  %d       %-10s %-10s %-10s %.6f   %.6f" % (n, "%.4f" % ours, "%.4f" % im, "%.4f" % npp,
                                                                    m["ssim"], nps))
    print("largest difference: %.5f dB, %.7f SSIM" % (worst_db, worst_ssim))
    if worst_db > 0.01 or worst_ssim > 0.0001:
        sys.exit("figures disagree")


if __name__ == "__main__":
    main()

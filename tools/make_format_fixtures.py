#!/usr/bin/python3
"""Writes the small fixture files of the readers of raw, HEIF/AVIF, JPEG 2000, icons, Targa, PCX/DCX,
WBMP, PSD, SVG and PDF into io/fuzz/<format>/ (the unit tests read them; the fuzz targets start from
them). Run from the project root with Debian's python3-pil, heif-enc and avifenc installed.

Every picture is the same 64 x 48 gradient, pixel (x, y) = (4x, 5y, 128), unless a name says
otherwise, so that the tests can check any pixel.
"""
import io
import os
import struct
import subprocess
import tempfile

from PIL import Image

W, H = 64, 48


def gradient(w=W, h=H, alpha=False):
    im = Image.new("RGBA" if alpha else "RGB", (w, h))
    for y in range(h):
        for x in range(w):
            im.putpixel((x, y), (x * 4 % 256, y * 5 % 256, 128) + ((x * 255 // (w - 1),) if alpha else ()))
    return im


def out(fmt, name, data):
    os.makedirs(f"io/fuzz/{fmt}", exist_ok=True)
    with open(f"io/fuzz/{fmt}/{name}", "wb") as f:
        f.write(data)


def saved(im, **kw):
    b = io.BytesIO()
    im.save(b, **kw)
    return b.getvalue()


def packbits(row):
    # Literal runs of at most 128 bytes and repeats of at most 128.
    outb, i = bytearray(), 0
    while i < len(row):
        j = i
        while j + 1 < len(row) and row[j + 1] == row[i] and j - i < 127:
            j += 1
        if j > i:
            outb += bytes([257 - (j - i + 1), row[i]])
            i = j + 1
            continue
        j = i
        while j < len(row) and j - i < 128 and not (j + 1 < len(row) and row[j + 1] == row[j]):
            j += 1
        outb += bytes([j - i - 1]) + bytes(row[i:j])
        i = j
    return bytes(outb)


def psd(channels, depth, mode, rle, palette=b"", big=False):
    """channels: list of planes (lists of rows of sample values)."""
    h, w = len(channels[0]), len(channels[0][0]) if depth != 1 else None
    width = W if depth == 1 else len(channels[0][0])
    head = b"8BPS" + struct.pack(">H", 2 if big else 1) + b"\0" * 6
    head += struct.pack(">HIIHH", len(channels), h, width, depth, mode)
    head += struct.pack(">I", len(palette)) + palette
    head += struct.pack(">I", 0)  # image resources
    head += struct.pack(">Q" if big else ">I", 0)  # layers and masks

    def rowbytes(row):
        if depth == 1:
            return bytes(row)
        return b"".join(struct.pack(">H" if depth == 16 else "B", v) for v in row)

    rows = [rowbytes(r) for c in channels for r in c]
    if not rle:
        return head + struct.pack(">H", 0) + b"".join(rows)
    packed = [packbits(r) for r in rows]
    counts = b"".join(struct.pack(">I" if big else ">H", len(p)) for p in packed)
    return head + struct.pack(">H", 1) + counts + b"".join(packed)


def plane(f):
    return [[f(x, y) for x in range(W)] for y in range(H)]


def tiff_entry(tag, typ, count, value, le=True):
    return struct.pack("<HHI" if le else ">HHI", tag, typ, count) + value


def gradient_cfa():
    """The gradient as an RGGB mosaic of 16-bit little-endian samples (14 bits used)."""
    raw = bytearray()
    for y in range(H):
        for x in range(W):
            r, g, b = x * 4 % 256, y * 5 % 256, 128
            v = (r, g)[x % 2] if y % 2 == 0 else (g, b)[x % 2]
            raw += struct.pack("<H", v * 64)
    return bytes(raw)


def dng(raw, rw, rh, preview_jpeg, thumb_jpeg):
    """A little-endian DNG: IFD 0 the preview (JPEG), its next IFD the small EXIF-place thumbnail, the
    raw CFA image (rw x rh, RGGB, 16 bits) in a sub-IFD. Orientation 6 (turn right)."""
    blobs = []  # (placeholder, data)
    data = bytearray(b"II*\0\0\0\0\0")

    def ifd(entries, next_ifd=0):
        # entries: (tag, type, count, bytes value or payload)
        entries = sorted(entries)
        start = len(data)
        size = 2 + 12 * len(entries) + 4
        payload_at = start + size
        body, payload = bytearray(struct.pack("<H", len(entries))), bytearray()
        for tag, typ, count, val in entries:
            if len(val) <= 4:
                body += struct.pack("<HHI", tag, typ, count) + val.ljust(4, b"\0")
            else:
                body += struct.pack("<HHII", tag, typ, count, payload_at + len(payload))
                payload += val
                if len(payload) % 2:
                    payload += b"\0"
        body += struct.pack("<I", next_ifd)
        data.extend(body + payload)
        return start

    def long(v):
        return struct.pack("<I", v)

    def short(v):
        return struct.pack("<H", v)

    # Image data first, so that the directories can point at them.
    def put(b):
        at = len(data)
        data.extend(b)
        if len(data) % 2:
            data.extend(b"\0")
        return at

    raw_at = put(bytes(raw))
    prev_at = put(preview_jpeg)
    thumb_at = put(thumb_jpeg)
    pw, ph = Image.open(io.BytesIO(preview_jpeg)).size
    srat = lambda n, d: struct.pack("<ii", n, d)
    ident = srat(1, 1) + srat(0, 1) + srat(0, 1) + srat(0, 1) + srat(1, 1) + srat(0, 1) + srat(0, 1) + srat(0, 1) + srat(1, 1)
    raw_ifd = ifd([
        (254, 4, 1, long(0)), (256, 4, 1, long(rw)), (257, 4, 1, long(rh)), (258, 3, 1, short(16)),
        (259, 3, 1, short(1)), (262, 3, 1, short(32803)), (273, 4, 1, long(raw_at)), (277, 3, 1, short(1)),
        (278, 4, 1, long(rh)), (279, 4, 1, long(len(raw))), (284, 3, 1, short(1)),
        (33421, 3, 2, short(2) + short(2)), (33422, 1, 4, bytes([0, 1, 1, 2])),
        (50717, 4, 1, long(255 * 64)),
    ])
    thumb_ifd = ifd([(259, 3, 1, short(6)), (513, 4, 1, long(thumb_at)), (514, 4, 1, long(len(thumb_jpeg)))])
    ifd0 = ifd([
        (254, 4, 1, long(1)), (256, 4, 1, long(pw)), (257, 4, 1, long(ph)), (258, 3, 3, short(8) * 3),
        (259, 3, 1, short(7)), (262, 3, 1, short(6)), (271, 2, 6, b"Pixmo\0"), (272, 2, 6, b"Test1\0"),
        (273, 4, 1, long(prev_at)), (274, 3, 1, short(6)), (277, 3, 1, short(3)), (278, 4, 1, long(ph)),
        (279, 4, 1, long(len(preview_jpeg))), (330, 4, 1, long(raw_ifd)),
        (50706, 1, 4, bytes([1, 4, 0, 0])), (50708, 2, 12, b"Pixmo Test1\0"), (50721, 10, 9, ident),
        (50728, 5, 3, struct.pack("<II", 1, 1) * 3),
    ], thumb_ifd)
    struct.pack_into("<I", data, 4, ifd0)
    return bytes(data)


def declared_size(heif, w, h):
    data = bytearray(heif)
    at = data.find(b"ispe")
    data[at + 8:at + 16] = struct.pack(">II", w, h)
    return bytes(data)


def main():
    g = gradient()
    ga = gradient(alpha=True)
    with tempfile.TemporaryDirectory() as tmp:
        p = os.path.join(tmp, "g.png")
        pa = os.path.join(tmp, "ga.png")
        p16 = os.path.join(tmp, "g16.png")
        g.save(p)
        ga.save(pa)
        Image.new("RGB", (32, 16), (200, 10, 10)).save(os.path.join(tmp, "red.png"))
        # 16-bit gray, for a 10-bit HEIC.
        Image.new("I;16", (W, H), 40000).save(p16)
        heic = os.path.join(tmp, "two.heic")
        subprocess.run(["heif-enc", "-q", "90", "-t", "16", p, os.path.join(tmp, "red.png"), "-o", heic], check=True,
                       capture_output=True)
        out("heif", "two-images-thumbnail.heic", open(heic, "rb").read())
        avif = os.path.join(tmp, "alpha.avif")
        subprocess.run(["avifenc", "-s", "10", "-l", pa, avif], check=True, capture_output=True)
        out("heif", "alpha-lossless.avif", open(avif, "rb").read())
        avif10 = os.path.join(tmp, "ten.avif")
        subprocess.run(["avifenc", "-s", "10", "-d", "10", p, avif10], check=True, capture_output=True)
        out("heif", "ten-bit.avif", open(avif10, "rb").read())
        # A coded picture of 512 x 512 in an item that declares 16 x 12 (its ispe box changed).
        plain = os.path.join(tmp, "plain.png")
        Image.new("L", (512, 512), 90).save(plain)
        coded = os.path.join(tmp, "coded.heic")
        subprocess.run(["heif-enc", "-q", "10", plain, "-o", coded], check=True, capture_output=True)
        out("heif", "coded-larger-than-declared.heic", declared_size(open(coded, "rb").read(), 16, 12))

    out("jp2", "gradient-4-levels.jp2", saved(g, format="JPEG2000", num_resolutions=4))
    out("j2k", "gradient-4-levels.j2k", saved(g, format="JPEG2000", num_resolutions=4, no_jp2=True))
    out("j2k", "gray16.j2k", saved(Image.new("I;16", (16, 8), 1000), format="JPEG2000", no_jp2=True))
    ico = saved(ga, format="ICO", sizes=[(16, 16), (32, 32)], bitmap_format="bmp")
    out("ico", "png-and-bmp.ico", ico)
    out("cur", "png-and-bmp.cur", ico[:2] + b"\2" + ico[3:])  # a cursor directory: type 2
    out("tga", "rle-rgba.tga", saved(ga, format="TGA", compression="tga_rle"))
    out("tga", "raw-rgb.tga", saved(g, format="TGA"))
    out("pcx", "rgb.pcx", saved(g, format="PCX"))
    out("pcx", "palette.pcx", saved(g.quantize(16), format="PCX"))
    pages = [saved(g, format="PCX"), saved(g.convert("L"), format="PCX")]
    dcx = struct.pack("<I", 0x3ADE68B1)
    at = 4 + 4 * (len(pages) + 1)
    for pg in pages:
        dcx += struct.pack("<I", at)
        at += len(pg)
    out("dcx", "two-pages.dcx", dcx + struct.pack("<I", 0) + b"".join(pages))
    # WBMP: type 0, 20 x 3, a checkerboard (1 = white).
    rows = b"".join(bytes([0xAA if y % 2 == 0 else 0x55] * 2 + [0xA0 if y % 2 == 0 else 0x50]) for y in range(3))
    out("wbmp", "checker.wbmp", bytes([0, 0, 20, 3]) + rows)

    r, gg, b = plane(lambda x, y: x * 4 % 256), plane(lambda x, y: y * 5 % 256), plane(lambda x, y: 128)
    a = plane(lambda x, y: x * 255 // (W - 1))
    out("psd", "rgba8-rle.psd", psd([r, gg, b, a], 8, 3, True))
    out("psd", "rgb8-raw.psb", psd([r, gg, b], 8, 3, False, big=True))
    out("psd", "rgb16-rle.psd", psd([[[v * 257 for v in row] for row in c] for c in (r, gg, b)], 16, 3, True))
    out("psd", "gray16-raw.psd", psd([[[v * 257 for v in row] for row in gg]], 16, 1, False))
    out("psd", "cmyk8-rle.psd", psd([[[255 - v for v in row] for row in c] for c in (r, gg, b, plane(lambda x, y: 0))],
                                    8, 4, True))
    pal = bytes(range(256)) + bytes(255 - i for i in range(256)) + bytes([7] * 256)
    out("psd", "indexed-rle.psd", psd([plane(lambda x, y: (x + y) % 256)], 8, 2, True, palette=pal))
    out("psd", "bitmap-raw.psd", psd([[[0xF0] * (W // 8) for _ in range(H)]], 1, 0, False))

    out("svg", "box-40x30.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">'
        b'<rect x="0" y="0" width="20" height="30" fill="#ff0000"/></svg>\n')
    out("svg", "viewbox-only.svg", b'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100">'
        b'<circle cx="100" cy="50" r="40" fill="#0000ff"/></svg>\n')

    # A two-page PDF: page 1 72 x 36 points, red; page 2 50 x 100 points, blue.
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"]
    for (w, h, col, n) in ((72, 36, b"1 0 0", 4), (50, 100, b"0 0 1", 6)):
        content = col + b" rg 0 0 %d %d re f" % (w, h)
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R >>" % (w, h, n))
        objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    pdf = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    out("pdf", "two-pages.pdf", pdf)

    preview = saved(gradient(48, 36), format="JPEG", quality=90)
    thumb = saved(gradient(16, 12), format="JPEG", quality=90)
    out("raw", "preview-thumb-orient6.dng", dng(gradient_cfa(), W, H, preview, thumb))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes the JPEG fixtures of tests/gui/jpeg_test.cpp with libjpeg-turbo's
cjpeg and their expected pictures with djpeg: for avatars 32 x 32 (scaled
decode as the avatar decoder picks it, no smoothing, cut to 64 x 64,
nearest-neighbour resample); for photos the fitted size (scaled decode at the
photo decoder's reduction, no smoothing, then the same box filter). Run from
anywhere; writes into tests/gui/fixtures/."""
import os
import subprocess
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def picture(w, h, channels, seed, noise_bits=4):
    state = seed * 2654435761 + 1
    out = bytearray()
    for y in range(h):
        for x in range(w):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            noise = ((state >> 16) & ((1 << noise_bits) - 1)) - (1 << noise_bits) // 2
            disc = (x - w // 3) ** 2 + (y - h // 2) ** 2 < w * h // 16
            for c in range(channels):
                v = (x * 255 // w * (c + 1) + y * 255 // h * (3 - c)) // 3
                if disc:
                    v = 255 - v // 2 - c * 40
                out.append(max(0, min(255, v + noise)))
    return out


def ppm(w, h, channels, seed, noise_bits=4):
    magic = b"P5" if channels == 1 else b"P6"
    return magic + b"\n%d %d\n255\n" % (w, h) + bytes(picture(w, h, channels, seed, noise_bits))


def reference(jpeg_path, w, h):
    shift = 0
    while shift < 3 and ((w >> shift) > 64 or (h >> shift) > 64):
        shift += 1
    raw = subprocess.run(["djpeg", "-nosmooth", "-dct", "int", "-scale", "1/%d" % (1 << shift),
                          "-ppm", jpeg_path], check=True, capture_output=True).stdout
    parts = raw.split(maxsplit=4)
    ow, oh, data = int(parts[1]), int(parts[2]), parts[4]
    if parts[0] == b"P5":
        data = bytes(b for b in data for _ in range(3))
    sw, sh = min(ow, 64), min(oh, 64)
    out = bytearray()
    for y in range(32):
        for x in range(32):
            sy, sx = y * sh // 32, x * sw // 32
            out += data[(sy * ow + sx) * 3:(sy * ow + sx) * 3 + 3]
    return bytes(out)


# name, width, height, channels, cjpeg options, with an expected picture
CASES = [
    ("grey-40x30", 40, 30, 1, ["-quality", "75"], True),
    ("yuv420-160x160-rst", 160, 160, 3, ["-quality", "85", "-restart", "1"], True),
    ("yuv422-100x70", 100, 70, 3, ["-quality", "60", "-sample", "2x1"], True),
    ("yuv444-64x64", 64, 64, 3, ["-quality", "95", "-sample", "1x1"], True),
    ("yuv420-519x519", 519, 519, 3, ["-quality", "30", "-optimize"], True),
    ("wide-520x8", 520, 8, 3, ["-quality", "50"], False),
    ("progressive-64x64", 64, 64, 3, ["-quality", "75", "-progressive"], False),
    ("arithmetic-64x64", 64, 64, 3, ["-quality", "75", "-arithmetic"], False),
]

def fit_size(w, h, max_w, max_h):
    """The photo decoder's output size: aspect kept, never enlarged."""
    if w <= max_w and h <= max_h:
        return w, h
    if w * max_h >= h * max_w:
        return max_w, max(1, h * max_w // w)
    return max(1, w * max_h // h), max_h


def photo_shift(w, h, ow, oh):
    """The strongest reduction whose scaled picture still covers the output."""
    shift = 0
    while shift < 3 and -(-w // (2 << shift)) >= ow and -(-h // (2 << shift)) >= oh:
        shift += 1
    return shift


def photo_reference(jpeg_path, w, h, max_w, max_h):
    ow, oh = fit_size(w, h, max_w, max_h)
    shift = photo_shift(w, h, ow, oh)
    raw = subprocess.run(["djpeg", "-nosmooth", "-dct", "int", "-scale", "1/%d" % (1 << shift),
                          "-ppm", jpeg_path], check=True, capture_output=True).stdout
    parts = raw.split(maxsplit=4)
    sw, sh, data = int(parts[1]), int(parts[2]), parts[4]
    if parts[0] == b"P5":
        data = bytes(b for b in data for _ in range(3))
    # Box filter: scaled column x to output column x * ow // sw, rows alike;
    # each output pixel the rounded mean of its scaled pixels.
    sums = [[0] * (ow * 3) for _ in range(oh)]
    cols = [0] * ow
    rows = [0] * oh
    for x in range(sw):
        cols[x * ow // sw] += 1
    for y in range(sh):
        rows[y * oh // sh] += 1
        oy = y * oh // sh
        for x in range(sw):
            ox = x * ow // sw
            for c in range(3):
                sums[oy][ox * 3 + c] += data[(y * sw + x) * 3 + c]
    out = bytearray()
    for oy in range(oh):
        for ox in range(ow):
            n = cols[ox] * rows[oy]
            for c in range(3):
                out.append((sums[oy][ox * 3 + c] + n // 2) // n)
    return bytes(out)


# Photos: name, width, height, channels, cjpeg options, fitted into max w x h.
PHOTO_CASES = [
    ("photo-yuv420-1280x960", 1280, 960, 3, ["-quality", "70"], 80, 80),
    ("photo-yuv444-800x600", 800, 600, 3, ["-quality", "80", "-sample", "1x1"], 100, 100),
    ("photo-grey-320x240", 320, 240, 1, ["-quality", "75", "-restart", "2"], 80, 80),
    ("photo-yuv420-320x240", 320, 240, 3, ["-quality", "85"], 120, 120),
    ("photo-yuv422-96x64", 96, 64, 3, ["-quality", "90", "-sample", "2x1"], 320, 320),
]

with tempfile.TemporaryDirectory() as tmp:
    for seed, (name, w, h, ch, opts, max_w, max_h) in enumerate(PHOTO_CASES, 20):
        src = os.path.join(tmp, name + ".pnm")
        with open(src, "wb") as f:
            f.write(ppm(w, h, ch, seed, 2))
        dst = os.path.join(HERE, name + ".jpg")
        subprocess.run(["cjpeg"] + opts + ["-outfile", dst, src], check=True)
        with open(os.path.join(HERE, name + ".rgb"), "wb") as f:
            f.write(photo_reference(dst, w, h, max_w, max_h))
    # Refused as photos: wider than 1280, progressive.
    for name, w, h, opts in [("photo-wide-1281x8", 1281, 8, ["-quality", "50"]),
                             ("photo-progressive-320x240", 320, 240,
                              ["-quality", "60", "-progressive"])]:
        src = os.path.join(tmp, name + ".pnm")
        with open(src, "wb") as f:
            f.write(ppm(w, h, 3, 99, 2))
        subprocess.run(["cjpeg"] + opts + ["-outfile", os.path.join(HERE, name + ".jpg"), src],
                       check=True)

with tempfile.TemporaryDirectory() as tmp:
    for seed, (name, w, h, ch, opts, expect) in enumerate(CASES, 1):
        src = os.path.join(tmp, name + ".pnm")
        with open(src, "wb") as f:
            f.write(ppm(w, h, ch, seed))
        dst = os.path.join(HERE, name + ".jpg")
        subprocess.run(["cjpeg"] + opts + ["-outfile", dst, src], check=True)
        if expect:
            with open(os.path.join(HERE, name + ".rgb"), "wb") as f:
                f.write(reference(dst, w, h))

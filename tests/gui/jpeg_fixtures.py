#!/usr/bin/env python3
"""Makes the JPEG fixtures of tests/gui/jpeg_test.cpp with libjpeg-turbo's
cjpeg and their expected 32 x 32 pictures with djpeg (scaled decode as the
avatar decoder picks it, no smoothing, cut to 64 x 64, nearest-neighbour
resample). Run from anywhere; writes into tests/gui/fixtures/."""
import os
import subprocess
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def picture(w, h, channels, seed):
    state = seed * 2654435761 + 1
    out = bytearray()
    for y in range(h):
        for x in range(w):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            noise = ((state >> 16) & 15) - 8
            disc = (x - w // 3) ** 2 + (y - h // 2) ** 2 < w * h // 16
            for c in range(channels):
                v = (x * 255 // w * (c + 1) + y * 255 // h * (3 - c)) // 3
                if disc:
                    v = 255 - v // 2 - c * 40
                out.append(max(0, min(255, v + noise)))
    return out


def ppm(w, h, channels, seed):
    magic = b"P5" if channels == 1 else b"P6"
    return magic + b"\n%d %d\n255\n" % (w, h) + bytes(picture(w, h, channels, seed))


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

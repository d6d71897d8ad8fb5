#!/usr/bin/python3
"""Writes inflate_vectors.txt: DEFLATE streams and gzip members made by zlib,
for the inflater's tests. Run once; the output is checked in.

The plain data is not stored: it is regenerated from (kind, seed, size) by the
same small generator in inflate_test.cpp (xorshift32). Lines:
  raw <name> <kind> <seed> <size> <hex stream>   raw DEFLATE (wbits -15)
  gz <name> <kind> <seed> <size> <hex member>    a gzip member
  mutations <raw name> <count>                   then <count> lines, one per
                                                 mutated copy of that stream:
                                                 "-" when zlib refuses it, else
                                                 "<length> <fnv-1a 32 hex>" of
                                                 zlib's output.
Mutation i of a stream uses seed (i + 1) * 2654435761 mod 2^32.
"""
import gzip
import io
import os
import zlib

MASK = 0xFFFFFFFF
CAPACITY = 131072


class XorShift:
    def __init__(self, seed):
        self.x = seed & MASK or 1

    def next(self):
        x = self.x
        x ^= (x << 13) & MASK
        x ^= x >> 17
        x ^= (x << 5) & MASK
        self.x = x
        return x


WORDS = [b"the", b"chat", b"message", b"kettle", b"wire", b"update", b"peer", b"salt",
         b"photo", b"is", b"on", b"of", b"a", b"read", b"dialog", b"user"]


def make_data(kind, seed, size):
    r = XorShift(seed)
    out = bytearray()
    if kind == "zeros":
        return bytes(size)
    if kind == "random":
        return bytes(r.next() >> 24 for _ in range(size))
    if kind == "text":
        while len(out) < size:
            out += WORDS[r.next() % len(WORDS)]
            out += b"\n" if r.next() % 12 == 0 else b" "
        return bytes(out[:size])
    if kind == "skewed":  # geometric symbol frequencies: long Huffman codes
        for _ in range(size):
            v = r.next()
            ones = 0
            while ones < 32 and (v >> ones) & 1:
                ones += 1
            out.append((ones * 17 + (v >> 28)) & 0xFF)
        return bytes(out)
    raise ValueError(kind)


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & MASK
    return h


STRATEGIES = {"default": zlib.Z_DEFAULT_STRATEGY, "fixed": zlib.Z_FIXED,
              "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE}


def deflate(data, level, strategy):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, STRATEGIES[strategy])
    return c.compress(data) + c.flush()


def mutate(stream, seed):
    r = XorShift(seed)
    b = bytearray(stream)
    for _ in range(1 + r.next() % 3):
        if not b:
            break
        op = r.next() % 4
        if op == 0:  # flip a bit anywhere
            pos = r.next() % len(b)
            b[pos] ^= 1 << (r.next() % 8)
        elif op == 1:  # replace a byte
            pos = r.next() % len(b)
            b[pos] = r.next() & 0xFF
        elif op == 2:  # cut the stream
            del b[r.next() % (len(b) + 1):]
        else:  # flip a bit near the start, where block headers and code lengths live
            pos = r.next() % min(len(b), 64)
            b[pos] ^= 1 << (r.next() % 8)
    return bytes(b)


def zlib_verdict(stream):
    d = zlib.decompressobj(-15)
    try:
        out = d.decompress(stream)
    except zlib.error:
        return "-"
    if not d.eof or len(out) > CAPACITY:
        return "-"
    return "%d %08x" % (len(out), fnv1a(out))


# (kind, seed, size, level, strategy); the name is built from them.
CASES = []
for level, strategy in [(0, "default"), (1, "default"), (6, "default"), (9, "default"),
                        (6, "fixed"), (6, "huffman"), (6, "rle")]:
    CASES.append(("zeros", 1, 0, level, strategy))        # empty input data
    CASES.append(("random", 2, 1000, level, strategy))
    CASES.append(("text", 3, 2000, level, strategy))
for level, strategy in [(1, "default"), (6, "default"), (9, "default"), (6, "fixed"), (6, "rle")]:
    CASES.append(("zeros", 4, 131072, level, strategy))
CASES.append(("text", 5, 131072, 9, "default"))         # exactly the client's buffer
for level, strategy in [(1, "default"), (6, "default"), (6, "fixed"), (6, "huffman"), (9, "rle")]:
    CASES.append(("text", 6, 20000, level, strategy))
for level, strategy in [(6, "default"), (9, "default"), (6, "huffman"), (6, "fixed")]:
    CASES.append(("skewed", 7, 8000, level, strategy))
CASES.append(("random", 8, 1, 0, "default"))
CASES.append(("random", 8, 1, 6, "fixed"))
CASES.append(("random", 9, 12000, 0, "default"))         # stored blocks
CASES.append(("random", 10, 3000, 6, "default"))         # stored chosen by the compressor

MUTATED = [("text-3-2000-l6-default", 700), ("text-3-2000-l6-fixed", 500),
           ("random-2-1000-l0-default", 300), ("skewed-7-8000-l9-default", 200),
           ("text-3-2000-l6-huffman", 500), ("zeros-1-0-l6-default", 100),
           ("text-3-2000-l6-rle", 500)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    lines = ["# generated by inflate_vectors.py with Python's zlib " + zlib.ZLIB_VERSION]
    streams = {}
    for kind, seed, size, level, strategy in CASES:
        name = "%s-%d-%d-l%d-%s" % (kind, seed, size, level, strategy)
        data = make_data(kind, seed, size)
        z = deflate(data, level, strategy)
        assert zlib.decompress(z, -15) == data
        streams[name] = z
        lines.append("raw %s %s %d %d %s" % (name, kind, seed, size, z.hex()))
    for name, kind, seed, size, filename in [("gz-plain", "text", 11, 5000, None),
                                             ("gz-fname", "text", 12, 3000, "result.bin"),
                                             ("gz-skewed", "skewed", 13, 9000, None)]:
        data = make_data(kind, seed, size)
        buf = io.BytesIO()
        with gzip.GzipFile(filename=filename or "", mode="wb", fileobj=buf, mtime=0) as f:
            f.write(data)
        assert gzip.decompress(buf.getvalue()) == data
        lines.append("gz %s %s %d %d %s" % (name, kind, seed, size, buf.getvalue().hex()))
    for name, count in MUTATED:
        lines.append("mutations %s %d" % (name, count))
        for i in range(count):
            lines.append(zlib_verdict(mutate(streams[name], ((i + 1) * 2654435761) & MASK)))
    with open(os.path.join(here, "inflate_vectors.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

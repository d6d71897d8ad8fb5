#!/usr/bin/env python3
"""The checked-in constructor tables match a fresh generation from the schema,
and the simulator reads the same schema file as the tables."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def main():
    gen = os.path.join(HERE, "make_tl_tables.py")
    r = subprocess.run([sys.executable, gen, "--check"], capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        print(r.stderr, end="")
        print("FAIL: the checked-in tables are stale")
        return 1
    with open(os.path.join(HERE, "testdc", "schema", "telegram-api.tl"), "rb") as f:
        ours = f.read()
    shared = os.path.join(ROOT, "..", "shared", "data", "telegram-api.tl")
    if os.path.exists(shared):
        with open(shared, "rb") as f:
            if f.read() != ours:
                print("FAIL: tools/testdc/schema/telegram-api.tl is not the layer's schema file")
                return 1
    print("ok: tables fresh")
    return 0


if __name__ == "__main__":
    sys.exit(main())

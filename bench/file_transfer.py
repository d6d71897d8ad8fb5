#!/usr/bin/env python3
"""Measures file transfer against the local test data centre (not a test):
upload and download throughput of the one-shot commands, each beside a plain
loopback TCP copy of the same bytes in the same run (the ceiling of the
machine), and the peak RSS of a 100 MiB download against a 10 MiB one (the
memory must not grow with the file).

    bench/file_transfer.py [kettlewire-binary] [--upload-mib N] [--download-mib N]

Prints one line per figure. Needs python3 and python3-cryptography
(tools/deps.sh test)."""
import argparse
import hashlib
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools/testdc"))
from testdc_harness import TestDC  # noqa: E402

KEY = os.path.join(ROOT, "tools/testdc/testdc_rsa_public.pem")
MiB = 1048576


def loopback_copy_seconds(data):
    """Seconds to push `data` through a loopback TCP connection."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    got = [0]

    def sink():
        c, _ = srv.accept()
        while True:
            b = c.recv(1 << 20)
            if not b:
                break
            got[0] += len(b)
        c.close()

    t = threading.Thread(target=sink)
    t.start()
    start = time.monotonic()
    s = socket.create_connection(srv.getsockname())
    s.sendall(data)
    s.close()
    t.join()
    srv.close()
    return time.monotonic() - start


def run(binary, args, cwd, env):
    """Wall seconds, peak RSS (KiB) and CPU seconds of one run; fails on a
    non-zero status.
    The peak is the program's own high-water mark (VmHWM of its image after
    exec), read until it ends: the rusage of a child would also count the
    pages of this Python process it was forked from."""
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.Popen([binary, "--mtproto-server-key", KEY, *args], cwd=cwd, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    peak = 0
    out, err = b"", b""
    while True:
        try:
            with open("/proc/%d/status" % p.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        try:
            out, err = p.communicate(timeout=0.01)
            break
        except subprocess.TimeoutExpired:
            continue
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if p.returncode != 0:
        raise SystemExit("bench: %s failed: %r %r" % (args[0], out[-500:], err[-500:]))
    return seconds, peak, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build/kettlewire"))
    ap.add_argument("--upload-mib", type=int, default=64)
    ap.add_argument("--download-mib", type=int, default=100)
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="kwbench-")
    env = dict(os.environ, XDG_DATA_HOME=tmp, HOME=tmp)
    scenario = {
        "accounts": [{"phone": "15550001", "dc": 2, "code": "12345", "user": "ada"}],
        "users": [{"key": "ada", "id": 5000001, "first_name": "Ada", "username": "ada"},
                  {"key": "bob", "id": 5000002, "first_name": "Bob", "username": "bob"}],
        "messages": [
            {"peer": "bob", "from": "bob", "text": "small",
             "media": {"type": "document", "file_name": "small.bin", "size": 10 * MiB}},
            {"peer": "bob", "from": "bob", "text": "large",
             "media": {"type": "document", "file_name": "large.bin",
                       "size": a.download_mib * MiB}},
        ],
    }
    try:
        with TestDC(scenario, timeout=60) as dc:
            port = str(dc.port(2))
            os.makedirs(os.path.join(tmp, "data"))
            with open(os.path.join(tmp, "data/api.txt"), "w") as f:
                f.write("2040\nb18441a1ff607e10a989891a5462e627\n")
            common = ["127.0.0.1", port, "data/api.txt", "auth.bin"]
            _ = run(a.binary, ["--mtproto-auth-send-code-file", "127.0.0.1", port, "2",
                           "data/api.txt", "15550001", "auth.bin", "data/h.txt"], tmp, env)
            run(a.binary, ["--mtproto-auth-sign-in-file", *common, "15550001", "data/h.txt",
                           "12345", "2"], tmp, env)
            run(a.binary, ["--mtproto-auth-list-peers-file", *common, "2", "100", "peers.txt"],
                tmp, env)
            with open(os.path.join(tmp, "peers.txt")) as f:
                bob = [l.split()[1] for l in f if " username bob " in l][0]
            files = {f["name"]: f for f in dc.control(cmd="files")["files"]}

            data = os.urandom(a.upload_mib * MiB)
            with open(os.path.join(tmp, "up.bin"), "wb") as f:
                f.write(data)
            up_s, up_rss, up_cpu = run(a.binary, ["--mtproto-auth-send-file-peer-file", *common, "2",
                                          "peers.txt", bob, "up.bin"], tmp, env)
            log = dc.requests(kind="file")[-1]
            assert log["sha256"] == hashlib.sha256(data).hexdigest(), "upload reassembled"
            up_ref = loopback_copy_seconds(data)
            print("upload %d MiB: %.1f MiB/s (loopback copy %.0f MiB/s, ratio %.3f), client CPU "
                  "%.2f s (%.0f MiB per CPU second), peak RSS %d KiB" %
                  (a.upload_mib, a.upload_mib / up_s, a.upload_mib / up_ref, up_ref / up_s,
                   up_cpu, a.upload_mib / max(up_cpu, 1e-3), up_rss))

            rss = {}
            for name, mib in (("small.bin", 10), ("large.bin", a.download_mib)):
                out = os.path.join(tmp, "got-" + name)
                secs, rss[name], cpu = run(a.binary, [
                    "--mtproto-auth-download-peer-file", *common, "2", "peers.txt", bob,
                    str(files[name]["msg_id"]), out], tmp, env)
                h = hashlib.sha256()
                with open(out, "rb") as f:
                    for chunk in iter(lambda: f.read(1 << 20), b""):
                        h.update(chunk)
                assert h.hexdigest() == files[name]["sha256"], "download intact"
                os.remove(out)
                ref = loopback_copy_seconds(bytes(mib * MiB))
                print("download %d MiB: %.1f MiB/s (loopback copy %.0f MiB/s, ratio %.3f), "
                      "client CPU %.2f s (%.0f MiB per CPU second), peak RSS %d KiB" %
                      (mib, mib / secs, mib / ref, ref / secs, cpu, mib / max(cpu, 1e-3),
                       rss[name]))
            print("peak RSS %d MiB download / 10 MiB download: %.3f" %
                  (a.download_mib, rss["large.bin"] / rss["small.bin"]))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

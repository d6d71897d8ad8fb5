#!/usr/bin/env python3
"""Measures the console chat against the local test data centre (not a test):
time from start to the chat list, CPU time per idle minute (auto-read off, then every 12 seconds),
and peak RSS after a few hundred automatic reads (/watch 1).

    bench/chat_footprint.py [kettlewire-binary] [--reads N] [--idle SECONDS]

Runs the chat in tmux with a throw-away data directory; prints one line per
figure. Needs tmux and python3 (tools/deps.sh test)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools/testdc"))
from testdc_harness import TestDC  # noqa: E402

KEY = os.path.join(ROOT, "tools/testdc/testdc_rsa_public.pem")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build/kettlewire"))
    ap.add_argument("--reads", type=int, default=300)
    ap.add_argument("--idle", type=int, default=60)
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="kwbench-")
    sock = "kwbench-%d" % os.getpid()
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", XDG_DATA_HOME=tmp, HOME=tmp)
    env.pop("TMUX", None)

    def tmux(*args):
        return subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", *args], env=env,
                              capture_output=True, text=True, check=True).stdout

    def wait_for(text, seconds=60):
        end = time.time() + seconds
        while time.time() < end:
            if text in tmux("capture-pane", "-p", "-t", "b"):
                return
            time.sleep(0.02)
        raise SystemExit("bench: %r not seen" % text)

    with TestDC(os.path.join(ROOT, "tools/testdc/scenarios/demo.json")) as dc:
        os.makedirs(os.path.join(tmp, "data"))
        with open(os.path.join(tmp, "data/telegram-api.txt"), "w") as f:
            f.write("2040\nb18441a1ff607e10a989891a5462e627\n")
        port = str(dc.port(2))
        for step in (["--mtproto-auth-send-code-file", "127.0.0.1", port, "2",
                      "data/telegram-api.txt", "15550100", "telegram-auth.bin", "data/h.txt"],
                     ["--mtproto-auth-sign-in-file", "127.0.0.1", port, "data/telegram-api.txt",
                      "telegram-auth.bin", "15550100", "data/h.txt", "11111", "2"]):
            subprocess.run([a.binary, "--mtproto-server-key", KEY, *step], cwd=tmp, env=env,
                           check=True, capture_output=True)
        # A warm start: the peer cache exists, as after the first run.
        subprocess.run([a.binary, "--mtproto-server-key", KEY, "--mtproto-auth-list-peers-file",
                        "127.0.0.1", port, "data/telegram-api.txt", "telegram-auth.bin", "2",
                        "20", "data/telegram-peers.txt"], cwd=tmp, env=env, check=True,
                       capture_output=True)
        cmd = "exec '%s' --mtproto-server-key '%s' --mtproto-chat-file 127.0.0.1 %s " \
              "data/telegram-api.txt telegram-auth.bin 2 data/telegram-peers.txt" % (
                  a.binary, KEY, port)
        t0 = time.time()
        tmux("new-session", "-d", "-x", "100", "-y", "30", "-s", "b", "-c", tmp, "sh", "-c", cmd)
        try:
            wait_for("Peer index:")
            print("start to chat list: %.0f ms" % ((time.time() - t0) * 1000))
            pid = tmux("list-panes", "-t", "b", "-F", "#{pane_pid}").strip()
            tmux("send-keys", "-t", "b", "1", "Enter")
            wait_for("Auto-read every 12")
            tmux("send-keys", "-t", "b", "-l", "/watch off")
            tmux("send-keys", "-t", "b", "Enter")
            wait_for("Auto-read disabled.")

            def cpu():
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                tick = os.sysconf("SC_CLK_TCK")
                return (int(fields[11]) + int(fields[12])) / tick

            c0 = cpu()
            time.sleep(a.idle)
            idle = cpu() - c0
            print("CPU per idle minute: %.3f s (over %d s, auto-read off)" % (idle * 60 / a.idle, a.idle))
            tmux("send-keys", "-t", "b", "-l", "/watch 12")
            tmux("send-keys", "-t", "b", "Enter")
            wait_for("Auto-read every 12 second(s).")
            c0 = cpu()
            time.sleep(a.idle)
            idle = cpu() - c0
            print("CPU per idle minute: %.3f s (over %d s, auto-read every 12 s)" % (
                idle * 60 / a.idle, a.idle))
            with open("/proc/%s/status" % pid) as f:
                rss_list = [ln for ln in f if ln.startswith("VmHWM")][0].split()[1]
            print("peak RSS at the chat list: %s kB" % rss_list)
            first = len(dc.requests(method="messages.getHistory"))
            tmux("send-keys", "-t", "b", "-l", "/watch 1")
            tmux("send-keys", "-t", "b", "Enter")
            c0 = cpu()
            # About one read a second; count them in the data centre's log
            # rather than trusting the clock (the guard only stops a hung run).
            reads = 0
            end = time.time() + 3 * a.reads + 60
            while reads < a.reads and time.time() < end:
                time.sleep(min(5, max(1, a.reads - reads)))
                reads = len(dc.requests(method="messages.getHistory")) - first
            busy = cpu() - c0
            with open("/proc/%s/status" % pid) as f:
                hwm = [ln for ln in f if ln.startswith("VmHWM")][0].split()[1]
            print("after %d automatic reads (/watch 1): peak RSS %s kB, CPU %.3f s per read" % (
                reads, hwm, busy / max(1, reads)))
        finally:
            subprocess.run(["tmux", "-L", sock, "kill-server"], env=env, capture_output=True)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Measures the live window with pictures against the local test data centre
(not a test): its RSS once 20 photos of the open chat are shown (their
thumbnails at once, then their real sizes fetched), against the same chat
whose 20 messages are text, in the same run; and the CPU time the window
spends on one full repaint of each (scrolling the message list up and down).

    bench/gui_pictures.py [kettlewire-binary]

Runs under a private Xvfb display with a throw-away data directory; prints
one line per figure. Needs Xvfb and xdotool (tools/deps.sh test)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools/testdc"))
sys.path.insert(0, os.path.join(ROOT, "tests/e2e"))
from testdc_harness import TestDC  # noqa: E402
import kwx11  # noqa: E402

KEY = os.path.join(ROOT, "tools/testdc/testdc_rsa_public.pem")
PHOTOS = 20


def scenario(photos):
    with open(os.path.join(ROOT, "tools/testdc/scenarios/demo.json"), encoding="utf-8") as f:
        s = json.load(f)
    for i in range(PHOTOS):
        m = {"peer": "bob", "from": "bob", "ago": 500 - i, "text": "" if photos else
             "Message %d - a text message in place of a photo" % i}
        if photos:
            m["media"] = "photo"
        s["messages"].append(m)
    return s


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        return int([ln for ln in f if ln.startswith(key)][0].split()[1])


def cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(binary, photos, x):
    tmp = tempfile.mkdtemp(prefix="kwbench-")
    path = os.path.join(tmp, "scenario.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(scenario(photos), f)
    env = x.env(dict(os.environ, XDG_DATA_HOME=tmp, HOME=tmp))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    with TestDC(path) as dc:
        os.makedirs(os.path.join(tmp, "data"))
        with open(os.path.join(tmp, "data/telegram-api.txt"), "w") as f:
            f.write("2040\nb18441a1ff607e10a989891a5462e627\n")
        port = str(dc.port(2))
        for step in (["--mtproto-auth-send-code-file", "127.0.0.1", port, "2",
                      "data/telegram-api.txt", "15550100", "telegram-auth.bin",
                      "data/phone-code-hash.txt"],
                     ["--mtproto-auth-sign-in-file", "127.0.0.1", port, "data/telegram-api.txt",
                      "telegram-auth.bin", "15550100", "data/phone-code-hash.txt", "11111", "2"]):
            subprocess.run([binary, "--mtproto-server-key", KEY, *step], cwd=tmp, env=env,
                           check=True, capture_output=True)
        dcs = []
        for n in range(1, 6):
            dcs += ["--mtproto-dc", str(n), "127.0.0.1", str(dc.port(n))]
        proc = subprocess.Popen([binary, "--mtproto-server-key", KEY, *dcs, "--gui-live"],
                                cwd=tmp, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            window = x.find_window(timeout=60)
            # Scroll to the top until every message of the chat is loaded (the
            # window loads older pages at the top), then wait for the real sizes.
            deadline = time.time() + 240
            while time.time() < deadline:
                x.xdotool("mousemove", "--window", str(window), "500", "200", "click",
                          "--repeat", "10", "4")
                time.sleep(1.0)
                got = len([r for r in dc.requests(method="upload.getFile")
                           if r["args"]["location"]["_"] == "inputPhotoFileLocation"])
                histories = len(dc.requests(method="messages.getHistory"))
                if (not photos and histories >= 6) or got >= PHOTOS:
                    break
            time.sleep(3)
            fetched = len([r for r in dc.requests(method="upload.getFile")
                           if r["args"]["location"]["_"] == "inputPhotoFileLocation"])
            rss, hwm = status(proc.pid, "VmRSS"), status(proc.pid, "VmHWM")
            # Full repaints: scroll down and up by wheel steps, CPU time per step.
            c0 = cpu(proc.pid)
            steps = 0
            for _ in range(10):
                for button in ("5", "4"):
                    x.xdotool("mousemove", "--window", str(window), "500", "200", "click",
                              "--repeat", "20", "--delay", "30", button)
                    steps += 20
            time.sleep(2)
            per = (cpu(proc.pid) - c0) / steps * 1000
            x.close_window(window)
            proc.wait(timeout=30)
            return rss, hwm, per, fetched
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            shutil.rmtree(tmp, ignore_errors=True)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/kettlewire")
    x = kwx11.Xvfb()
    try:
        with_rss, with_hwm, with_ms, fetched = run(binary, True, x)
        text_rss, text_hwm, text_ms, _ = run(binary, False, x)
    finally:
        x.stop()
    print("window RSS with %d photos shown (%d real sizes fetched): %d kB (peak %d kB); the same "
          "chat as text: %d kB (peak %d kB); ratio %.2f" % (
              PHOTOS, fetched, with_rss, with_hwm, text_rss, text_hwm,
              with_rss / max(1, text_rss)))
    print("CPU per scroll step (a full repaint) with photos: %.2f ms; as text: %.2f ms; "
          "ratio %.2f" % (with_ms, text_ms, with_ms / max(0.001, text_ms)))


if __name__ == "__main__":
    main()

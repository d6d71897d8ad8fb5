"""Shared set-up of the live window tests: the demo data centre (optionally
changed by the test), an account logged in with the single login steps in a
fresh directory (no peer cache: the window reads the chats itself), the live
window on a private Xvfb display, and the window's geometry worked out from
the font height it prints at start (the layout rules of the window model).
Screenshots of failed checks are kept under the build's test-artifacts/gui."""
import hashlib
import json
import os
import re
import subprocess
import time
import unittest

import kwtest
import kwx11
from kwtest import BIN, KEY, SOURCE_DIR

WIDTH, HEIGHT = 820, 560   # the window's default size
SIDEBAR = WIDTH * 36 // 100


def demo_scenario():
    with open(os.path.join(SOURCE_DIR, "tools/testdc/scenarios/demo.json"), encoding="utf-8") as f:
        return json.load(f)


def photo_colour(peer_id):
    """The solid colour of the profile picture the data centre serves for a peer."""
    h = hashlib.sha256(b"avatar%d" % peer_id).digest()
    return (64 + h[0] % 160, 64 + h[1] % 160, 64 + h[2] % 160)


def near(a, b, tolerance=12):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


@unittest.skipIf(kwx11.tools_missing(), "needs Xvfb, xdotool and xwd")
class LiveCase(kwtest.DcTestCase):
    SCENARIO = "demo"
    PREFIX = "live"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x = kwx11.Xvfb()
        cls.addClassCleanup(cls.x.stop)

    def setUp(self):
        super().setUp()
        self.proc = None
        self.out_path = os.path.join(self.tmp, "stdout.txt")
        self.write_api_file()

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        super().tearDown()

    def log_in_demo(self):
        os.makedirs(self.path("data"), exist_ok=True)
        self.log_in("data/telegram-api.txt", "telegram-auth.bin", "data/phone-code-hash.txt",
                    "15550100", "11111")

    def start_live(self, *extra):
        dcs = []
        for dc in range(1, 6):
            dcs += ["--mtproto-dc", str(dc), "127.0.0.1", str(self.dc.port(dc))]
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen([BIN, "--mtproto-server-key", KEY, *dcs, *extra,
                                          "--gui-live"], cwd=self.cwd, env=self.x.env(self.env),
                                         stdout=out, stderr=subprocess.STDOUT)
        try:
            self.window = self.x.find_window(timeout=60)
        except AssertionError as e:
            self.fail("%s: %r" % (e, self.output()))
        # The geometry follows from the font height the window reports.
        deadline = time.monotonic() + 30
        while not re.search(r"font (\d+)px", self.output()):
            if time.monotonic() > deadline:
                self.fail("no font line: %r" % self.output())
            time.sleep(0.1)
        self.lh = int(re.search(r"font (\d+)px", self.output()).group(1))
        return self.window

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def close(self):
        self.x.close_window(self.window)
        self.assertEqual(self.proc.wait(timeout=30), 0)

    # ---- geometry (the window model's layout at the default size)
    @property
    def search_h(self):
        return self.lh + 10

    @property
    def row_h(self):
        return 2 * (self.lh + 6)

    def avatar_square(self, row):
        """x, y, w, h of the avatar square of visible chat row `row`."""
        return 8, self.search_h + row * self.row_h + 6, 2 * self.lh, 2 * self.lh

    def row_centre(self, row):
        return SIDEBAR // 2, self.search_h + row * self.row_h + self.row_h // 2

    def typing_region(self):
        """The header's second line, where the typing notice is drawn."""
        return SIDEBAR + 12, self.lh + 8, 300, self.lh + 4

    # ---- screenshots and input
    def shot_until(self, name, ready, seconds=60, between=None):
        """Screenshots until ready(shot); `between` runs between tries."""
        deadline = time.monotonic() + seconds
        while True:
            shot = self.x.shot()
            if ready(shot):
                return shot
            if time.monotonic() > deadline:
                path = shot.save("%s-%s" % (self.PREFIX, name.replace(" ", "-")))
                self.fail("%s never showed (screenshot %s)" % (name, path))
            if between is not None:
                between()
            time.sleep(0.25)

    def check(self, shot, ok, name, message):
        if not ok:
            path = shot.save("%s-%s" % (self.PREFIX, name.replace(" ", "-")))
            self.fail("%s (screenshot %s)" % (message, path))

    def key(self, *keys):
        self.x.xdotool("key", "--window", str(self.window), *keys)

    def type(self, text):
        self.x.xdotool("type", "--window", str(self.window), "--delay", "5", text)

    def click(self, x, y, button=1):
        self.x.xdotool("mousemove", "--window", str(self.window), str(x), str(y),
                       "click", str(button))

    def avatar_colour(self, shot, row):
        """The colour filling most of a chat row's avatar square."""
        counts = shot.colours(*self.avatar_square(row), step=2)
        return max(counts.items(), key=lambda kv: kv[1])[0]

    @staticmethod
    def outgoing_runs(shot):
        """(top, bottom) of each outgoing bubble down the pane's right side."""
        runs, start = [], None
        for y in range(40, 500):
            hit = shot.pixel(790, y) == kwx11.ACCENT
            if hit and start is None:
                start = y
            if not hit and start is not None:
                runs.append((start, y - 1))
                start = None
        if start is not None:
            runs.append((start, 499))
        return runs

    def incoming_runs(self, shot):
        """(top, bottom) of each incoming bubble down the pane's left side."""
        x = SIDEBAR + 14
        bottom = HEIGHT - self.lh - 6 - (self.lh + 14) - 4
        runs, start = [], None
        for y in range(3 * self.lh + 14, bottom):
            hit = shot.pixel(x, y) == kwx11.SURFACE
            if hit and start is None:
                start = y
            if not hit and start is not None:
                runs.append((start, y - 1))
                start = None
        return runs

    def wait_chat_list(self):
        """The live client with its chat list and the first chat's messages
        (own or received: a tall picture may hide the own ones above it)."""
        return self.shot_until("chat list", lambda s: s.has(
            kwx11.SELECTED, 4, self.search_h, 20, 8 * self.row_h, step=2) and
            (self.outgoing_runs(s) or self.incoming_runs(s)))

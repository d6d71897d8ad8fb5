"""The live window against the test data centre on a private Xvfb display: the
login screen of a fresh data directory driven by phone and code into the live
client, whose chat list the session reads from the server (the fresh peer
cache has none), then the chat list with the open chat's messages, a message typed and sent
(stored once by the server, one more outgoing bubble on the screen), and a
message pushed into another chat flashing that chat's badge. Screenshots of
failed checks are kept under the build directory (test-artifacts/gui)."""
import os
import subprocess
import time
import unittest

import kwtest
import kwx11
from kwtest import BIN, KEY

SIDEBAR_BADGES = (200, 30, 90, 480)   # where the chat rows' badges are drawn
SIDEBAR_ROWS = (8, 30, 190, 480)   # left of the login field


@unittest.skipIf(kwx11.tools_missing(), "needs Xvfb, xdotool and xwd")
class LiveWindow(kwtest.DcTestCase):
    SCENARIO = "demo"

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

    def start_live(self):
        dcs = []
        for dc in range(1, 6):
            dcs += ["--mtproto-dc", str(dc), "127.0.0.1", str(self.dc.port(dc))]
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen([BIN, "--mtproto-server-key", KEY, *dcs, "--gui-live"],
                                         cwd=self.cwd, env=self.x.env(self.env), stdout=out,
                                         stderr=subprocess.STDOUT)
        try:
            return self.x.find_window(timeout=60)
        except AssertionError as e:
            self.fail("%s: %r" % (e, open(self.out_path).read()))

    def shot_until(self, name, ready, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            shot = self.x.shot()
            if ready(shot):
                return shot
            if time.monotonic() > deadline:
                path = shot.save("live-" + name.replace(" ", "-"))
                self.fail("%s never showed (screenshot %s)" % (name, path))
            time.sleep(0.25)

    def key(self, window, *keys):
        self.x.xdotool("key", "--window", str(window), *keys)

    def type(self, window, text):
        self.x.xdotool("type", "--window", str(window), "--delay", "5", text)

    @staticmethod
    def outgoing_bubbles(shot):
        """Runs of the outgoing bubble colour down the pane's right side."""
        runs, inside = 0, False
        for y in range(40, 500):
            hit = shot.pixel(790, y) == kwx11.ACCENT
            if hit and not inside:
                runs += 1
            inside = hit
        return runs

    def test_login_screen_then_chat_send_and_a_pushed_message(self):
        # A fresh data directory: no authorization, so the login screen
        # (the whole window in the pane colour, the field on the surface).
        window = self.start_live()
        self.shot_until("login screen", lambda s: s.has(kwx11.SURFACE, 250, 280, 320, 20) and
                        not s.has(kwx11.SURFACE, *SIDEBAR_ROWS, step=4))
        self.type(window, "15550100")
        self.key(window, "Return")
        time.sleep(1)
        self.type(window, "11111")
        self.key(window, "Return")

        # Logged in: the live client. A login leaves no chats in the peer
        # cache, so the session reads them from the server at open: the chat
        # list shows (avatar squares in the sidebar) and the cache lists them.
        self.shot_until("live after login", lambda s: any(s.has(c, *SIDEBAR_ROWS, step=2)
                                                          for c in kwx11.AVATAR))
        self.assertTrue(os.path.exists(self.path("telegram-auth.bin")))
        self.assertIn("peer 1 ", self.read("data/telegram-peers.txt"))
        self.x.close_window(window)
        self.assertEqual(self.proc.wait(timeout=30), 0)

        # The one-shot chat listing still merges into that cache, then the
        # live client again.
        r = self.kw("--mtproto-auth-list-peers-file", *self.at(2), "data/telegram-api.txt",
                    "telegram-auth.bin", "2", "20", "data/telegram-peers.txt")
        self.assertEqual(r.rc, 0, r)
        window = self.start_live()
        # the first chat's messages: own bubbles, or received ones when the
        # photo message's picture has moved the own ones above the view
        shot = self.shot_until("chat list", lambda s: any(s.has(c, *SIDEBAR_ROWS, step=2)
                                                          for c in kwx11.AVATAR) and
                               (self.outgoing_bubbles(s) > 0 or
                                s.has(kwx11.SURFACE, 310, 60, 8, 400, step=2)))
        before = self.outgoing_bubbles(shot)

        # Typing and sending: the server stores it once, the window shows one
        # more outgoing bubble (the poll does not add it a second time).
        self.x.xdotool("mousemove", "--window", str(window), "400", "524", "click", "1")
        text = "sent from the window %d" % os.getpid()
        self.type(window, text)
        self.key(window, "Return")
        self.shot_until("sent bubble", lambda s: self.outgoing_bubbles(s) == before + 1)
        time.sleep(8)  # a few ticks of the poll
        shot = self.x.shot()
        if self.outgoing_bubbles(shot) != before + 1:
            self.fail("the sent message shows %d times (screenshot %s)" % (
                self.outgoing_bubbles(shot) - before, shot.save("live-sent-once")))
        stored = [m for peer in ("bob", "grace", "lounge")
                  for m in self.dc.history("me", peer) if m.get("text") == text]
        self.assertEqual(len(stored), 1, stored)

        # A message pushed into a chat that is not open: its badge flashes
        # (drawn in the accent colour) once the update poll sees it.
        self.key(window, "Escape")
        self.assertFalse(self.x.shot().has(kwx11.ACCENT, *SIDEBAR_BADGES))
        for peer in ("grace", "bob"):
            self.dc.push_message(to="me", frm=peer, text="pushed to the window")
        self.shot_until("flashing badge", lambda s: s.has(kwx11.ACCENT, *SIDEBAR_BADGES), 90)

        self.x.close_window(window)
        self.assertEqual(self.proc.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()

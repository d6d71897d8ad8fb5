"""The live window across a dropped link: the data centre closes the
connection and refuses new ones while Bob writes three messages; the window
says "connecting...", and once connections are accepted again it reconnects
on a fresh session by itself and the missed messages appear in the open chat
(the network timings divided by 10 with KW_NET_TIME_DIVISOR). A message
typed while down stays in the input and goes once when sent again."""
import os
import sys
import time
import unittest

import kwlive
import kwx11

INCOMING = kwx11.SURFACE   # the incoming bubbles' pen


class LiveReconnect(kwlive.LiveCase):
    PREFIX = "live-reconnect"

    def incoming_runs(self, shot):
        """(top, bottom) of each incoming bubble down the pane's left side."""
        runs, start = [], None
        x = kwlive.SIDEBAR + 14
        for y in range(40, 500):
            hit = shot.pixel(x, y) == INCOMING
            if hit and start is None:
                start = y
            if not hit and start is not None:
                runs.append((start, y - 1))
                start = None
        if start is not None:
            runs.append((start, 499))
        return runs

    def log_has(self, text):
        path = os.path.join(self.data_dir, "tg-gui-debug.log")
        if not os.path.exists(path):
            return False
        with open(path, errors="replace") as f:
            return text in f.read()

    def wait_log(self, text, seconds=60):
        deadline = time.monotonic() + seconds
        while not self.log_has(text):
            if time.monotonic() > deadline:
                self.fail("%r never logged" % text)
            time.sleep(0.1)

    def test_drop_and_restore(self):
        self.env["KW_NET_TIME_DIVISOR"] = "10"
        self.log_in_demo()
        self.start_live("--gui-live-debug")
        shot = self.wait_chat_list()
        runs = self.incoming_runs(shot)
        self.check(shot, bool(runs), "bob-before", "no incoming bubble in Bob's chat")
        last_before = runs[-1][1] - runs[-1][0]
        self.dc.refuse(drop=True)
        self.wait_log("life: connection lost")
        for n in (1, 2, 3):
            self.dc.push_message(to="me", frm="bob", text="missed in the window %d" % n)
        # A send while down keeps the text in the input; nothing goes out.
        sends = len(self.dc.requests(method="messages.sendMessage"))
        typed = "typed in the window while down"
        self.click(400, 524)
        self.type(typed)
        self.key("Return")
        restored = time.monotonic()
        self.dc.accept()
        self.wait_log("life: connected")

        def missed_below_the_last(shot):
            """Three bubbles of one line each below the one that was last."""
            h = [b - t for t, b in self.incoming_runs(shot)]
            return len(h) >= 4 and h[-4] == last_before and h[-1] == h[-2] == h[-3]
        self.shot_until("the missed messages", missed_below_the_last, 45)
        print("\nwindow: restore to missed messages on screen %.2f s" %
              (time.monotonic() - restored), file=sys.stderr)
        self.assertEqual(len(self.dc.requests(method="messages.sendMessage")), sends,
                         "nothing sent while down")
        # Return again once connected: the kept text goes, once.
        self.key("Return")
        deadline = time.monotonic() + 30
        while typed not in [m["text"] for m in self.dc.history("me", "bob")]:
            if time.monotonic() > deadline:
                self.fail("the kept text was never sent (screenshot %s)" %
                          self.x.shot().save(self.PREFIX + "-send"))
            time.sleep(0.25)
        self.assertEqual([m["text"] for m in self.dc.history("me", "bob")].count(typed), 1)
        self.close()


if __name__ == "__main__":
    unittest.main()

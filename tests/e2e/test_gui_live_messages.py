"""The live window against the test data centre, on an account logged in
with the single steps and no peer cache (the window reads the chats itself at
open): a typing notice pushed through the data centre shows in the header, a
read receipt turns the last own message's mark into the read colour, and an
own message is edited and deleted through its context menu (the server holds
the new text, then no message)."""
import time
import unittest

import kwlive
import kwx11

READ = (0x4d, 0xc2, 0xff)   # the read mark's pen


class LiveMessages(kwlive.LiveCase):
    PREFIX = "live-messages"

    def last_bubble(self, shot):
        runs = self.outgoing_runs(shot)
        return runs[-1] if runs else None

    def bubble_region(self, run):
        top, bottom = run
        return kwlive.SIDEBAR, top, kwlive.WIDTH - kwlive.SIDEBAR - 16, bottom - top + 1

    def context_item(self, run, item):
        """Right-click the bubble, then click item 0 Reply, 1 Edit, 2 Delete."""
        mx, my = 600, (run[0] + run[1]) // 2
        self.click(mx, my, 3)
        time.sleep(0.5)
        self.click(mx + 30, my + 2 + item * (self.lh + 4) + (self.lh + 4) // 2)

    def bob_ids(self):
        return {m["id"]: m.get("text") for m in self.dc.history("me", "bob")}

    def test_typing_receipt_edit_delete(self):
        self.log_in_demo()
        self.start_live()
        shot = self.wait_chat_list()
        self.assertIn("peer 1 ", self.read("data/telegram-peers.txt"))

        # A typing notice from Bob (the open chat), pushed again while we
        # wait as a client repeats it while typing.
        self.check(shot, not shot.has(kwx11.ACCENT, *self.typing_region()), "typing-early",
                   "a typing notice before anyone typed")
        self.dc.typing(to="me", frm="bob")
        last = [time.monotonic()]

        def again():
            if time.monotonic() - last[0] > 2:
                self.dc.typing(to="me", frm="bob")
                last[0] = time.monotonic()
        self.shot_until("typing notice", lambda s: s.has(kwx11.ACCENT, *self.typing_region()),
                        40, between=again)

        # Send; the new own message is not read yet, then Bob reads it.
        before = len(self.outgoing_runs(self.x.shot()))
        self.click(400, 524)
        text = "receipt probe"
        self.type(text)
        self.key("Return")
        shot = self.shot_until("sent", lambda s: len(self.outgoing_runs(s)) == before + 1)
        ids = [i for i, t in self.bob_ids().items() if t == text]
        self.assertEqual(len(ids), 1)
        run = self.last_bubble(shot)
        self.check(shot, not shot.has(READ, *self.bubble_region(run)), "unread-mark",
                   "the new message shows as read before any receipt")
        self.dc.read_outbox(to="me", peer="bob")
        shot = self.shot_until("read mark", lambda s: s.has(READ, *self.bubble_region(
            self.last_bubble(s))), 40)

        # Edit through the context menu: the input takes the text; it is
        # replaced and saved; the server holds the new text.
        self.context_item(self.last_bubble(shot), 1)
        time.sleep(0.5)
        self.key("--repeat", str(len(text)), "BackSpace")
        self.type("edited in the window")
        self.key("Return")
        deadline = time.monotonic() + 30
        while self.bob_ids().get(ids[0]) != "edited in the window":
            if time.monotonic() > deadline:
                path = self.x.shot().save(self.PREFIX + "-edit")
                self.fail("the edit never reached the server: %r (screenshot %s)" %
                          (self.bob_ids().get(ids[0]), path))
            time.sleep(0.25)
        shot = self.x.shot()
        self.check(shot, len(self.outgoing_runs(shot)) == before + 1, "edited-once",
                   "the edit changed the number of own bubbles")

        # Delete through the context menu and its requester (RETURN chooses
        # Delete): gone on the server and from the screen.
        self.context_item(self.last_bubble(shot), 2)
        time.sleep(0.5)
        self.key("Return")
        deadline = time.monotonic() + 30
        while ids[0] in self.bob_ids():
            if time.monotonic() > deadline:
                path = self.x.shot().save(self.PREFIX + "-delete")
                self.fail("the message was never deleted (screenshot %s)" % path)
            time.sleep(0.25)
        self.shot_until("deleted", lambda s: len(self.outgoing_runs(s)) == before)
        self.close()


if __name__ == "__main__":
    unittest.main()

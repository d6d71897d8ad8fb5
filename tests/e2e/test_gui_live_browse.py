"""The live window against the test data centre, on an account logged in
with the single steps and no peer cache (the window reads the chats itself at
open): the open chat without an unread badge, avatars (a chat row shows its decoded stripped thumbnail, which the
data centre gives a colour of its own, and after the chat is opened the
fetched profile photo), older history loaded by scrolling up with the wheel
and by dragging the message scrollbar's thumb to the top, a search that opens
its one result, and a chat dragged to another place in the list (the peer
cache's order follows)."""
import os
import re
import time
import unittest

import kwlive
import kwx11
from world import stripped_thumb

STRIPPED = (230, 200, 40)   # Grace's stripped thumbnail; her photo has another colour
OLDER = 30                  # messages in Bob's chat before the demo's


def scenario():
    s = kwlive.demo_scenario()
    for u in s["users"]:
        if u["key"] == "grace":
            u["photo"] = {"stripped": stripped_thumb(STRIPPED).hex()}
    older = [{"peer": "bob", "from": "bob" if i % 2 else "me", "text": "older %d" % i,
              "ago": 200000 - i} for i in range(OLDER)]
    s["messages"] = older + s["messages"]
    return s


class LiveBrowse(kwlive.LiveCase):
    SCENARIO = scenario()
    PREFIX = "live-browse"

    def ids(self):
        return {u["key"]: u["id"] for u in self.SCENARIO["users"] + self.SCENARIO["chats"]}

    def cache_order(self):
        return re.findall(r"^peer \d+ type \w+ id (0x[0-9a-f]+)", self.read("data/telegram-peers.txt"),
                          re.M)

    def row_of(self, key):
        """Visible chat row of a peer, by the peer cache's order."""
        return [int(i, 16) for i in self.cache_order()].index(self.ids()[key])

    def history_offsets(self):
        return [e.get("args", {}).get("offset_id", 0)
                for e in self.dc.requests(method="messages.getHistory")]

    def test_avatars_older_history_search_and_drag(self):
        self.log_in_demo()
        self.start_live()
        self.wait_chat_list()
        ids = self.ids()
        grace, bob = self.row_of("grace"), self.row_of("bob")
        self.assertEqual(bob, 0)   # the newest chat, opened at start
        # The open chat shows no unread badge (the server counts its
        # messages unread); the others keep theirs.
        badges = lambda s, row: s.has(kwx11.BADGE, kwlive.SIDEBAR - 60,
                                      self.search_h + row * self.row_h, 56, self.row_h)
        shot = self.x.shot()
        self.check(shot, not badges(shot, bob) and badges(shot, grace), "badges",
                   "the open chat shows an unread badge, or another chat lost its own")

        # Avatars: Grace's row shows her stripped thumbnail (no photo of hers
        # fetched yet), Bob's (open) his fetched photo; neither the plain
        # initials colour.
        avatar_file = "avatars/tgav%08x%08x.jpg" % (ids["grace"] >> 32, ids["grace"] & 0xffffffff)
        shot = self.shot_until("avatars", lambda s: kwlive.near(
            self.avatar_colour(s, grace), STRIPPED) and kwlive.near(
            self.avatar_colour(s, bob), kwlive.photo_colour(ids["bob"])), 30)
        for row in (grace, bob):
            self.check(shot, self.avatar_colour(shot, row) not in kwx11.AVATAR, "initials",
                       "row %d shows the initials colour" % row)
        self.assertFalse(os.path.exists(self.path(avatar_file)))
        self.click(*self.row_centre(grace))
        self.shot_until("fetched photo", lambda s: kwlive.near(
            self.avatar_colour(s, grace), kwlive.photo_colour(ids["grace"])), 30)
        self.assertTrue(os.path.exists(self.path(avatar_file)))

        # Older history of Bob's chat: the wheel up over the message pane
        # until the window asks for the page before the oldest row shown.
        self.click(*self.row_centre(bob))
        time.sleep(1)
        pane = (kwlive.SIDEBAR + 200, 200)
        asked = len([o for o in self.history_offsets() if o])
        deadline = time.monotonic() + 30
        while len([o for o in self.history_offsets() if o]) <= asked:
            if time.monotonic() > deadline:
                path = self.x.shot().save(self.PREFIX + "-wheel")
                self.fail("scrolling up never loaded older messages (screenshot %s)" % path)
            self.click(*pane, button=4)
            time.sleep(0.3)

        # The message scrollbar's thumb dragged to the top asks for more.
        shot = self.x.shot()
        bar_x = kwlive.WIDTH - 14 + 6
        thumb = [y for y in range(40, 500) if shot.pixel(bar_x, y) == (0x93, 0x9a, 0xa6)]
        self.check(shot, bool(thumb), "thumb", "no message scrollbar thumb")
        asked = len([o for o in self.history_offsets() if o])
        self.x.xdotool("mousemove", "--window", str(self.window), str(bar_x), str(thumb[-1] - 2),
                       "mousedown", "1")
        for y in range(thumb[-1] - 2, 30, -20):
            self.x.xdotool("mousemove", "--window", str(self.window), str(bar_x), str(y))
        self.x.xdotool("mouseup", "1")
        deadline = time.monotonic() + 30
        while len([o for o in self.history_offsets() if o]) <= asked:
            if time.monotonic() > deadline:
                path = self.x.shot().save(self.PREFIX + "-thumb")
                self.fail("dragging the thumb up never loaded older messages (screenshot %s)"
                          % path)
            time.sleep(0.25)

        # Search: "hopper" finds Grace alone; ENTER opens her chat at once.
        self.click(100, self.search_h // 2)
        self.type("hopper")
        self.key("Return")
        self.shot_until("search opened", lambda s: s.has(
            kwx11.SELECTED, 4, self.search_h + grace * self.row_h + 2, 20, self.row_h - 4), 30)
        self.assertTrue(self.dc.requests(method="contacts.search"))

        # Drag the second row two rows down: the peer cache's order follows.
        order = self.cache_order()
        x, y = self.row_centre(1)
        self.x.xdotool("mousemove", "--window", str(self.window), str(x), str(y), "mousedown", "1")
        for dy in range(0, 2 * self.row_h + 1, 6):
            self.x.xdotool("mousemove", "--window", str(self.window), str(x), str(y + dy))
        self.x.xdotool("mouseup", "1")
        deadline = time.monotonic() + 20
        while self.cache_order() == order:
            if time.monotonic() > deadline:
                path = self.x.shot().save(self.PREFIX + "-drag")
                self.fail("the drag changed nothing (screenshot %s)" % path)
            time.sleep(0.25)
        moved = self.cache_order()
        self.assertEqual(sorted(moved), sorted(order))
        self.assertNotEqual(moved[1], order[1])
        self.close()


if __name__ == "__main__":
    unittest.main()

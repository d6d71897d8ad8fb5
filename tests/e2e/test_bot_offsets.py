"""Reading with a saved offset across runs, against the local Bot API server:
at most 5 updates per read, the offset saved after each, no update seen
twice, none lost. The guarantee is at least once: a run that stops between
showing an update and saving its offset shows that update again on the next
run (here the offset file cannot be written), and nothing is skipped. Also
the renderings, the bounded loops and the echo bot."""
import os
import re
import unittest

from kwbot import BotTestCase


def ids(r):
    return [int(x) for x in re.findall(r"^telegram update id: (\d+)$", r.out, re.M)]


class Offsets(BotTestCase):
    def texts(self, n, start=0):
        return [{"chat_id": 10 + (i % 2), "text": "m%d" % (start + i)} for i in range(n)]

    def test_six_updates_take_two_reads(self):
        self.api.messages(*self.texts(6))
        offset = self.path("offset.txt")
        r = self.bot("--telegram-read-once-state", self.token, offset)
        self.assertEqual(r.rc, 0, r)
        first = ids(r)
        self.assertEqual(len(first), 5)
        self.assertIn("telegram offset loaded: none", self.mode(r))
        self.assertEqual(self.mode(r)[-2:], ["telegram read once state: processed 5 update(s)",
                                             "telegram read once state: update limit reached: 5"])
        self.assertEqual(self.read("offset.txt"), "%d\n" % (first[-1] + 1))
        r = self.bot("--telegram-read-once-state", self.token, offset)
        self.assertEqual(ids(r), [first[-1] + 1])
        self.assertIn("telegram offset loaded: %d" % (first[-1] + 1), self.mode(r))
        r = self.bot("--telegram-read-once-state", self.token, offset)
        self.assertEqual(self.mode(r)[-1], "telegram read once state: no update to process")
        self.assertEqual(ids(r), [])

    def test_no_update_twice_none_lost_across_runs(self):
        offset = self.path("offset.txt")
        seen = []
        for batch in range(4):
            self.api.messages(*self.texts(batch + 2, start=len(seen)))
            while True:
                r = self.bot("--telegram-read-once-state", self.token, offset)
                self.assertEqual(r.rc, 0, r)
                got = ids(r)
                if not got:
                    break
                seen += got
        self.assertEqual(seen, sorted(set(seen)))
        self.assertEqual(len(seen), 2 + 3 + 4 + 5)
        self.assertEqual(seen, list(range(seen[0], seen[0] + len(seen))))

    def test_stop_between_reading_and_saving_repeats_the_update(self):
        self.api.messages(*self.texts(2))
        self.write("blocker", "a file where a directory should be\n")
        unwritable = self.path("blocker", "offset.txt")
        r = self.bot("--telegram-read-once-state", self.token, unwritable)
        self.assertEqual(r.rc, 2, r)
        shown = ids(r)
        self.assertEqual(len(shown), 1)
        self.assertTrue(self.mode(r)[-1].startswith("telegram offset file: write failed"), r)
        offset = self.path("offset.txt")
        r = self.bot("--telegram-read-once-state", self.token, offset)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(ids(r), [shown[0], shown[0] + 1])  # again, and nothing lost

    def test_malformed_update_is_stepped_over(self):
        self.api.updates({"update_id": 500, "message": {"chat": "not an object"}},
                         {"update_id": 501, "message": {"message_id": 1, "date": 1710000000,
                                                        "chat": {"id": 5}, "text": "ok"}})
        offset = self.path("offset.txt")
        r = self.bot("--telegram-read-once-state", self.token, offset)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("telegram read once state: skipping update 500", self.mode(r))
        self.assertEqual(ids(r), [501])
        self.assertEqual(self.read("offset.txt"), "502\n")

    def test_renderings(self):
        self.api.messages({"chat_id": 7, "text": "one\ttwo", "date": 1710000000,
                           "from": {"id": 7, "first_name": "Ann", "username": "ann"}},
                          {"chat_id": 8, "photo": [], "date": 1710000000})
        os.makedirs(self.data_dir, exist_ok=True)
        r = self.bot("--telegram-inbox", self.token, self.path("o1.txt"))
        self.assertEqual(r.rc, 0, r)
        lines = self.mode(r)
        self.assertEqual(lines[0], "inbox offset loaded: none")
        self.assertRegex(lines[8], r"^inbox line: 2024-03-09 16:00:00 UTC \| \d+ \| chat 7 \| "
                                   r"ann \| text \| one two$")
        self.assertEqual(lines[-1], "inbox processed: 2 update(s)")
        with open(os.path.join(self.data_dir, "telegram-inbox.log")) as f:
            self.assertEqual(len(f.read().splitlines()), 2)
        with open(os.path.join(self.data_dir, "telegram-chats.txt")) as f:
            self.assertEqual(f.read().splitlines()[0].split("|")[:2], ["8", "Tester"])
        self.api.messages({"chat_id": 7, "text": "again",
                           "from": {"id": 7, "first_name": "Ann", "username": "ann"}})
        r = self.bot("--telegram-session", self.token, self.path("o1.txt"),
                     self.path("in.log"), self.path("chats.txt"))
        self.assertEqual(self.mode(r), ["ann: again"])
        r = self.bot("--telegram-session", self.token, self.path("o1.txt"),
                     self.path("in.log"), self.path("chats.txt"))
        self.assertEqual(self.mode(r), ["chat: no new messages"])

    def test_loops(self):
        cases = [
            (["x", "1"], "telegram read loop: invalid poll seconds"),
            (["0", "y"], "telegram read loop: invalid max iterations"),
            (["3601", "1"], "telegram read loop: poll seconds must be <= 3600"),
            (["0", "0"], "telegram read loop: max iterations must be between 1 and 10000"),
            (["0", "10001"], "telegram read loop: max iterations must be between 1 and 10000"),
        ]
        for args, line in cases:
            r = self.bot("--telegram-read-loop", self.token, self.path("o.txt"), *args)
            self.assertEqual((r.rc, self.mode(r)), (2, [line]), args)
        self.api.messages(*self.texts(7))
        r = self.bot("--telegram-read-loop", self.token, self.path("o.txt"), "0", "3")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(len(ids(r)), 7)
        self.assertNotIn("sleep", r.out)
        self.assertEqual([l for l in self.mode(r) if "iteration" in l],
                         ["telegram read loop iteration: %d/3" % i for i in (1, 2, 3)])
        self.api.fault("status", method="getUpdates", code=502)
        r = self.bot("--telegram-read-loop", self.token, self.path("o.txt"), "0", "3")
        self.assertEqual(r.rc, 2, r)
        self.assertIn("telegram read once state getUpdates: http status 502", self.mode(r))
        self.assertEqual(self.mode(r)[0], "telegram read loop iteration: 1/3")

    def test_echo(self):
        self.api.messages({"chat_id": 31, "text": "ping \"q\""}, {"chat_id": 32, "sticker": {}},
                          {"chat_id": 33, "text": "z" * 1200})
        offset = self.path("echo.txt")
        r = self.bot("--telegram-echo-once-state", self.token, offset)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("telegram echo once: update has no text message", self.mode(r))
        self.assertIn("telegram echo once: echo text too long", self.mode(r))
        self.assertEqual(self.mode(r)[-1],
                         "telegram echo once state: processed 3 update(s), sent 1 message(s)")
        self.assertEqual(self.api.sent(), [{"chat_id": "31", "text": "Echo: ping \"q\""}])
        # A failed echo leaves its update for the next run (the server took
        # the message but answered 500: at least once, so it comes twice).
        self.api.messages({"chat_id": 31, "text": "again"})
        self.api.fault("status", method="sendMessage", code=500)
        r = self.bot("--telegram-echo-once-state", self.token, offset)
        self.assertEqual(r.rc, 2, r)
        r = self.bot("--telegram-echo-loop", self.token, offset, "0", "2")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.api.sent()[1:], [{"chat_id": "31", "text": "Echo: again"}] * 2)
        # Without a state file the next offset is printed for the next call.
        self.api.messages({"chat_id": 31, "text": "x"})
        r = self.bot("--telegram-echo-once", self.token, self.read("echo.txt").strip())
        self.assertEqual(r.rc, 0, r)
        self.assertRegex(self.mode(r)[-1], r"^telegram echo once next offset: \d+$")


if __name__ == "__main__":
    unittest.main()

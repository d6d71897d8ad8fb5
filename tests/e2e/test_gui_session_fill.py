"""The window session at open (through the session smoke mode, no display
needed): a peer cache without chats (missing, or a file with no peer rows)
is filled from the server with messages.getDialogs and saved; a cache that
already lists chats is used as it is, without asking the server."""
import re
import unittest

import kwtest

EMPTY_CACHE = "mtproto-peer-cache-v1\ncount 0 total_dialogs 0 users 0 chats 0\n"


class SessionFill(kwtest.DcTestCase):
    SCENARIO = "demo"

    def setUp(self):
        super().setUp()
        self.write_api_file()
        self.log_in("data/telegram-api.txt", "telegram-auth.bin", "data/phone-code-hash.txt",
                    "15550100", "11111")

    def tick_self(self):
        dcs = []
        for dc in range(1, 6):
            dcs += ["--mtproto-dc", str(dc), "127.0.0.1", str(self.dc.port(dc))]
        asked = len(self.dc.requests(method="messages.getDialogs"))
        r = self.kw(*dcs, "--gui-session-tick-self", timeout=120)
        self.assertEqual(r.rc, 0, r)
        m = re.search(r"open ok, (\d+) chats", r.out)
        self.assertIsNotNone(m, r)
        return int(m.group(1)), len(self.dc.requests(method="messages.getDialogs")) - asked

    def assert_filled(self):
        chats, asked = self.tick_self()
        self.assertEqual(asked, 1)
        self.assertGreaterEqual(chats, 7)
        cache = self.read("data/telegram-peers.txt")
        self.assertEqual(len(re.findall(r"^peer \d+ ", cache, re.M)), chats, cache)
        return cache

    def test_missing_cache_is_filled(self):
        self.assert_filled()

    def test_cache_without_chats_is_filled_and_then_kept(self):
        self.write("data/telegram-peers.txt", EMPTY_CACHE)
        cache = self.assert_filled()
        chats, asked = self.tick_self()
        self.assertEqual(asked, 0)
        self.assertEqual(self.read("data/telegram-peers.txt"), cache)


if __name__ == "__main__":
    unittest.main()

"""Session life on a failing network, end to end: the real binary against the
test data centre's faults. The console chat in tmux keeps going across a
dropped and refused link and across a black-holed one noticed by the
keep-alive (network timings divided by 10 with KW_NET_TIME_DIVISOR): the
messages missed meanwhile are shown once, in order, and a line typed while
down is delivered once (one random_id in the data centre's log). One-shot
commands wait out a short flood wait once and end at once on a long one; an
ended login ends a one-shot command and the chat with one line, status 2, the
authorization file kept and the terminal restored. The times from the
restore to the missed messages on screen are printed for the notes."""
import os
import sys
import time
import unittest

import kwtest
import test_console_chat as console
from kwtest import API_ID

ENDED = "the login has ended (%s); log in again with --mtproto-start"


class ChatAcrossFaults(console.ConsoleChat):
    """The chat's own tests run in test_console_chat; these are the faults."""

    def setUp(self):
        super().setUp()
        self.term.env["KW_NET_TIME_DIVISOR"] = "10"

    def open_bob(self):
        api = self.write_api_file()
        self.log_in(api, "telegram-auth.bin", "data/hash.txt", "15550100", "11111")
        self.start("--mtproto-chat-file", "127.0.0.1", str(self.dc.port(2)), api,
                   "telegram-auth.bin", "2", "data/telegram-peers.txt")
        s = self.wait_for("Peer index:")
        self.type(self.row_number(s, "Bob Builder"))
        self.wait_for("make -j2", "the recent messages of Bob")
        # No automatic reads: the session life alone notices and catches up.
        self.type("/watch off")
        self.wait_for("Auto-read disabled.")

    def status_line(self):
        return self.screen().splitlines()[0]

    def missed_while_down(self, tag):
        """Three messages from Bob and a typed line while the link is down,
        then the restore: each shown once, in order, the line sent once."""
        self.wait_for("Connection lost; reconnecting...", "the lost link")
        self.assertIn("connecting...", self.status_line())
        texts = ["%s missed %d" % (tag, n) for n in (1, 2, 3)]
        for text in texts:
            self.dc.push_message(to="me", frm="bob", text=text)
        other = "%s from Grace meanwhile" % tag   # another chat: an alert line
        self.dc.push_message(to="me", frm="grace", text=other)
        typed = "%s typed while down" % tag
        self.type(typed)
        self.wait_for("Message pending: it is sent when the connection is back.")
        before = len(self.dc.requests(method="messages.sendMessage"))
        restored = time.monotonic()
        self.dc.accept()
        s = self.wait_for("Bob Builder: " + texts[2], "the missed messages", seconds=45)
        shown = time.monotonic() - restored
        s = self.wait_for("[\u2713]", "the pending line confirmed", seconds=45)
        s = self.wait_for(other, "the alert line of the other chat", seconds=45)
        for text in texts + [other]:
            self.assertEqual(s.count(text), 1, s)
        self.assertLess(s.index(texts[0]), s.index(texts[1]))
        self.assertLess(s.index(texts[1]), s.index(texts[2]))
        self.assertIn("Connection restored.", s)
        self.assertIn("connected", self.status_line())
        sends = [e for e in self.dc.requests(method="messages.sendMessage")[before:]
                 if e["args"].get("message") == typed]
        self.assertEqual(len({str(e["args"]["random_id"]) for e in sends}), 1, sends)
        history = [m["text"] for m in self.dc.history(owner="me", peer="bob")]
        self.assertEqual(history.count(typed), 1, history)
        print("\n%s: restore to missed messages on screen %.2f s" % (tag, shown),
              file=sys.stderr)
        self.type("/quit")
        self.assertEqual(self.exit_line(), "chat-exit=0")
        self.assert_terminal_restored()

    def test_dropped_and_refused_link(self):
        self.open_bob()
        self.dc.refuse(drop=True)
        self.missed_while_down("drop")

    def test_black_holed_link_noticed_by_keep_alive(self):
        self.open_bob()
        # The keep-alive pings while the link lives (every 6 s here, 60 s
        # without the divisor), each arming the server's disconnect delay.
        pings = []
        for _ in range(300):
            pings = self.dc.requests(method="ping_delay_disconnect")
            if len(pings) >= 2:
                break
            time.sleep(0.1)
        self.assertGreaterEqual(len(pings), 2, "the keep-alive pings")
        print("\nkeep-alive: pings %.2f s apart (scaled by 10)" %
              (pings[1]["time"] - pings[0]["time"]), file=sys.stderr)
        self.dc.refuse()
        self.assertGreaterEqual(self.dc.blackhole(), 1)
        self.missed_while_down("hole")

    def test_flood_waits_in_the_chat(self):
        self.open_bob()
        # A wait of up to a minute holds the line back, then it is sent once.
        before = len(self.dc.requests(method="messages.sendMessage"))
        self.dc.fault("rpc_error:messages.sendMessage", arg=[420, "FLOOD_WAIT_2"])
        self.type("after the flood wait")
        self.wait_for("Flood wait 2 s: the message is sent when it ends.")
        s = self.wait_for("[\u2713]", "the held line sent")
        sends = self.dc.requests(method="messages.sendMessage")[before:]
        self.assertEqual(len(sends), 2, sends)
        self.assertEqual(sends[0]["args"]["random_id"], sends[1]["args"]["random_id"])
        # A longer one fails the line with the wait.
        self.dc.fault("rpc_error:messages.sendMessage", arg=[420, "SLOWMODE_WAIT_300"])
        self.type("not after a long wait")
        self.wait_for("Message not sent: flood wait 300 s.")
        history = [m["text"] for m in self.dc.history(owner="me", peer="bob")]
        self.assertEqual(history.count("after the flood wait"), 1, history)
        self.assertNotIn("not after a long wait", history)
        self.type("/quit")
        self.assertEqual(self.exit_line(), "chat-exit=0")

    def test_login_ended_mid_session(self):
        self.open_bob()
        self.dc.end_login(user="me", message="SESSION_REVOKED")
        self.keys("Enter")  # read now: the call that learns it
        line = self.exit_line()
        s = self.screen()
        self.assertIn("chat: " + ENDED % "SESSION_REVOKED", s)
        self.assertEqual(line, "chat-exit=2")
        self.assert_terminal_restored()
        self.assertTrue(os.path.exists(self.path("telegram-auth.bin")))


# The inherited tests of the chat run in their own file.
for _name in dir(console.ConsoleChat):
    if _name.startswith("test_") and _name not in ChatAcrossFaults.__dict__:
        setattr(ChatAcrossFaults, _name, None)


class OneShotFaults(kwtest.DcTestCase):
    SCENARIO = "demo"

    def setUp(self):
        super().setUp()
        self.write_api_file()
        self.log_in("data/telegram-api.txt", "telegram-auth.bin", "data/hash.txt", "15550100",
                    "11111")

    def send_self(self, text):
        return self.kw("--mtproto-auth-send-self", *self.at(), API_ID, "telegram-auth.bin", "2",
                       text)

    def self_texts(self):
        return [m["text"] for m in self.dc.history(owner="me", peer="me")]

    def test_flood_waits(self):
        label = "mtproto messages.sendMessage(self): "
        # A short wait is waited out once: one line, the same message again.
        before = len(self.dc.requests(method="messages.sendMessage"))
        self.dc.fault("rpc_error:messages.sendMessage", arg=[420, "FLOOD_WAIT_3"])
        r = self.send_self("after a short flood wait")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.err.count(label + "flood wait 3 s, waiting\n"), 1, r)
        sends = self.dc.requests(method="messages.sendMessage")[before:]
        self.assertEqual(len(sends), 2, sends)
        self.assertEqual(sends[0]["args"]["random_id"], sends[1]["args"]["random_id"])
        self.assertEqual(self.self_texts().count("after a short flood wait"), 1)

        # A long one ends the command: its line names the seconds.
        for message in ("FLOOD_WAIT_300", "FLOOD_PREMIUM_WAIT_300", "SLOWMODE_WAIT_300"):
            before = len(self.dc.requests(method="messages.sendMessage"))
            self.dc.fault("rpc_error:messages.sendMessage", arg=[420, message])
            r = self.send_self("not after a long one")
            self.assertEqual(r.rc, 2, r)
            self.assertIn(label + "flood wait 300 s\n", r.out + r.err)
            self.assertNotIn("waiting", r.err)
            self.assertEqual(len(self.dc.requests(method="messages.sendMessage")[before:]), 1)
        self.assertNotIn("not after a long one", self.self_texts())

    def test_login_ended_on_a_history_call(self):
        def key_lines():
            with open(self.path("telegram-auth.bin")) as f:
                return [ln for ln in f if ln.startswith(("auth_key", "dc_id"))]
        key = key_lines()
        self.assertTrue(key)
        for message in ("AUTH_KEY_UNREGISTERED", "USER_DEACTIVATED_BAN"):
            self.dc.end_login(user="me", message=message)
            r = self.kw("--mtproto-auth-get-history-self", *self.at(), API_ID,
                        "telegram-auth.bin", "2", "5")
            self.assertEqual(r.rc, 2, r)
            self.assertIn("mtproto messages.getHistory(self): " + ENDED % message + "\n",
                          r.out + r.err)
            self.assertEqual(key_lines(), key, "the authorization is kept")
        # The next start asks for a new login (here its first prompt meets
        # closed input).
        dcs = []
        for dc in range(1, 6):
            dcs += ["--mtproto-dc", str(dc), *self.at(dc)]
        r = self.kw(*dcs, "--mtproto-start", stdin="")
        self.assertIn("The saved login has ended. Starting login wizard.", r.out, r)
        self.assertEqual(key_lines(), key, "the authorization is kept")


class LoginRefusals(kwtest.DcTestCase):
    SCENARIO = "demo"

    def test_own_lines_at_login(self):
        api = self.write_api_file()
        for code, message, line in (
                (400, "API_ID_INVALID", "api-id-invalid: the service does not accept this "
                 "api_id and api_hash (the API credentials file)"),
                (406, "UPDATE_APP_TO_LOGIN", "update-app-to-login: the service asks for a newer "
                 "app before this account may log in")):
            self.dc.fault("rpc_error:auth.sendCode", arg=[code, message])
            r = self.kw("--mtproto-auth-send-code-file", *self.at(2), "2", api, "15550100",
                        "auth.bin", "hash.txt")
            self.assertEqual(r.rc, 2, r)
            self.assertIn("mtproto auth.sendCode: " + line + "\n", r.out + r.err)


if __name__ == "__main__":
    unittest.main()

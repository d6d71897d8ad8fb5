"""The console chat end to end: the real binary in tmux against the test data
centre. --mtproto-start from nothing (credentials prompts, the wizard with a
DC migration and two-step verification), choosing a chat, the new-messages
marker, UTF-8 editing and sending, the automatic read (nothing repeated,
nothing while text is half typed), an alert line for another chat, a
bracketed paste sent as one message, /add by @username and by search, Tab and
/swap, function keys, /search, /remove, /history, paging, /quit with the
user's screen back; then a lost connection re-established without leaving
the chat, and Ctrl-C restoring the terminal; F-keys and Shift+F-keys
switching among 14 chats and two Ctrl-C at once; an unusable or missing
authorization, the credentials prompts and an unknown data centre."""
import os
import time
import unittest

import kwtest
import kwtmux
from kwtest import API_HASH, API_ID, BIN, KEY


@unittest.skipUnless(kwtmux.AVAILABLE, kwtmux.SKIP_REASON)
class ConsoleChat(kwtest.DcTestCase):
    SCENARIO = "demo"

    def setUp(self):
        super().setUp()
        env = dict(self.env, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
        env.pop("NO_COLOR", None)
        self.term = kwtmux.Terminal("chat", env)

    def tearDown(self):
        self.term.close()
        super().tearDown()

    def start(self, *args):
        dcs = []
        for dc in range(1, 6):
            dcs += ["--mtproto-dc", str(dc), "127.0.0.1", str(self.dc.port(dc))]
        cmd = " ".join("'%s'" % a for a in [BIN, "--mtproto-server-key", KEY, *dcs, *args])
        script = ("trap true INT; echo shell-screen-before; stty -g > '{t}/stty-before'; cd '{c}' && {k}; "
                  "echo chat-exit=$?; stty -g > '{t}/stty-after'; sleep 60").format(
                      t=self.tmp, c=self.cwd, k=cmd)
        self.term.start(script)

    def screen(self):
        return self.term.screen()

    def wait_for(self, text, what=None, count=1, seconds=60):
        """Polls the screen until `text` shows (at least `count` times)."""
        return self.term.wait_for(text, what, count, seconds)

    def wait_title(self, chat, seconds=60):
        """Waits until the layout's status line names the current chat; the
        transcript scrolls, the status line stays put."""
        for _ in range(int(seconds * 10)):
            lines = self.screen().splitlines()
            if lines and "Kettlewire - " + chat in lines[0]:
                return
            time.sleep(0.1)
        self.fail("status line never named %s; screen:\n%s" % (chat, self.screen()))

    def wait_after(self, marker, text, seconds=60):
        """Waits until `text` shows below the last `marker` on the screen, so
        that an older copy further up does not count."""
        for _ in range(int(seconds * 10)):
            screen = self.screen()
            at = screen.rfind(marker)
            if at >= 0 and text in screen[at:]:
                return screen
            time.sleep(0.1)
        self.fail("%r after %r not seen; screen:\n%s" % (text, marker, self.screen()))

    def assert_terminal_restored(self):
        """The terminal is the user's again: the same mode as before the
        program, the normal screen, the cursor shown."""
        for _ in range(50):
            if os.path.exists(os.path.join(self.tmp, "stty-after")):
                break
            time.sleep(0.1)
        with open(os.path.join(self.tmp, "stty-before")) as a, \
                open(os.path.join(self.tmp, "stty-after")) as b:
            self.assertEqual(a.read(), b.read(), "the terminal mode is restored")
        flags = self.term.show("#{alternate_on} #{cursor_flag}")
        self.assertEqual(flags.split(), ["0", "1"], "normal screen, cursor shown")

    def exit_line(self):
        """The shell's "chat-exit=<status>" line once the program ended."""
        s = self.wait_for("chat-exit=", "the program's end")
        return [ln for ln in s.splitlines() if ln.startswith("chat-exit=")][-1]

    def keys(self, *keys):
        self.term.keys(*keys)

    def type(self, text, enter=True):
        self.term.type(text)
        if enter:
            self.keys("Enter")

    def log_in_and_open(self):
        self.start("--mtproto-start")
        self.wait_for("api_id:")
        self.type(API_ID)
        self.wait_for("api_hash:")
        self.type(API_HASH)
        self.wait_for("Phone number")
        self.type("15550200")           # grace: DC 2, asked first at DC 4
        self.wait_for("code (empty to abort)")
        self.type("22222")
        self.wait_for("password, empty to abort")
        self.type("correct horse")
        s = self.wait_for("Peer index:", seconds=120)
        self.assertIn("Groups and channels:", s)
        return s

    def row_number(self, screen, title):
        for line in screen.splitlines():
            head, _, rest = line.partition(". ")
            if head.strip().isdigit() and rest.startswith(title):
                return head.strip()
        self.fail("%s not in the list:\n%s" % (title, screen))

    def test_start_chat_and_commands(self):
        s = self.log_in_and_open()
        self.assertTrue(os.path.exists(self.path("data/telegram-api.txt")))
        lounge = self.row_number(s, "MorphOS Lounge")
        self.type(lounge)
        s = self.wait_for("Bob Builder: @ada_kw did", "the recent messages")
        self.assertIn("Kettlewire - MorphOS Lounge", s.splitlines()[0])
        self.assertIn("--- new messages ---", s)
        marker = s.index("--- new messages ---")
        self.assertLess(s.index("Anyone tried the new Ambient?"), marker)
        self.assertLess(marker, s.index("@ada_kw did"))
        self.assertNotIn("shell-screen-before", s, "on the alternate screen")

        # UTF-8 typing and editing by whole characters: Left twice, Backspace
        # removes one wide character, the insertion lands before the caret.
        self.type("/watch 1")
        self.wait_for("Auto-read every 1 second(s).")
        self.type("héllo 日本語", enter=False)
        self.keys("Left", "Left", "BSpace", "Home", "Delete")
        self.type("X", enter=False)
        self.wait_for("Grace Hopper: Xéllo 本語", "the edited line on the input row")
        self.keys("Enter")
        self.wait_for("[\u2713]", "the send confirmation")
        texts = [m["text"] for m in self.dc.history(owner="grace", peer="lounge")]
        self.assertIn("Xéllo 本語", texts, "sent as typed, UTF-8")

        # The automatic read shows a new message, not the one just sent.
        self.dc.push_message(to="grace", frm="bob", peer="lounge", text="first after send")
        s = self.wait_for("Bob Builder: first after send", "the automatic read")
        self.assertEqual(s.count("Xéllo 本語"), 1, "the sent message is not printed again")

        # Half-typed text holds the automatic read back until it is cleared.
        self.type("draft", enter=False)
        self.dc.push_message(to="grace", frm="bob", peer="lounge", text="while typing")
        self.wait_for("Grace Hopper: draft")
        time.sleep(2.5)  # two intervals of /watch 1 pass with text typed
        self.assertNotIn("while typing", self.screen())
        for _ in range(5):
            self.keys("BSpace")
        self.wait_for("Bob Builder: while typing", "the read after clearing the line")

        # A message in another chat arrives as an alert line.
        self.dc.push_message(to="grace", frm="bob", text="private hello")
        self.wait_for("private hello", "the alert line")

        # A bracketed paste of two lines is one message with its line break.
        self.term.paste("pasted one\npasted two")
        self.wait_for("pasted one pasted two", "the pasted block on the input row")
        self.keys("Enter")
        self.wait_for("[\u2713]", count=2)
        texts = [m["text"] for m in self.dc.history(owner="grace", peer="lounge")]
        self.assertIn("pasted one\npasted two", texts, "one message with its line break")

        self.type("/watch off")
        self.wait_for("Auto-read disabled.")

        # /add by @username, Tab back and forth, /swap.
        self.type("/add @bob_builder")
        self.wait_title("Bob Builder")
        self.keys("Tab")
        self.wait_title("MorphOS Lounge")
        self.keys("Tab")
        self.wait_title("Bob Builder")
        self.type("/swap")
        self.wait_title("MorphOS Lounge")

        # /search in the cache, /add by search.
        self.type("/search lounge")
        self.wait_for("Matches:")
        self.type("/add Linus")
        s = self.wait_for("Choose result number (empty to cancel):")
        self.assertIn("Search results:", s)
        number = [ln.split(".")[0] for ln in s.splitlines() if "Linus" in ln and "[user]" in ln]
        self.assertTrue(number, s)
        self.type(number[-1].strip())
        self.wait_for("Current chat: Linus")

        # Function keys: F1 opens chat 1; F9 names a chat that is not cached.
        self.type("/peers")
        s = self.wait_for("Type a number, /search text, or /add name.")
        rows = [ln for ln in s.splitlines() if ln[:1].isdigit() and ". " in ln]
        self.assertGreaterEqual(len(rows), 3)
        self.keys("F1")
        self.wait_for("Current chat: " + rows[0].split(". ", 1)[1].split(" ")[0])
        self.keys("F9")
        self.wait_for("9: peer-not-found")

        # A history holding an object nobody knows: the messages before it
        # are shown, and one line says how many could not be.
        self.dc.fault("unknown_in_messages", count=50, arg=1)
        self.type("/history")
        self.wait_for("could not be shown (unknown 0x12345678)", "the unreadable-messages line")
        self.dc.clear_faults()

        # /history, then paging back through the transcript and forward again.
        self.type("/history")
        self.keys("PPage")
        self.wait_for("older messages", "the paged-back separator")
        self.keys("NPage")
        self.keys("NPage")

        # /remove the chat added by search, then pick one again.
        self.type("/peers")
        s = self.wait_after("/peers", "Type a number, /search text, or /add name.")
        linus = self.row_number(s[s.rfind("/peers"):], "Linus")
        self.type("/remove " + linus)
        self.wait_for("Removed Linus.")
        self.wait_for("Peer index:")
        self.type("1")
        self.wait_after("Removed Linus.", "Current chat:")

        self.type("/quit")
        self.wait_for("chat-exit=0", "the exit status")
        # The user's screen is back: the shell's lines before the program,
        # with what the login printed below them (scrollback included).
        s = self.term.screen(history=True)
        self.assertIn("shell-screen-before", s, "the user's screen is back")
        self.assertNotIn("Commands:", s)

    def test_reconnect_and_ctrl_c(self):
        # A login made with the single steps; the chat over explicit files.
        api = self.write_api_file()
        self.log_in(api, "telegram-auth.bin", "data/hash.txt", "15550100", "11111")
        self.start("--mtproto-chat-file", "127.0.0.1", str(self.dc.port(2)), api,
                   "telegram-auth.bin", "2", "data/telegram-peers.txt")
        s = self.wait_for("Peer index:")
        self.type(self.row_number(s, "Bob Builder"))
        self.wait_for("make -j2", "the recent messages of Bob")
        self.type("/watch 1")
        self.wait_for("Auto-read every 1 second(s).")

        # The server drops every connection: the next read reconnects.
        self.dc.drop_connections(dc=2)
        self.dc.push_message(to="me", frm="bob", text="after the drop")
        self.wait_for("Bob Builder: after the drop", "the message read after reconnecting")
        s = self.screen()
        self.assertIn("Kettlewire - Bob Builder", s, "still in the chat")

        # Ctrl-C: the program ends and the terminal is the user's again
        # (screen, mode, bracketed paste off).
        self.keys("C-c")
        s = self.wait_for("chat-exit=", "the exit after Ctrl-C")
        self.assertIn("shell-screen-before", s)
        self.assertNotIn("Auto-read every", s)
        self.assertEqual(self.exit_line(), "chat-exit=0")
        self.assert_terminal_restored()

    def chat_file_with_rows(self, rows):
        """Logs in with the single steps, fills the peer cache with the
        account's chats and copies of the first one titled "Copy <n>" up to
        `rows` rows, and opens the chat over the explicit files on chat 1."""
        api = self.write_api_file()
        self.log_in(api, "telegram-auth.bin", "data/hash.txt", "15550100", "11111")
        r = self.kw("--mtproto-auth-list-peers-file", *self.at(2), api, "telegram-auth.bin", "2",
                    "20", "data/telegram-peers.txt")
        self.assertEqual(r.rc, 0, r)
        lines = self.read("data/telegram-peers.txt").splitlines()
        peers = [ln for ln in lines if ln.startswith("peer ")]
        first = peers[0].split(" username ")[0]
        for n in range(len(peers) + 1, rows + 1):
            peers.append("peer %d %s username - title Copy %d" % (n, first.split(" ", 2)[2], n))
        head = [ln for ln in lines if not ln.startswith("peer ")]
        head = [("count %d" % len(peers)) + ln[ln.index(" total_dialogs"):]
                if ln.startswith("count ") else ln for ln in head]
        self.write("data/telegram-peers.txt", "\n".join(head + peers) + "\n")
        self.start("--mtproto-chat-file", "127.0.0.1", str(self.dc.port(2)), api,
                   "telegram-auth.bin", "2", "data/telegram-peers.txt")
        s = self.wait_for("Peer index:")
        self.assertIn("Copy %d" % rows, s)
        self.type("1")
        self.wait_title(peers[0].split(" title ")[1])

    def test_function_keys_and_a_second_ctrl_c(self):
        # F-keys switch to chats 1..10, Shift+F-keys to 11..20, in the forms
        # the terminal sends (tmux: ESC O P, ESC [ 1;2 P, ESC [ 15;2 ~ ...).
        self.chat_file_with_rows(14)
        self.type("/watch off")
        self.wait_for("Auto-read disabled.")
        for key, chat in (("F2", "MorphOS Lounge"), ("S-F1", "Copy 11"), ("F10", "Copy 10"),
                          ("S-F4", "Copy 14"), ("F1", "Bob Builder"), ("S-F3", "Copy 13")):
            self.keys(key)
            self.wait_title(chat)
        self.keys("S-F5")
        self.wait_for("15: peer-not-found")
        self.keys("S-F10")
        self.wait_for("20: peer-not-found")
        self.wait_title("Copy 13")

        # Two Ctrl-C at once: the second, while the first is still pending,
        # ends the program by the signal; either way the terminal is back.
        self.keys("C-c", "C-c")
        self.assertIn(self.exit_line(), ("chat-exit=0", "chat-exit=130"))
        self.assert_terminal_restored()
        self.assertIn("shell-screen-before", self.screen())

    def test_unusable_authorization(self):
        # An authorization file that does not load: one line on the user's
        # screen, status 2, the terminal untouched.
        api = self.write_api_file()
        self.write("bad-auth.bin", "mtproto-authorization-v1\ndc_id=2\n")
        self.start("--mtproto-chat-file", "127.0.0.1", str(self.dc.port(2)), api, "bad-auth.bin",
                   "2", "data/telegram-peers.txt")
        self.assertEqual(self.exit_line(), "chat-exit=2")
        s = self.screen()
        shown = s[s.index("shell-screen-before"):s.index("chat-exit=")].strip().splitlines()
        self.assertEqual(shown[1:], ["chat: auth-file-unusable (parse-error)"])
        self.assert_terminal_restored()
        self.assertTrue(os.path.exists(self.path("bad-auth.bin")), "left as it was")

    def test_missing_authorization_and_closed_wizard(self):
        # No authorization file: the wizard starts; the input closed at its
        # first question ends the run with 2 and leaves no file behind.
        api = self.write_api_file()
        self.start("--mtproto-chat-file", "127.0.0.1", str(self.dc.port(2)), api, "auth.bin", "2",
                   "data/telegram-peers.txt")
        self.wait_for("No saved login found. Starting login wizard.")
        self.wait_for("Phone number")
        self.keys("C-d")
        self.assertEqual(self.exit_line(), "chat-exit=2")
        self.wait_for("input-closed")
        self.assert_terminal_restored()
        self.assertFalse(os.path.exists(self.path("auth.bin")))

    def test_failed_wizard_keeps_what_it_did_not_write(self):
        # A path that names no readable file (here a directory) is not the
        # wizard's to remove when it fails.
        api = self.write_api_file()
        os.makedirs(self.path("auth-dir"))
        r = self.kw("--mtproto-chat-file", *self.at(2), api, "auth-dir", "2",
                    "data/telegram-peers.txt", stdin="")
        self.assertEqual(r.rc, 2, r)
        self.assertIn("No saved login found. Starting login wizard.", r.out)
        self.assertTrue(os.path.isdir(self.path("auth-dir")), "still there")

    def test_start_prompts_and_unknown_dc(self):
        # The credentials prompts: an empty answer or the end of input ends
        # the run with 2 and saves nothing.
        cases = (
            ("\n", "api_id: mtproto setup: input-empty\n"),
            ("\r\n", "api_id: mtproto setup: input-empty\n"),
            ("", "api_id: mtproto setup: input-closed\n"),
            ("2040\n\n", "api_hash: mtproto setup: input-empty\n"),
            ("2040\n", "api_hash: mtproto setup: input-closed\n"),
        )
        for stdin, tail in cases:
            r = self.kw("--mtproto-start", stdin=stdin)
            self.assertEqual(r.rc, 2, r)
            self.assertTrue(r.out.endswith(tail), r)
            self.assertNotIn("Saved", r.out)
            self.assertFalse(os.path.exists(self.path("data/telegram-api.txt")), stdin)

        # An authorization for a data centre the table does not know.
        api = self.write_api_file()
        self.log_in(api, "telegram-auth.bin", "data/hash.txt", "15550100", "11111")
        saved = self.read("telegram-auth.bin")
        self.assertIn("dc_id=2\n", saved)
        for dc in ("6", "0", "10002"):
            self.write("telegram-auth.bin", saved.replace("dc_id=2\n", "dc_id=%s\n" % dc))
            r = self.kw("--mtproto-start", stdin="")
            self.assertEqual(r.rc, 2, r)
            self.assertEqual(r.out, "mtproto start: unsupported-dc %s\n" % dc)


if __name__ == "__main__":
    unittest.main()

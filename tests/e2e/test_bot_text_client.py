"""The Bot text client (--telegram-client-console) and the human chat
(--telegram-human-chat) driven through a pseudo-terminal against the local
Bot API server: the command language, the chat loop, automatic receive and
the selected chat kept between runs."""
import os
import pty
import select
import subprocess
import unittest

from kwbot import BotTestCase
from kwtest import BIN


class Terminal:
    """The program on a pseudo-terminal; `expect` waits for a text (bounded)."""

    def __init__(self, args, cwd, env):
        master, slave = pty.openpty()
        self.proc = subprocess.Popen([BIN, *args], cwd=cwd, env=env, stdin=slave,
                                     stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        self.master = master
        self.seen = ""
        self.mark = 0

    def expect(self, text, wait=15):
        """Everything up to and including `text`, which must come next."""
        import time
        deadline = time.monotonic() + wait
        while text not in self.seen[self.mark:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r in %r" % (text, self.seen[self.mark:][-3000:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    data = b""
                if not data:
                    raise AssertionError("ended before %r: %r" % (text, self.seen[-3000:]))
                self.seen += data.decode("utf-8", "replace").replace("\r\n", "\n")
        end = self.seen.index(text, self.mark) + len(text)
        part = self.seen[self.mark:end]
        self.mark = end
        return part

    def send(self, line):
        os.write(self.master, (line + "\n").encode("utf-8"))

    def close(self):
        try:
            status = self.proc.wait(timeout=15)
        finally:
            os.close(self.master)
        return status


class TextClient(BotTestCase):
    def start(self, *args):
        t = Terminal(["--bot-api-host", "127.0.0.1", self.api.port, "--tls-ca-file",
                      self.api.ca, "--token-file", self.token, *args], self.cwd, self.env)
        self.addCleanup(lambda: t.proc.poll() is None and t.proc.kill())
        return t

    def test_commands(self):
        self.api.messages({"chat_id": 41, "text": "hello there",
                           "from": {"id": 41, "first_name": "Ann", "username": "ann"}})
        self.api.control("updates", {"chats": [{"id": -123, "type": "group"}]})
        t = self.start("--telegram-client-console")
        t.expect("telegram text client: manual mode")
        t.expect("telegram selected chat: none")
        t.expect("ann: hello there")
        t.expect("tg> ")
        steps = [
            ("/send-id -123Hello direct", "telegram text client: use /send-id <chat-id> <text>"),
            ("/send later", "telegram text client: open a chat first with /open <index>"),
            ("/watch 3601", "telegram text client: use /watch <seconds <= 3600> or /watch off"),
            ("/watch 0", "telegram text client: auto-read disabled"),
            ("/watch off", "telegram text client: auto-read disabled"),
            ("reply 2 x", "telegram chats: index not found: 2"),
            ("r x", "telegram text client: use r <index> <text>"),
            ("reply 1 Hello index", "telegram send chat: sent to chat 41"),
            ("/send-id -123 Hello direct", "telegram sendMessage: sent to chat -123"),
            ("", "tg:id:-123> "),
            ("l", "1. ann [41]"),
            ("/back", "telegram text client: already at top level"),
            ("bogus", "telegram text client: unknown command, use /help"),
            ("open x", "telegram text client: use open <index>"),
            ("open 1", "telegram chat: selected index 1, chat 41"),
            ("", "tg:1:41> "),
            ("hi from chat", "telegram sendMessage: sent to chat 41"),
            ("/nope", "telegram chat: unknown command, use /help"),
            ("/watch off", "telegram chat: auto-read disabled"),
        ]
        for line, answer in steps:
            t.send(line)
            t.expect(answer)
        self.api.messages({"chat_id": 41, "text": "second \u001b[31m",
                           "from": {"id": 41, "first_name": "Ann", "username": "ann"}})
        t.send("/read")
        t.expect("ann: second ?[31m")
        t.send("/back")
        t.expect("telegram chat: back")
        t.send("/send after back")
        t.expect("telegram sendMessage: sent to chat 41")
        t.send("/last")
        t.expect("| ann | text | second ?[31m")
        t.send("q")
        t.expect("telegram text client: quit")
        self.assertEqual(t.close(), 0)
        self.assertNotIn("\x1b[31m", t.seen)
        self.assertEqual(self.api.sent(), [
            {"chat_id": "41", "text": "Hello index"},
            {"chat_id": "-123", "text": "Hello direct"},
            {"chat_id": "41", "text": "hi from chat"},
            {"chat_id": "41", "text": "after back"}])
        # The selection is kept for the next run.
        t = self.start("--telegram-client-console")
        t.expect("telegram selected chat: 1 (41)")
        t.expect("tg:1:41> ")
        os.write(t.master, b"\x04")  # end of input
        t.expect("telegram text client: eof")
        self.assertEqual(t.close(), 0)

    def test_automatic_receive_within_its_limit(self):
        t = self.start("--telegram-client-console", "1", "2")
        t.expect("telegram text client: auto-read every 1 second(s)")
        t.expect("tg> ")
        self.api.messages({"chat_id": 43, "text": "arrives by itself",
                           "from": {"id": 43, "first_name": "Cy"}})
        t.expect("Cy: arrives by itself")
        t.expect("telegram text client: auto-read limit reached, use /read")
        t.send("quit")
        t.expect("telegram text client: quit")
        self.assertEqual(t.close(), 0)

    def test_human_chat(self):
        t = self.start("--telegram-human-chat", "1")
        t.expect("Kettlewire\nType a message. Empty line checks for replies. Type quit to exit.")
        t.expect("No chat yet.")
        t.send("not an id")
        t.expect("No chat yet.")
        self.api.messages({"chat_id": 51, "text": "knock knock",
                           "from": {"id": 51, "first_name": "Dee"}})
        t.expect("Dee: knock knock")
        t.send("who is there")
        t.expect("telegram sendMessage: sent to chat 51")
        t.send("quit")
        t.expect("bye")
        self.assertEqual(t.close(), 0)
        self.assertEqual(self.api.sent(), [{"chat_id": "51", "text": "who is there"}])
        self.assertNotIn("kettlewire 0.0.5", t.seen)
        t = self.start("--telegram-human-chat", "1")
        t.expect("Type a message.")
        t.send("-777")  # the first saved chat is selected already: this is a message
        t.expect("telegram sendMessage: sent to chat 51")
        t.send("quit")
        t.expect("bye")
        self.assertEqual(t.close(), 0)


if __name__ == "__main__":
    unittest.main()

"""/send and /save in the console chat: the real binary in tmux against the
test data centre. A media message shows its handle with name and size, /save N writes the file
into the download folder (a second copy gets " (1)"), /send uploads a file
with its caption, the failures answer with one line, and typing and reading
go on during a transfer."""
import hashlib
import os
import re
import time
import unittest

import kwtest
import kwtmux
from kwtest import BIN, KEY

SCENARIO = {
    "accounts": [{"phone": "15550001", "dc": 2, "code": "12345", "user": "ada"}],
    "users": [{"key": "ada", "id": 5000001, "first_name": "Ada", "username": "ada"},
              {"key": "bob", "id": 5000002, "first_name": "Bob", "username": "bob"}],
    "messages": [
        {"peer": "bob", "from": "bob", "text": "hello"},
        {"peer": "bob", "from": "bob", "text": "",
         "media": {"type": "document", "file_name": "report.pdf", "mime": "application/pdf",
                   "size": 1500000}},
        {"peer": "bob", "from": "bob", "text": "the view",
         "media": {"type": "photo", "w": 1280, "h": 960, "size": 90000}},
        {"peer": "bob", "from": "bob", "text": "slow one",
         "media": {"type": "document", "file_name": "slow.bin", "size": 20 * 1048576}},
    ],
}


@unittest.skipUnless(kwtmux.AVAILABLE, kwtmux.SKIP_REASON)
class ConsoleFiles(kwtest.DcTestCase):
    SCENARIO = SCENARIO

    def setUp(self):
        super().setUp()
        self.downloads = os.path.join(self.tmp, "dl")
        self.term = kwtmux.Terminal("files", dict(self.env, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                                                  TERM="xterm-256color",
                                                  XDG_DOWNLOAD_DIR=self.downloads))

    def tearDown(self):
        self.term.close()
        super().tearDown()

    def wait_for(self, text, seconds=60):
        return self.term.wait_for(text, seconds=seconds)

    def type(self, text):
        self.term.type(text)
        self.term.keys("Enter")

    def test_send_and_save_in_the_chat(self):
        api = self.write_api_file()
        self.log_in(api, "auth.bin", "data/hash.txt", "15550001", "12345")
        r = self.kw("--mtproto-auth-list-peers-file", *self.at(2), api, "auth.bin", "2", "20",
                    "data/peers.txt")
        self.assertEqual(r.rc, 0, r)
        bob = re.search(r"^peer (\d+) .* username bob ", self.read("data/peers.txt"), re.M)
        doc = [f for f in self.dc.control(cmd="files")["files"] if f["name"] == "report.pdf"][0]
        with open(self.path("up.txt"), "wb") as f:
            f.write(b"a file from the chat\n" * 1000)

        cmd = " ".join("'%s'" % a for a in [BIN, "--mtproto-server-key", KEY,
                                             "--mtproto-chat-file", "127.0.0.1",
                                             str(self.dc.port(2)), api, "auth.bin", "2",
                                             "data/peers.txt"])
        self.term.start("cd '%s' && %s; echo chat-exit=$?; sleep 60" % (self.cwd, cmd))
        self.wait_for("Peer index:")
        self.type(bob.group(1))
        photo = [f for f in self.dc.control(cmd="files")["files"] if f["kind"] == "photo"][0]
        self.wait_for("[File report.pdf 1.4 MB #%d]" % doc["msg_id"])
        self.wait_for("[Photo 1280x960 #%d] the view" % photo["msg_id"])
        self.type("/save %d" % photo["msg_id"])
        self.wait_for("Saved to %s/photo_%d.jpg." % (self.downloads, photo["msg_id"]))

        for expected in ("report.pdf", "report (1).pdf"):
            self.type("/save %d" % doc["msg_id"])
            self.wait_for("Saved to %s/%s." % (self.downloads, expected))
            with open(os.path.join(self.downloads, expected), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), doc["sha256"])

        self.type("/send up.txt from the chat")
        self.wait_for("Sent up.txt.")
        log = self.dc.requests(kind="file")[-1]
        self.assertEqual((log["name"], log["caption"], log["mime"]),
                         ("up.txt", "from the chat", "text/plain"))
        with open(self.path("up.txt"), "rb") as f:
            self.assertEqual(log["sha256"], hashlib.sha256(f.read()).hexdigest())

        for command, answer in (("/save 999999", "No message 999999 in this chat."),
                                ("/save 1", "Message 1 has no file or photo."),
                                ("/send missing.txt", "Not sent: the file cannot be read."),
                                ("/save x", "Use /save N [PATH]")):
            self.type(command)
            self.wait_for(answer)
        # Typing and reading go on while a file comes in over a slow link: a
        # line typed meanwhile is sent once the transfer ends.
        slow = [f for f in self.dc.control(cmd="files")["files"] if f["name"] == "slow.bin"][0]
        self.type("/watch 1")
        self.wait_for("Auto-read every 1 second(s).")
        self.dc.settings(getfile_delay=0.6)
        try:
            self.type("/save %d" % slow["msg_id"])
            self.wait_for("Saving: ")
            self.dc.push_message(to="ada", frm="bob", text="pushed meanwhile")
            s = self.wait_for("pushed meanwhile")
            self.assertIn("Saving: ", s, "read while the transfer runs")
            self.term.type("typed meanwhile")
            s = self.wait_for("typed meanwhile")
            self.assertIn("Saving: ", s, "typed while the transfer runs")
            self.term.keys("Enter")
        finally:
            self.dc.settings(getfile_delay=0)
        self.wait_for("Saved to %s/slow.bin." % self.downloads)
        for _ in range(300):
            if any(m["text"] == "typed meanwhile" for m in self.dc.history("ada", "bob")):
                break
            time.sleep(0.1)
        else:
            self.fail("the line typed during the transfer was not sent")
        self.type("/quit")
        self.wait_for("chat-exit=0")


if __name__ == "__main__":
    unittest.main()

"""Sending and saving files through the real binary against the test data
centre: uploads checked by the simulator's reassembly log, downloads
compared byte for byte, FILE_MIGRATE to another data centre, the failure
cases, and answers far larger than the old 12288-byte limit."""
import hashlib
import json
import os
import random
import re
import signal
import stat
import subprocess
import time
import unittest

from kwtest import BIN, KEY, DcTestCase

SEND = "mtproto send-file"
SAVE = "mtproto download-file"
MiB = 1048576

rng = random.Random(26)
WORDS = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(300))
         for _ in range(100)]

SCENARIO = {
    "accounts": [{"phone": "15550001", "dc": 2, "code": "12345", "user": "ada"}],
    "users": [{"key": "ada", "id": 5000001, "first_name": "Ada", "username": "ada"},
              {"key": "bob", "id": 5000002, "first_name": "Bob", "username": "bob"},
              {"key": "carl", "id": 5000003, "first_name": "Carl", "username": "carl"},
              {"key": "dave", "id": 5000004, "first_name": "Dave", "username": "dave"}],
    "chats": [{"key": "news", "id": 7000001, "kind": "channel", "title": "News",
               "username": "news", "members": ["ada"]}],
    "messages": [
        {"peer": "bob", "from": "bob", "text": "the report",
         "media": {"type": "document", "file_name": "report.pdf", "mime": "application/pdf",
                   "size": 70000}},
        {"peer": "bob", "from": "bob", "text": "",
         "media": {"type": "photo", "w": 1280, "h": 960, "size": 150000}},
        {"peer": "bob", "from": "bob", "text": "no media here"},
        {"peer": "bob", "from": "bob", "text": "far away",
         "media": {"type": "document", "file_name": "far.bin", "size": 300000, "dc": 4}},
        {"peer": "bob", "from": "bob", "text": "a big one",
         "media": {"type": "document", "file_name": "big.bin", "size": 3 * MiB + 5}},
        {"peer": "news", "text": "channel file",
         "media": {"type": "document", "file_name": "chan.txt", "mime": "text/plain",
                   "size": 5000}},
    ] + [{"peer": "carl", "from": "carl", "text": w} for w in WORDS]
      + [{"peer": "dave", "from": "dave", "text": "a" * 12000} for _ in range(100)],
}


def sha(data):
    return hashlib.sha256(data).hexdigest()


class FileTransfer(DcTestCase):
    SCENARIO = SCENARIO

    def setUp(self):
        super().setUp()
        self.dc.settings(getfile_drop_after=None, getfile_stall_after=None, getfile_calls=0)
        self.api = self.write_api_file()
        self.auth = self.path("telegram-auth.bin")
        self.log_in(self.api, self.auth, self.path("hash.txt"), "15550001", "12345")
        self.peers = self.path("peers.txt")
        r = self.kw("--mtproto-auth-list-peers-file", *self.at(), self.api, self.auth, "2",
                    "100", self.peers)
        self.assertEqual(r.rc, 0, r)

    # ---- helpers ------------------------------------------------------------------
    def index_of(self, username):
        with open(self.peers, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"peer (\d+) .* username (\S+) ", line)
                if m and m.group(2) == username:
                    return m.group(1)
        self.fail("%s not cached" % username)

    def send(self, peer, path, *caption, json_mode=True, before=()):
        return self.kw(*before, *(("--json",) if json_mode else ()),
                       "--mtproto-auth-send-file-peer-file", *self.at(), self.api, self.auth,
                       "2", self.peers, self.index_of(peer), path, *caption)

    def save(self, peer, msg_id, out, json_mode=False, before=()):
        return self.kw(*before, *(("--json",) if json_mode else ()),
                       "--mtproto-auth-download-peer-file", *self.at(), self.api, self.auth,
                       "2", self.peers, self.index_of(peer), str(msg_id), out)

    def stored(self, name):
        files = [f for f in self.dc.control(cmd="files")["files"] if f["name"] == name]
        self.assertEqual(len(files), 1, name)
        return files[0]

    def file_bytes(self, path):
        with open(path, "rb") as f:
            return f.read()

    def leftovers(self):
        return [n for n in os.listdir(self.cwd) if ".tmp-" in n]

    # ---- sending ------------------------------------------------------------------
    def test_send_documents_and_a_photo(self):
        from world import solid_jpeg
        cases = [  # name, bytes, caption, media, mime, big parts
            ("report.pdf", os.urandom(3 * MiB), ("quarterly",), "document", "application/pdf",
             False),
            ("video.bin", os.urandom(12 * MiB + 77), (), "document", "application/octet-stream",
             True),
            ("cat.JPG", solid_jpeg((200, 80, 40), 64), ("a cat",), "photo", "image/jpeg", False),
        ]
        for name, data, caption, media, mime, big in cases:
            with self.subTest(name=name):
                path = self.write_bytes(name, data)
                r = self.send("bob", path, *caption)
                self.assertEqual(r.rc, 0, r)
                out = json.loads(r.out)
                self.assertEqual((out["type"], out["media"], out["size"]),
                                 ("sent", media, len(data)), out)
                log = self.dc.requests(kind="file")[-1]
                self.assertEqual(log["sha256"], sha(data))
                self.assertEqual((log["name"], log["mime"], log["caption"], log["media"]),
                                 (name, mime, caption[0] if caption else "", media))
                self.assertEqual(log["big"], big)
                self.assertEqual(log["part_size"], min(len(data), 524288))
                self.assertEqual(out["message_id"], log["msg_id"])
        # the sent document comes back byte for byte
        sent = self.dc.requests(kind="file")[-3]
        r = self.save("bob", sent["msg_id"], self.path("again.pdf"))
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.file_bytes(self.path("again.pdf")),
                         self.file_bytes(self.path("report.pdf")))

    def write_bytes(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    # ---- saving -------------------------------------------------------------------
    def test_save_a_document_a_photo_and_a_channel_file(self):
        for peer, name, out, expect in (
                ("bob", "report.pdf", "r.pdf", "saved document"),
                ("bob", "photo.jpg", "p.jpg", "saved photo"),
                ("news", "chan.txt", "c.txt", "saved document")):
            with self.subTest(name=name):
                f = self.stored(name)
                r = self.save(peer, f["msg_id"], self.path(out))
                self.assertEqual(r.rc, 0, r)
                self.assertIn(SAVE + ": " + expect, r.out)
                self.assertEqual(sha(self.file_bytes(self.path(out))), f["sha256"])
        f = self.stored("big.bin")
        r = self.save("bob", f["msg_id"], self.path("big.bin"), json_mode=True)
        self.assertEqual(r.rc, 0, r)
        out = json.loads(r.out)
        self.assertEqual((out["type"], out["name"], out["size"]), ("saved", "big.bin", 3 * MiB + 5))
        self.assertEqual(sha(self.file_bytes(self.path("big.bin"))), f["sha256"])
        calls = [q for q in self.dc.requests(method="upload.getFile")]
        self.assertTrue(calls)
        self.assertEqual(self.leftovers(), [])

    def test_download_across_file_migrate(self):
        f = self.stored("far.bin")
        r = self.save("bob", f["msg_id"], self.path("far.bin"))
        self.assertEqual(r.rc, 2, r)
        self.assertIn(SAVE + ": dc-migration-needs-address; the file lives on DC 4", r.out)
        self.assertFalse(os.path.exists(self.path("far.bin")))
        dc4 = ("--mtproto-dc", "4", "127.0.0.1", str(self.dc.port(4)))
        imports = len(self.dc.requests(kind="auth-import"))
        for out in ("far.bin", "far2.bin"):
            r = self.save("bob", f["msg_id"], self.path(out), before=dc4)
            self.assertEqual(r.rc, 0, r)
            self.assertEqual(sha(self.file_bytes(self.path(out))), f["sha256"])
        self.assertEqual(len(self.dc.requests(kind="auth-import")), imports + 1,
                         "the second download reuses the kept key")
        key = self.auth + ".dc4"
        self.assertEqual(stat.S_IMODE(os.stat(key).st_mode), 0o600)

    # ---- failures -----------------------------------------------------------------
    def test_failures(self):
        no_media = [m for m in self.dc.history("ada", "bob")
                    if m["text"] == "no media here"][0]["id"]
        existing = self.write_bytes("exists.pdf", b"keep me")
        report = self.stored("report.pdf")["msg_id"]
        parts_before = len(self.dc.requests(method="upload.saveFilePart"))
        huge = self.path("huge.bin")  # sparse: no disk space is used
        with open(huge, "wb") as f:
            f.truncate(2000 * MiB + 1)
        empty = self.write_bytes("empty.txt", b"")
        cases = [  # command, args, last line
            ("send", (self.path("missing.txt"),), SEND + ": file-unreadable"),
            ("send", (huge,), SEND + ": file-too-large (2097152001 bytes, at most 2097152000)"),
            ("send", (empty,), SEND + ": file-empty"),
            ("send", (self.cwd,), SEND + ": file-unreadable"),
            ("save", (no_media, self.path("x")), SAVE + ": no-media (message %d has no file or "
                                                        "photo)" % no_media),
            ("save", (999999, self.path("x")), SAVE + ": no-message 999999"),
            ("save", (report, existing), SAVE + ": out-exists"),
        ]
        for cmd, args, last in cases:
            with self.subTest(cmd=cmd, args=args):
                r = (self.send("bob", *args, json_mode=False) if cmd == "send"
                     else self.save("bob", *args))
                self.assertEqual(r.rc, 2, r)
                self.assertEqual(r.out.splitlines()[-1], last, r)
        self.assertEqual(len(self.dc.requests(method="upload.saveFilePart")), parts_before,
                         "nothing was sent for a file that cannot be read")
        self.assertEqual(self.file_bytes(existing), b"keep me")
        self.assertFalse(os.path.exists(self.path("x")))
        r = self.save("bob", no_media, self.path("y"), json_mode=True)
        self.assertEqual(json.loads(r.out)["reason"], "no-media")

    def test_a_connection_dropped_midway_leaves_no_file(self):
        f = self.stored("big.bin")
        self.dc.settings(getfile_drop_after=1, getfile_calls=0)
        r = self.save("bob", f["msg_id"], self.path("cut.bin"))
        self.assertEqual(r.rc, 2, r)
        self.assertEqual(r.out.splitlines()[-1], SAVE + ": transport-failed (closed)")
        self.assertFalse(os.path.exists(self.path("cut.bin")))
        self.assertEqual(self.leftovers(), [])

    def test_ctrl_c_during_a_download_leaves_no_file(self):
        f = self.stored("big.bin")
        self.dc.settings(getfile_stall_after=1, getfile_calls=0)
        stalls = len(self.dc.requests(kind="getfile-stalled"))
        p = subprocess.Popen([BIN, "--mtproto-server-key", KEY, "--mtproto-auth-download-peer-file",
                              *self.at(), self.api, self.auth, "2", self.peers,
                              self.index_of("bob"), str(f["msg_id"]), self.path("stop.bin")],
                             cwd=self.cwd, env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            # The second chunk is asked for and never answered: the program waits.
            for _ in range(600):
                if len(self.dc.requests(kind="getfile-stalled")) > stalls:
                    break
                time.sleep(0.05)
            else:
                self.fail("the download never reached its second chunk")
            self.assertTrue(any(".tmp-" in n for n in os.listdir(self.cwd)),
                            "the first chunk went to the temporary file")
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 2, (out, err))
        self.assertEqual(out.splitlines()[-1], SAVE + ": user-break", out)
        self.assertFalse(os.path.exists(self.path("stop.bin")))
        self.assertEqual(self.leftovers(), [])

    # ---- answer sizes -------------------------------------------------------------
    def test_answers_larger_than_12288_bytes(self):
        r = self.kw("--json", "--mtproto-auth-get-history-peer-file", *self.at(), self.api,
                    self.auth, "2", self.peers, self.index_of("carl"), "100")
        self.assertEqual(r.rc, 0, r)
        texts = [o.get("text") for o in map(json.loads, r.out.splitlines())
                 if o["type"] == "message"]
        self.assertEqual(sorted(texts), sorted(WORDS[-len(texts):]))
        self.assertGreaterEqual(len(texts), 64)
        big = [q for q in self.dc.requests(method="messages.getHistory")][-1]
        del big
        # an unpacked answer over 1 MiB and a packet over the limit say so
        r = self.kw("--mtproto-auth-get-history-peer-file", *self.at(), self.api, self.auth, "2",
                    self.peers, self.index_of("dave"), "100")
        self.assertEqual(r.rc, 2, r)
        self.assertIn("gzip-unpacked-too-large", r.out)
        self.dc.fault("huge_length")
        r = self.kw("--mtproto-auth-get-config-file", *self.at(), self.api, self.auth, "2")
        self.assertEqual(r.rc, 2, r)
        self.assertRegex(r.out.splitlines()[-1],
                         r"^mtproto help.getConfig: encrypted-response-too-large "
                         r"\(67108860 bytes, at most \d+\)$")


if __name__ == "__main__":
    unittest.main()

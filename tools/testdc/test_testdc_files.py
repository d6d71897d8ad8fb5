"""The simulator's file methods driven by a raw client: the part rules of an
upload, sendMedia's reassembly log, message lookups, the download window
rules and FILE_MIGRATE with an authorization carried to the other DC."""
import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rawclient import RawClient  # noqa: E402
from testdc_harness import TestDC  # noqa: E402

SCENARIO = {
    "accounts": [{"phone": "15550001", "dc": 2, "code": "12345", "user": "ada"}],
    "users": [{"key": "ada", "id": 5000001, "first_name": "Ada"},
              {"key": "bob", "id": 5000002, "first_name": "Bob"}],
    "chats": [{"key": "news", "id": 7000001, "kind": "channel", "title": "News",
               "members": ["ada"]}],
    "messages": [
        {"peer": "bob", "from": "bob", "text": "the report",
         "media": {"type": "document", "file_name": "r.pdf", "mime": "application/pdf",
                   "size": 70000}},
        {"peer": "bob", "from": "bob", "text": "far away",
         "media": {"type": "document", "file_name": "far.bin", "size": 5000, "dc": 4}},
        {"peer": "news", "text": "a photo",
         "media": {"type": "photo", "w": 640, "h": 480, "size": 9000}},
    ],
}
KB = 1024


def login(port):
    c = RawClient(port)
    c.key_exchange()
    sent, _ = c.call({"_": "auth.sendCode", "phone_number": "15550001", "api_id": 1,
                      "api_hash": "x", "settings": {"_": "codeSettings"}})
    res, _ = c.call({"_": "auth.signIn", "phone_number": "15550001",
                     "phone_code_hash": sent["phone_code_hash"], "phone_code": "12345"})
    assert res["_"] == "auth.authorization", res
    return c


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dc = TestDC(SCENARIO).start()
        cls.c = login(cls.dc.port(2))

    @classmethod
    def tearDownClass(cls):
        cls.c.close()
        cls.dc.stop()

    def call(self, obj, client=None):
        return (client or self.c).call(obj)[0]

    def upload(self, file_id, parts, big_total=None):
        for i, p in enumerate(parts):
            q = {"_": "upload.saveFilePart", "file_id": file_id, "file_part": i, "bytes": p}
            if big_total is not None:
                q.update({"_": "upload.saveBigFilePart", "file_total_parts": big_total})
            self.assertEqual(self.call(q)["_"], "boolTrue")

    def send(self, file_id, parts, big=False, photo=False, name="a.bin"):
        f = {"_": "inputFileBig" if big else "inputFile", "id": file_id, "parts": parts,
             "name": name}
        if not big:
            f["md5_checksum"] = ""
        media = ({"_": "inputMediaUploadedPhoto", "file": f} if photo else
                 {"_": "inputMediaUploadedDocument", "file": f, "mime_type": "text/plain",
                  "attributes": [{"_": "documentAttributeFilename", "file_name": name}]})
        return self.call({"_": "messages.sendMedia", "peer": {"_": "inputPeerSelf"},
                          "media": media, "message": "cap", "random_id": file_id})

    def test_part_rules(self):
        cases = [  # part sizes, expected error (None: accepted)
            ([4 * KB, 4 * KB, 100], None),
            ([300], None),
            ([4 * KB, 2 * KB, 100], "FILE_PART_SIZE_INVALID"),   # parts differ
            ([3 * KB, 3 * KB, 100], "FILE_PART_SIZE_INVALID"),   # 3 KiB does not divide 512 KiB
            ([4 * KB, 4 * KB, 8 * KB], "FILE_PART_SIZE_INVALID"),  # last part larger
        ]
        for n, (sizes, error) in enumerate(cases):
            with self.subTest(sizes=sizes):
                fid = 1000 + n
                parts = [os.urandom(s) for s in sizes]
                self.upload(fid, parts)
                r = self.send(fid, len(parts))
                if error is None:
                    self.assertEqual(r["_"], "updates", r)
                    log = self.dc.requests(kind="file")[-1]
                    self.assertEqual(log["sha256"], hashlib.sha256(b"".join(parts)).hexdigest())
                    self.assertEqual((log["name"], log["mime"], log["caption"]),
                                     ("a.bin", "text/plain", "cap"))
                else:
                    self.assertEqual(r.get("error_message"), error, r)
        # a missing part, a wrong count, a part too big, big-file totals
        self.upload(2000, [os.urandom(KB)])
        self.assertEqual(self.send(2000, 2)["error_message"], "FILE_PART_1_MISSING")
        r = self.call({"_": "upload.saveFilePart", "file_id": 2001, "file_part": 0,
                       "bytes": bytes(512 * KB + 1)})
        self.assertEqual(r["error_message"], "FILE_PART_TOO_BIG")
        r = self.call({"_": "upload.saveBigFilePart", "file_id": 2002, "file_part": 3,
                       "file_total_parts": 3, "bytes": b"x"})
        self.assertEqual(r["error_message"], "FILE_PARTS_INVALID")
        self.upload(2003, [os.urandom(4 * KB), b"tail"], big_total=2)
        self.assertEqual(self.send(2003, 2, big=True)["_"], "updates")
        self.assertTrue(self.dc.requests(kind="file")[-1]["big"])

    def test_photo_dimensions_and_lookup(self):
        png = b"\x89PNG\r\n\x1a\n" + bytes(8) + (1280).to_bytes(4, "big") + \
            (960).to_bytes(4, "big") + bytes(40)
        self.upload(3000, [png])
        r = self.send(3000, 1, photo=True, name="p.png")
        mid = [u for u in r["updates"] if u["_"] == "updateMessageID"][0]["id"]
        log = self.dc.requests(kind="file")[-1]
        self.assertEqual((log["media"], log["w"], log["h"]), ("photo", 1280, 960))
        got = self.call({"_": "messages.getMessages",
                         "id": [{"_": "inputMessageID", "id": mid},
                                {"_": "inputMessageID", "id": 999999}]})
        self.assertEqual([m["_"] for m in got["messages"]], ["message", "messageEmpty"])
        self.assertEqual(got["messages"][0]["media"]["_"], "messageMediaPhoto")

    def locate(self, message):
        doc = message["media"].get("document")
        if doc:
            return {"_": "inputDocumentFileLocation", "id": doc["id"],
                    "access_hash": doc["access_hash"],
                    "file_reference": doc["file_reference"], "thumb_size": ""}
        ph = message["media"]["photo"]
        return {"_": "inputPhotoFileLocation", "id": ph["id"], "access_hash": ph["access_hash"],
                "file_reference": ph["file_reference"], "thumb_size": "y"}

    def test_download_rules_and_migration(self):
        files = {f["name"]: f for f in self.dc.control(cmd="files")["files"]}
        report = files["r.pdf"]
        got = self.call({"_": "messages.getMessages",
                         "id": [{"_": "inputMessageID", "id": report["msg_id"]}]})
        loc = self.locate(got["messages"][0])
        cases = [  # offset, limit, precise, error
            (0, 4096, False, None), (4096, 12288, False, "LIMIT_INVALID"),
            (1024, 4096, False, "OFFSET_INVALID"), (0, 2 * 1048576, False, "LIMIT_INVALID"),
            (1048576 - 4096, 8192, False, "LIMIT_INVALID"), (1024, 3072, True, None),
            (512, 1024, True, "OFFSET_INVALID"),
        ]
        for offset, limit, precise, error in cases:
            with self.subTest(offset=offset, limit=limit):
                r = self.call({"_": "upload.getFile", "precise": precise or None,
                               "location": loc, "offset": offset, "limit": limit})
                if error:
                    self.assertEqual(r.get("error_message"), error, r)
                else:
                    self.assertEqual(len(r["bytes"]), limit)
        data = b""
        while True:
            r = self.call({"_": "upload.getFile", "location": loc, "offset": len(data),
                           "limit": 65536})
            data += r["bytes"]
            if len(r["bytes"]) < 65536:
                break
        self.assertEqual(hashlib.sha256(data).hexdigest(), report["sha256"])
        self.assertEqual(len(data), 70000)

        ch = self.call({"_": "channels.getMessages",
                        "channel": {"_": "inputChannel", "channel_id": 7000001,
                                    "access_hash": self.news_hash()},
                        "id": [{"_": "inputMessageID", "id": files["photo.jpg"]["msg_id"]}]})
        self.assertEqual(ch["_"], "messages.channelMessages")
        ph = self.call({"_": "upload.getFile", "location": self.locate(ch["messages"][0]),
                        "offset": 0, "limit": 16384})
        self.assertEqual(hashlib.sha256(ph["bytes"]).hexdigest(), files["photo.jpg"]["sha256"])

        far = self.call({"_": "messages.getMessages",
                         "id": [{"_": "inputMessageID", "id": files["far.bin"]["msg_id"]}]})
        floc = self.locate(far["messages"][0])
        q = {"_": "upload.getFile", "location": floc, "offset": 0, "limit": 8192}
        self.assertEqual(self.call(q)["error_message"], "FILE_MIGRATE_4")
        exported = self.call({"_": "auth.exportAuthorization", "dc_id": 4})
        other = RawClient(self.dc.port(4), dc_id=4)
        try:
            other.key_exchange()
            self.assertEqual(self.call(q, other)["error_message"], "AUTH_KEY_UNREGISTERED")
            bad = self.call({"_": "auth.importAuthorization", "id": exported["id"],
                             "bytes": b"x" * 128}, other)
            self.assertEqual(bad["error_message"], "AUTH_BYTES_INVALID")
            exported = self.call({"_": "auth.exportAuthorization", "dc_id": 4})
            ok = self.call({"_": "auth.importAuthorization", "id": exported["id"],
                            "bytes": exported["bytes"]}, other)
            self.assertEqual(ok["_"], "auth.authorization")
            r = self.call(q, other)
            self.assertEqual(hashlib.sha256(r["bytes"]).hexdigest(), files["far.bin"]["sha256"])
        finally:
            other.close()

    def news_hash(self):
        r = self.call({"_": "messages.getDialogs", "offset_date": 0, "offset_id": 0,
                       "offset_peer": {"_": "inputPeerEmpty"}, "limit": 20, "hash": 0})
        return [c for c in r["chats"] if c["id"] == 7000001][0]["access_hash"]


if __name__ == "__main__":
    unittest.main()

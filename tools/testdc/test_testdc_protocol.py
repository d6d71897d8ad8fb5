"""The simulator's protocol behaviour, driven step by step by a raw client:
key-exchange faults, session checks, reply faults and the API methods."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rawclient import ExchangeError, RawClient  # noqa: E402
from testdc_harness import TestDC  # noqa: E402
import tl  # noqa: E402

ME = {"_": "inputPeerSelf"}


class KeyExchange(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dc = TestDC("basic").start()

    @classmethod
    def tearDownClass(cls):
        cls.dc.stop()

    def exchange(self, **kw):
        c = RawClient(self.dc.port(2))
        try:
            return c.key_exchange(**kw)
        finally:
            c.close()

    def test_faults_are_seen_by_the_client_check_they_target(self):
        cases = [("res_pq_wrong_nonce", "nonce"), ("res_pq_unknown_fingerprint", "fingerprint"),
                 ("res_pq_many_fingerprints", "fingerprints"), ("dh_wrong_nonce", "nonce"),
                 ("dh_bad_g", "g"), ("dh_bad_prime", "dh_prime"), ("dh_bad_g_a", "g_a"),
                 ("dh_inner_hash", "hash"), ("dh_params_fail", "server_DH_params_fail"),
                 ("dh_gen_retry", "dh_gen_retry"), ("dh_gen_fail", "dh_gen_fail"),
                 ("dh_gen_bad_hash", "new_nonce_hash1")]
        for fault, expected in cases:
            with self.subTest(fault=fault):
                self.dc.fault(fault, dc=2)
                with self.assertRaises(ExchangeError) as cm:
                    self.exchange()
                self.assertEqual(str(cm.exception), expected)
        self.assertEqual(len(self.exchange()), 256)   # faults were one-shot

    def test_envelopes_and_wrong_dc(self):
        self.assertEqual(len(self.exchange(legacy_envelope=True)), 256)
        kx = [e["envelope"] for e in self.dc.requests(kind="key-exchange") if "envelope" in e]
        self.assertEqual(kx[-1], "legacy")
        with self.assertRaises(ExchangeError) as cm:
            self.exchange(inner_dc=3)
        self.assertEqual(str(cm.exception), "transport -404")


class Sessions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dc = TestDC("basic").start()

    @classmethod
    def tearDownClass(cls):
        cls.dc.stop()

    def client(self):
        c = RawClient(self.dc.port(2))
        c.key_exchange()
        self.addCleanup(c.close)
        return c

    def test_first_answer_announces_session_and_checks_login(self):
        c = self.client()
        res, others = c.call({"_": "help.getNearestDc"})
        self.assertEqual((res["_"], res["this_dc"]), ("nearestDc", 2))
        self.assertEqual([o["_"] for o in others], ["new_session_created"])
        res, _ = c.call({"_": "users.getUsers", "id": [{"_": "inputUserSelf"}]})
        self.assertEqual(res["error_message"], "AUTH_KEY_UNREGISTERED")

    def test_salt_msg_id_and_seqno_rules(self):
        c = self.client()
        c.call({"_": "help.getNearestDc"})
        c.salt ^= 1
        res, others = c.call({"_": "help.getNearestDc"})
        self.assertEqual(res["_"], "nearestDc")
        self.assertIn("bad_server_salt", [o["_"] for o in others])
        import time
        old = (int(time.time()) - 400) << 32
        cases = [(dict(msg_id=old), 16), (dict(msg_id=(int(time.time()) + 90) << 32), 17),
                 (dict(seq=2), 35), (dict(seq=1), 32)]
        for kw, code in cases:
            with self.subTest(code=code):
                from tl import serialize
                mid = c.send_encrypted(serialize({"_": "help.getNearestDc"}), **kw)
                got = [m for m in c.recv_messages()]
                import tl
                obj = tl.parse(got[0][2])[0]
                self.assertEqual((obj["_"], obj["bad_msg_id"], obj["error_code"]),
                                 ("bad_msg_notification", mid, code))

    def test_service_answers_in_their_forms(self):
        c = self.client()
        # the first answer's new_session_created is content-related: odd seqno
        mid = c.send_encrypted(c.wrap({"_": "help.getNearestDc"}))
        seen = {}
        for _ in range(5):
            for _imid, iseq, body in c.recv_messages():
                if body[:4] == b"\x01\x6d\x5c\xf3":  # rpc_result
                    seen["rpc_result"] = iseq
                    continue
                seen[tl.parse(body)[0]["_"]] = iseq
            if "rpc_result" in seen:
                break
        self.assertEqual(seen["new_session_created"] % 2, 1)
        # get_future_salts: a bare future_salts with its own req_msg_id
        mid = c.send_encrypted(tl.serialize({"_": "get_future_salts", "num": 3}))
        got = c.recv_messages()
        obj = tl.parse(got[0][2])[0]
        self.assertEqual((obj["_"], obj["req_msg_id"], len(obj["salts"])),
                         ("future_salts", mid, 3))

    def test_bad_msg_key_from_client_gets_transport_error(self):
        c = self.client()
        c.send_encrypted(b"\x00" * 8, corrupt_key=True)
        with self.assertRaises(ExchangeError) as cm:
            c.recv_messages()
        self.assertEqual(str(cm.exception), "transport -404")

    def test_reply_faults(self):
        cases = [("reply_bad_msg_key", ExchangeError, "msg_key"),
                 ("transport_error", ExchangeError, "transport -404"),
                 ("huge_length", ConnectionError, None),
                 ("close_mid_packet", ConnectionError, None)]
        for fault, exc, text in cases:
            with self.subTest(fault=fault):
                c = self.client()
                self.dc.fault(fault, dc=2)
                with self.assertRaises(exc) as cm:
                    c.call({"_": "help.getNearestDc"})
                if text:
                    self.assertEqual(str(cm.exception), text)


class Api(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dc = TestDC("demo").start()
        c = RawClient(cls.dc.port(2))
        c.key_exchange()
        sent, _ = c.call({"_": "auth.sendCode", "phone_number": "+15550100", "api_id": 1,
                          "api_hash": "x", "settings": {"_": "codeSettings"}})
        res, _ = c.call({"_": "auth.signIn", "phone_number": "15550100",
                         "phone_code_hash": sent["phone_code_hash"], "phone_code": "11111"})
        assert res["_"] == "auth.authorization", res
        cls.me = res["user"]
        cls.c = c

    @classmethod
    def tearDownClass(cls):
        cls.c.close()
        cls.dc.stop()

    def call(self, obj):
        res, _ = self.c.call(obj)
        self.assertNotEqual(res["_"], "rpc_error", res)
        return res

    def peer_of(self, username):
        r = self.call({"_": "contacts.resolveUsername", "username": username})
        u = [x for x in r["users"] + r["chats"] if x["id"] == list(r["peer"].values())[1]][0]
        if u["_"] == "user":
            return {"_": "inputPeerUser", "user_id": u["id"], "access_hash": u["access_hash"]}
        return {"_": "inputPeerChannel", "channel_id": u["id"], "access_hash": u["access_hash"]}

    def test_full_user_and_language_packs(self):
        bob = self.peer_of("bob_builder")
        full = self.call({"_": "users.getFullUser",
                          "id": {"_": "inputUser", "user_id": bob["user_id"],
                                 "access_hash": bob["access_hash"]}})
        self.assertEqual(full["_"], "users.userFull")
        self.assertEqual(full["full_user"]["id"], bob["user_id"])
        self.assertEqual([u["id"] for u in full["users"]], [bob["user_id"]])
        res, _ = self.c.call({"_": "users.getFullUser",
                              "id": {"_": "inputUser", "user_id": 123, "access_hash": 1}})
        self.assertEqual(res["error_message"], "USER_ID_INVALID")
        pack = self.call({"_": "langpack.getLangPack", "lang_pack": "tdesktop",
                          "lang_code": "en"})
        self.assertEqual((pack["_"], pack["lang_code"]), ("langPackDifference", "en"))
        self.assertTrue(pack["strings"])
        # a bare Vector answer: read by its type
        mid = self.c.send_encrypted(self.c.wrap({"_": "langpack.getLanguages",
                                                 "lang_pack": "tdesktop"}))
        langs = None
        for _ in range(5):
            for _imid, _seq, body in self.c.recv_messages():
                if body[:4] == b"\x01\x6d\x5c\xf3" and body[4:12] == mid.to_bytes(8, "little"):
                    langs = tl.Reader(body, 12).value("Vector<LangPackLanguage>")
            if langs is not None:
                break
        self.assertEqual([x["lang_code"] for x in langs], ["en"])

    def test_dialogs_in_slices(self):
        first = self.call({"_": "messages.getDialogs", "offset_peer": {"_": "inputPeerEmpty"},
                           "limit": 2})
        self.assertEqual(first["_"], "messages.dialogsSlice")
        self.assertEqual(len(first["dialogs"]), 2)
        last = first["dialogs"][-1]
        peer = last["peer"]
        ip = {"peerUser": lambda: {"_": "inputPeerUser", "user_id": peer["user_id"],
                                   "access_hash": [u for u in first["users"]
                                                   if u["id"] == peer["user_id"]][0]
                                   ["access_hash"]},
              "peerChat": lambda: {"_": "inputPeerChat", "chat_id": peer["chat_id"]},
              "peerChannel": lambda: {"_": "inputPeerChannel", "channel_id": peer["channel_id"],
                                      "access_hash": [ch for ch in first["chats"]
                                                      if ch["id"] == peer["channel_id"]][0]
                                      ["access_hash"]}}[peer["_"]]()
        rest = self.call({"_": "messages.getDialogs", "offset_id": last["top_message"],
                          "offset_peer": ip, "limit": 100})
        seen = [d["peer"] for d in first["dialogs"] + rest["dialogs"]]
        self.assertEqual(len(seen), rest["count"])
        self.assertEqual(len({str(p) for p in seen}), len(seen))

    def test_history_paging_send_edit_delete(self):
        bob = self.peer_of("bob_builder")
        page = self.call({"_": "messages.getHistory", "peer": bob, "limit": 2})
        ids = [m["id"] for m in page["messages"]]
        self.assertEqual(ids, sorted(ids, reverse=True))
        older = self.call({"_": "messages.getHistory", "peer": bob, "offset_id": ids[-1],
                           "limit": 100})
        self.assertTrue(all(m["id"] < ids[-1] for m in older["messages"]))
        sent = self.call({"_": "messages.sendMessage", "peer": bob, "message": "ping from test",
                          "random_id": 99})
        self.assertEqual(sent["_"], "updateShortSentMessage")
        again, _ = self.c.call({"_": "messages.sendMessage", "peer": bob, "message": "x",
                                "random_id": 99})
        self.assertEqual(again["error_message"], "RANDOM_ID_DUPLICATE")
        edited = self.call({"_": "messages.editMessage", "peer": bob, "id": sent["id"],
                            "message": "edited"})
        self.assertEqual(edited["updates"][0]["message"]["message"], "edited")
        stored = self.dc.history(owner="me", peer="bob")
        self.assertEqual(stored[0]["text"], "edited")
        self.call({"_": "messages.deleteMessages", "revoke": True, "id": [sent["id"]]})
        self.assertNotEqual(self.dc.history(owner="me", peer="bob")[0]["id"], sent["id"])
        dlg = self.call({"_": "messages.getPeerDialogs",
                         "peers": [{"_": "inputDialogPeer", "peer": bob}]})
        self.assertEqual(dlg["dialogs"][0]["read_outbox_max_id"], 2)

    def test_updates_pushed_and_in_difference(self):
        state = self.call({"_": "updates.getState"})
        mid = self.dc.push_message(to="me", frm="bob", text="are you there?", form="short")
        pushed = [m for m in self.c.recv_messages()]
        import tl
        obj = tl.parse(pushed[0][2])[0]
        self.assertEqual((obj["_"], obj["id"], obj["message"]),
                         ("updateShortMessage", mid, "are you there?"))
        diff = self.call({"_": "updates.getDifference", "pts": state["pts"],
                          "date": state["date"], "qts": 0})
        self.assertEqual(diff["_"], "updates.difference")
        self.assertEqual([m["id"] for m in diff["new_messages"]], [mid])
        empty = self.call({"_": "updates.getDifference", "pts": diff["state"]["pts"],
                           "date": state["date"], "qts": 0})
        self.assertEqual(empty["_"], "updates.differenceEmpty")

    def test_search_participants_and_avatar(self):
        found = self.call({"_": "contacts.search", "q": "bob", "limit": 5})
        self.assertTrue(found["my_results"])
        news = self.peer_of("kettle_news")
        parts = self.call({"_": "channels.getParticipants",
                           "channel": {"_": "inputChannel", "channel_id": news["channel_id"],
                                       "access_hash": news["access_hash"]},
                           "filter": {"_": "channelParticipantsRecent"}, "offset": 0,
                           "limit": 10, "hash": 0})
        self.assertGreaterEqual(parts["count"], 1)
        bob = self.peer_of("bob_builder")
        user = [u for u in self.call({"_": "users.getUsers", "id": [
            {"_": "inputUser", "user_id": bob["user_id"], "access_hash": bob["access_hash"]}]})
            if u["id"] == bob["user_id"]][0] if False else None
        r = self.call({"_": "contacts.resolveUsername", "username": "bob_builder"})
        photo = r["users"][0]["photo"] if r["users"][0]["id"] == bob["user_id"] else \
            [u for u in r["users"] if u["id"] == bob["user_id"]][0]["photo"]
        f = self.call({"_": "upload.getFile", "location": {
            "_": "inputPeerPhotoFileLocation", "peer": bob, "photo_id": photo["photo_id"]},
            "offset": 0, "limit": 65536})
        self.assertEqual(f["bytes"][:2], b"\xff\xd8")
        self.assertEqual(f["bytes"][-2:], b"\xff\xd9")
        del user


class Pictures(unittest.TestCase):
    @unittest.skipUnless(shutil.which("djpeg"), "djpeg (libjpeg-turbo-progs) not installed")
    def test_thumbnails_and_avatars_decode_to_their_colour(self):
        import world
        colour = world.colour_of(777000101)
        for name, jpeg, size in [
                ("stripped", world.expand_stripped(world.stripped_thumb(colour, 30, 40)),
                 (40, 30)),
                ("avatar", world.avatar_jpeg(777000101), (16, 16))]:
            with self.subTest(name):
                ppm = subprocess.run(["djpeg", "-pnm"], input=jpeg, capture_output=True,
                                     check=True).stdout
                head = ppm.split(b"\n", 3)
                self.assertEqual(tuple(map(int, head[1].split())), size)
                for got, want in zip(ppm[-3:], colour):
                    self.assertLessEqual(abs(got - want), 12)


if __name__ == "__main__":
    unittest.main()

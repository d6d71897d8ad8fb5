#!/usr/bin/python3
"""Self-test of the local Bot API server: the published semantics of getMe,
getUpdates and sendMessage, the control channel and the faults, over real TLS
verified against the server's throw-away CA."""
import http.client
import json
import os
import socket
import ssl
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import botapi_server  # noqa: E402

TOKEN = botapi_server.DEFAULT_TOKEN


class BotApiServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kw-botapi-test-")
        cls.server = botapi_server.BotApiServer(0, cls.folder.name, [TOKEN])
        cls.port = cls.server.server_address[1]
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()
        cls.context = ssl.create_default_context(cafile=cls.server.ca_file)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    def setUp(self):
        self.server.world.reset()

    def call(self, path, body=None, content_type="application/json", token=TOKEN):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context,
                                           timeout=10)
        full = path if path.startswith("/control/") else "/bot%s/%s" % (token, path)
        headers = {"Content-Type": content_type} if body is not None else {}
        data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
        conn.request("POST" if body is not None else "GET", full, body=data, headers=headers)
        response = conn.getresponse()
        raw = response.read()
        conn.close()
        return response.status, raw

    def json_call(self, *args, **kwargs):
        status, raw = self.call(*args, **kwargs)
        return status, json.loads(raw)

    def inject(self, **value):
        self.assertEqual(self.json_call("/control/updates", value)[0], 200)

    def test_get_me_and_wrong_token(self):
        status, answer = self.json_call("getMe")
        self.assertEqual(status, 200)
        self.assertTrue(answer["ok"])
        self.assertEqual(answer["result"]["id"], 123456)
        self.assertTrue(answer["result"]["is_bot"])
        status, answer = self.json_call("getMe", token="123456:wrong")
        self.assertEqual((status, answer["ok"], answer["error_code"], answer["description"]),
                         (401, False, 401, "Unauthorized"))
        status, answer = self.json_call("noSuchMethod")
        self.assertEqual((status, answer["error_code"]), (404, 404))

    def test_offsets_confirm_and_limit(self):
        self.inject(messages=[{"chat_id": 10 + i, "text": "m%d" % i} for i in range(7)])
        _, answer = self.json_call("getUpdates?limit=5")
        ids = [u["update_id"] for u in answer["result"]]
        self.assertEqual(len(ids), 5)
        self.assertEqual(ids, sorted(ids))
        # Without an offset nothing is confirmed: the same updates come again.
        _, again = self.json_call("getUpdates?limit=5")
        self.assertEqual([u["update_id"] for u in again["result"]], ids)
        # The offset confirms everything below it, for good.
        _, rest = self.json_call("getUpdates?offset=%d" % (ids[-1] + 1))
        self.assertEqual(len(rest["result"]), 2)
        _, after = self.json_call("getUpdates")
        self.assertEqual(len(after["result"]), 2)
        # A negative offset keeps only the last updates.
        _, last = self.json_call("getUpdates?offset=-1")
        self.assertEqual(len(last["result"]), 1)
        _, form = self.json_call("getUpdates", body="limit=1&offset=0",
                                 content_type="application/x-www-form-urlencoded")
        self.assertEqual(len(form["result"]), 1)

    def test_long_polling_returns_an_update_that_arrives(self):
        timer = threading.Timer(0.2, lambda: self.server.world.add_messages(
            [{"chat_id": 3, "text": "late"}]))
        timer.start()
        _, answer = self.json_call("getUpdates?timeout=20")
        timer.join()
        self.assertEqual([u["message"]["text"] for u in answer["result"]], ["late"])

    def test_send_message_rules(self):
        self.inject(messages=[{"chat_id": 77, "text": "hello"}])
        cases = [
            ({"chat_id": 77, "text": "ok \u00e9"}, 200, None),
            ({"chat_id": "77", "text": "x" * 4096}, 200, None),
            ({"chat_id": 77, "text": "x" * 4097}, 400, "Bad Request: message is too long"),
            ({"chat_id": 77, "text": ""}, 400, "Bad Request: message text is empty"),
            ({"chat_id": 78, "text": "hi"}, 400, "Bad Request: chat not found"),
            ({"text": "hi"}, 400, "Bad Request: chat_id is empty"),
        ]
        for body, code, description in cases:
            status, answer = self.json_call("sendMessage", body)
            self.assertEqual(status, code, body)
            if description:
                self.assertEqual((answer["ok"], answer["error_code"], answer["description"]),
                                 (False, code, description))
            else:
                self.assertEqual(answer["result"]["chat"]["id"], 77)
        status, answer = self.json_call("sendMessage", b"{not json")
        self.assertEqual(status, 400)
        _, sent = self.json_call("/control/sent")
        self.assertEqual([s["text"][:4] for s in sent["result"]], ["ok \u00e9", "xxxx"])
        _, log = self.json_call("/control/log")
        self.assertEqual(log["result"][0]["method"], "sendMessage")
        self.assertEqual(json.loads(log["result"][0]["body"])["chat_id"], 77)

    def test_faults(self):
        table = [
            ({"kind": "status", "code": 502}, 502, False),
            ({"kind": "retry_after", "seconds": 7}, 429, False),
            ({"kind": "unauthorized"}, 401, False),
            ({"kind": "malformed"}, 200, None),
            ({"kind": "oversized", "size": 30000}, 200, True),
            ({"kind": "no_close_notify"}, 200, True),
        ]
        for fault, code, ok in table:
            self.json_call("/control/fault", dict(fault, method="getMe"))
            status, raw = self.call("getMe")
            self.assertEqual(status, code, fault)
            if ok is None:
                self.assertRaises(ValueError, json.loads, raw)
                continue
            answer = json.loads(raw)
            self.assertEqual(answer["ok"], ok, fault)
            if fault["kind"] == "retry_after":
                self.assertEqual(answer["parameters"]["retry_after"], 7)
            if fault["kind"] == "oversized":
                self.assertGreaterEqual(len(raw), 30000)
        # A fault is used once and only by its method.
        self.json_call("/control/fault", {"kind": "status", "code": 500, "method": "getMe"})
        self.assertEqual(self.call("getUpdates")[0], 200)
        self.assertEqual(self.call("getMe")[0], 500)
        self.assertEqual(self.call("getMe")[0], 200)

    def test_truncated_body_and_raw_answer(self):
        self.json_call("/control/fault", {"kind": "truncated"})
        with self.assertRaises(http.client.IncompleteRead):
            self.call("getMe")
        self.json_call("/control/fault", {"kind": "raw", "data": "HTTP/1.0 200 OK\r\n\r\n{}"})
        status, raw = self.call("getMe")
        self.assertEqual((status, raw), (200, b"{}"))

    def test_certificate_names_the_address(self):
        # Verified with host-name checking against the throw-away CA.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
            with self.context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                self.assertIsNotNone(tls.getpeercert())
        untrusted = ssl.create_default_context()
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                untrusted.wrap_socket(raw, server_hostname="127.0.0.1")


if __name__ == "__main__":
    unittest.main()

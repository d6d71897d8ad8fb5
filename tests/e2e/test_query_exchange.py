"""The query exchange's rules through the real binary: service messages,
repairs, limits and gzip-packed answers, with faults injected by the test
data centre."""
import unittest

from kwtest import DcTestCase

GC = "mtproto help.getConfig: "
SCENARIO = {
    "accounts": [{"phone": "15550001", "dc": 2, "code": "12345", "user": "ada"}],
    "users": [{"key": "ada", "id": 5000001, "first_name": "Ada"}],
}


class QueryExchange(DcTestCase):
    SCENARIO = SCENARIO

    def setUp(self):
        super().setUp()
        self.api = self.write_api_file()
        self.auth = self.path("telegram-auth.bin")
        self.hash = self.path("phone-code-hash.txt")
        self.log_in(self.api, self.auth, self.hash, "15550001", "12345")

    def get_config(self, *before):
        return self.kw(*before, "--mtproto-auth-get-config-file", *self.at(), self.api,
                       self.auth, "2")

    def auth_text(self):
        with open(self.auth) as f:
            return f.read()

    def test_answers_and_repairs(self):
        cases = [
            # fault, count, arg, exit status, last line; the session is saved
            # whenever the exchange itself got its answer
            (None, 1, None, 0, GC + "date"),
            ("bad_server_salt", 1, None, 0, GC + "date"),
            ("bad_msg_16", 1, None, 0, GC + "date"),
            ("bad_msg_32", 1, None, 0, GC + "date"),
            ("gzip_header", 1, 0x0a, 0, GC + "date"),           # FNAME and FHCRC
            ("gzip_header", 1, 0x1e, 0, GC + "date"),           # every optional field
            ("bad_server_salt", 6, None, 2, GC + "bad-msg-retry-failed"),
            ("bad_msg_33", 1, None, 2, GC + "bad-msg error-code 33"),
            ("standalone_ack", 1, None, 2, GC + "encrypted-response-unexpected constructor 0x62d6b459"),
            ("standalone_pong", 1, None, 2, GC + "encrypted-response-unexpected constructor 0x347773c5"),
            ("gzip_header", 1, 0x20, 2, GC + "gzip-unpack-failed"),
            ("foreign_session", 1, None, 2, GC + "encrypted-response-decrypt-failed"),
            ("reply_bad_msg_key", 1, None, 2, GC + "encrypted-response-decrypt-failed"),
            ("close_mid_packet", 1, None, 2, GC + "transport-failed (closed)"),
            ("rpc_error", 1, [420, "FLOOD_WAIT_70"], 2, GC + "flood wait 70 s"),
            ("rpc_error", 1, [420, "FLOOD_WAIT_1"], 0, GC + "date"),  # waited out once
            ("rpc_error", 1, [400, "BAD\u001b]0;x\u0007\u009b2J"], 2, GC + "rpc-error 400 BAD?]0;x??2J"),
        ]
        for fault, count, arg, rc, last in cases:
            with self.subTest(fault=fault, arg=arg):
                self.dc.clear_faults()
                if fault:
                    self.dc.fault(fault, count=count, arg=arg)
                before = self.auth_text()
                r = self.get_config()
                self.assertEqual(r.rc, rc, r)
                self.assertTrue(r.out.splitlines()[-1].startswith(last), (fault, r.out))
                answered = rc == 0 or fault in ("gzip_header", "rpc_error")
                if answered:
                    self.assertNotEqual(self.auth_text(), before, "the session is saved")
                else:
                    self.assertEqual(self.auth_text(), before, "nothing is saved after a failure")

    def test_a_new_salt_is_kept_for_the_next_run(self):
        self.dc.fault("bad_server_salt")
        r = self.get_config()
        self.assertEqual(r.rc, 0, r)
        salt = [l for l in self.auth_text().splitlines() if l.startswith("server_salt")]
        salted = len(self.dc.requests(kind="bad_server_salt"))
        self.assertGreaterEqual(salted, 1)
        r = self.get_config()
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(len(self.dc.requests(kind="bad_server_salt")), salted,
                         "the saved salt is the server's, so no second repair is needed")
        self.assertEqual(salt, [l for l in self.auth_text().splitlines()
                                if l.startswith("server_salt")])

    def test_acknowledgements_use_the_published_id(self):
        self.assertEqual(self.get_config().rc, 0)
        acks = self.dc.requests(kind="ack")
        self.assertTrue(acks, "the answer is acknowledged with msgs_ack")

    def test_an_update_before_the_answer(self):
        self.dc.fault("update_first")
        r = self.get_config()
        self.assertEqual(r.rc, 0, r)

    def test_data_centre_zero_is_refused_with_a_line(self):
        before = len(self.dc.requests())
        r = self.kw("--mtproto-auth-get-config-file", *self.at(), self.api, self.auth, "0")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(GC + "dc-invalid 0 (a data centre is 1 to 5, or test:N)\n"), r)
        r = self.kw("--mtproto-auth-get-config-file", *self.at(), self.api, self.auth, "x")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(GC + "invalid-arguments\n"), r)
        self.assertEqual(len(self.dc.requests(method="help.getConfig")),
                         len([q for q in self.dc.requests()[:before] if q.get("method") == "help.getConfig"]),
                         "nothing was asked")


if __name__ == "__main__":
    unittest.main()

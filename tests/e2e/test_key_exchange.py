"""Key exchange and connection probes through the real binary, against the
test data centre and, for raw transport faults, a scripted loopback peer."""
import os
import socket
import threading
import unittest

from kwtest import DcTestCase, KwTestCase
DH = "mtproto req_DH_params probe: "
PQ = "mtproto req_pq probe: "


class ScriptedPeer:
    """Accepts one connection, reads what the client sends first and answers
    with fixed bytes (then closes)."""

    def __init__(self, answer):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.answer = answer
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.sock.accept()
        conn.settimeout(5)
        try:
            conn.recv(4096)
            conn.sendall(self.answer)
        finally:
            conn.close()
            self.sock.close()


class KeyExchange(DcTestCase):
    SCENARIO = "basic"

    def dh_probe(self, *extra):
        return self.kw(*extra, "--mtproto-req-dh-probe", *self.at(), "2")

    def test_req_pq_probe(self):
        r = self.run_kw("--mtproto-req-pq-probe", *self.at())
        self.assertEqual(r.rc, 0, r)
        self.assertIn(PQ + "received 84 bytes, constructor 0x05162463\n", r.out)
        self.assertIn(PQ + "pq-bytes 8, fingerprints 1\n", r.out)
        p, q = r.out.rsplit(PQ + "p ", 1)[1].split()[0::2]
        self.assertLessEqual(int(p), int(q))
        self.assertGreater(int(p), 1 << 30)

    def test_dh_probe_ends_with_an_encrypted_ping(self):
        pings = len(self.dc.requests(method="ping"))
        r = self.dh_probe()
        self.assertEqual(r.rc, 0, r)
        lines = [l for l in r.out.splitlines() if l.startswith(DH)]
        self.assertEqual(lines[0], DH + "received 652 bytes, constructor 0xd0e8075c")
        self.assertRegex(lines[1], r"g 3, dh_prime 256 bytes, g_a 256 bytes, server_time \d+$")
        self.assertEqual(lines[2], DH + "final received 72 bytes, constructor 0x3bcbf734")
        self.assertEqual(lines[3], DH + "dh_gen_ok, auth_key derived in memory only")
        # the first answer of a new session comes in a container with new_session_created
        self.assertEqual(lines[4], DH + "encrypted response 88 bytes, constructor 0x73f1f8dc")
        self.assertEqual(lines[5], DH + "encrypted ping pong ok")
        self.assertEqual(os.listdir(self.cwd), [], "a probe writes nothing")
        self.assertEqual(len(self.dc.requests(method="ping")), pings + 1)

    def test_a_local_clock_away_from_the_servers(self):
        # The platform clock is local time; the session must still start
        # from the server's clock whichever side the local clock is on.
        for tz in ("Asia/Tokyo", "America/New_York"):
            with self.subTest(tz=tz):
                self.env["TZ"] = tz
                r = self.dh_probe()
                self.assertEqual(r.rc, 0, r)
                self.assertTrue(r.out.endswith(DH + "encrypted ping pong ok\n"), r.out)

    def test_the_built_in_keys_do_not_include_the_test_key(self):
        r = self.run_kw("--mtproto-req-dh-probe", *self.at(), "2")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(DH + "rsa-key-not-found\n"), r.out)

    def test_faults_end_with_their_line(self):
        cases = [
            ("res_pq_wrong_nonce", None, "resPQ-parse-failed"),
            ("res_pq_unknown_fingerprint", None, "rsa-key-not-found"),
            ("res_pq_many_fingerprints", None, "resPQ-parse-failed"),
            ("dh_wrong_nonce", None, "server-dh-parse-failed"),
            ("dh_bad_g", None, "server-dh-parse-failed"),
            ("dh_bad_prime", None, "dh-params-check-failed"),
            ("dh_bad_g_a", (1 << 1984) - 1, "dh-params-check-failed"),
            ("dh_inner_hash", None, "server-dh-parse-failed"),
            ("dh_params_fail", None, "server-dh-parse-failed"),
            ("dh_gen_retry", None, "dh-gen-not-ok constructor 0x46dc1fb9"),
            ("dh_gen_fail", None, "dh-gen-not-ok constructor 0xa69dae02"),
            ("dh_gen_bad_hash", None, "dh-gen-not-ok constructor 0x3bcbf734"),
            ("reply_bad_msg_key", None, "encrypted-response-decrypt-failed"),
            ("reply_bad_auth_key_id", None, "encrypted-response-decrypt-failed"),
            ("transport_error", -404, "encrypted-response-decrypt-failed"),
            ("bad_server_salt", None, "bad_server_salt received"),
        ]
        for name, arg, line in cases:
            with self.subTest(fault=name):
                self.dc.clear_faults()
                self.dc.fault(name, arg=arg)
                r = self.dh_probe()
                self.assertEqual(r.rc, 2, r)
                self.assertTrue(r.out.endswith(DH + line + "\n"), (name, r.out))
                self.assertEqual(os.listdir(self.cwd), [])

    def test_g_a_at_the_lower_bound_passes(self):
        self.dc.fault("dh_bad_g_a", arg=1 << 1984)
        r = self.dh_probe()
        # The exchange goes on past the check; the server's own key then
        # differs from ours, so dh_gen_ok does not verify.
        self.assertNotIn("dh-params-check-failed", r.out)
        self.assertIn(DH + "final received", r.out)

    def test_connection_faults(self):
        for name, line in (("close_mid_packet", "req_pq-failed (closed)"),
                           ("huge_length", "req_pq-failed (recv-failed)")):
            with self.subTest(fault=name):
                self.dc.clear_faults()
                self.dc.fault(name)
                r = self.dh_probe()
                self.assertEqual(r.rc, 2, r)
                self.assertTrue(r.out.endswith(DH + line + "\n"), (name, r.out))

    def test_server_key_file_errors(self):
        bad = self.write("bad.pem", "not a key\n")
        for path, reason in ((bad, "not a PEM public key"),
                             (self.path("missing.pem"), "cannot read (open-failed)")):
            r = self.run_kw("--mtproto-server-key", path, "--mtproto-req-pq-probe", *self.at())
            self.assertEqual(r.rc, 2, r)
            self.assertEqual(r.err, "mtproto server key: %s: %s\n" % (path, reason))
            self.assertEqual(r.out, "")


class TransportErrors(KwTestCase):
    def test_req_pq_answered_by_a_transport_error(self):
        peer = ScriptedPeer(b"\x01" + (-404).to_bytes(4, "little", signed=True))
        r = self.run_kw("--mtproto-req-pq-probe", "127.0.0.1", str(peer.port))
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(PQ + "received 4 bytes, constructor 0x00000000\n"), r.out)

    def test_unreachable_data_centre(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        r = self.run_kw("--mtproto-req-dh-probe", "127.0.0.1", str(port), "2")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(DH + "connect-failed (connect-failed)\n"), r.out)
        r = self.run_kw("--mtproto-req-dh-probe", "127.0.0.1", str(port), "x")
        self.assertTrue(r.out.endswith(DH + "invalid-arguments\n"), r.out)


class SelfTests(KwTestCase):
    def test_drivers(self):
        r = self.run_kw("--mtproto-self-test")
        self.assertEqual(r.rc, 0, r)
        self.assertTrue(r.out.endswith("mtproto session self-test: ok\nmtproto self-test: ok\n"))
        names = [l.split()[1] for l in r.out.splitlines() if l.endswith("self-test: ok")
                 and l.count(" ") == 3]
        self.assertEqual(names, ["dc", "message-id", "auth", "rsa", "bigint", "tl", "envelope",
                                 "encrypted", "transport", "login", "probe", "crypto", "srp",
                                 "session"])
        r = self.run_kw("--mtproto-self-test-fast")
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("bigint", r.out)
        self.assertTrue(r.out.endswith("mtproto fast self-test: ok\n"))
        r = self.run_kw("--mtproto-self-test-heavy")
        self.assertEqual(r.rc, 0, r)
        self.assertIn("mtproto rsa self-test: ok\nmtproto bigint self-test: ok\n"
                      "mtproto srp self-test: ok\nmtproto heavy self-test: ok\n", r.out)
        self.assertEqual(os.listdir(self.cwd), [], "the scratch files are removed")


if __name__ == "__main__":
    unittest.main()

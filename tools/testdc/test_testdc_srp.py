"""The simulator's SRP verifier and its schema of older constructor forms."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dccrypto as dc  # noqa: E402
import tl  # noqa: E402


class SrpVerifier(unittest.TestCase):
    def setUp(self):
        self.v = dc.SrpVerifier("correct horse", iterations=1000)

    def proof(self, password, **kw):
        v = self.v
        return dc.srp_client_proof(password, v.salt1, v.salt2, v.g, v.p, v.B,
                                   iterations=1000, **kw)

    def test_proof_with_python_arithmetic_is_accepted(self):
        A, M1 = self.proof("correct horse")
        self.assertTrue(self.v.verify(self.v.srp_id, A, M1))

    def test_refusals(self):
        A, M1 = self.proof("correct horse")
        bad_A, bad_M1 = self.proof("correct horsE")
        cases = [("wrong password", self.v.srp_id, bad_A, bad_M1),
                 ("other srp_id", self.v.srp_id ^ 1, A, M1),
                 ("A of another proof", self.v.srp_id, bad_A, M1),
                 ("A = 0", self.v.srp_id, bytes(256), M1),
                 ("A = p", self.v.srp_id, dc.i2b(self.v.p, 256), M1),
                 ("short M1", self.v.srp_id, A, M1[:31])]
        for name, srp_id, a, m1 in cases:
            with self.subTest(name):
                self.assertFalse(self.v.verify(srp_id, a, m1))

    def test_new_challenge_invalidates_old_proof(self):
        A, M1 = self.proof("correct horse")
        self.v.new_challenge()
        self.assertFalse(self.v.verify(self.v.srp_id, A, M1))

    def test_telethon_proof_is_accepted(self):
        from telethon.password import compute_check
        from telethon.tl import types
        v = dc.SrpVerifier("hunter2")
        algo = types.PasswordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow(
            salt1=v.salt1, salt2=v.salt2, g=v.g, p=dc.i2b(v.p, 256))
        pw = types.account.Password(
            new_algo=algo, new_secure_algo=types.SecurePasswordKdfAlgoUnknown(),
            secure_random=b"", has_password=True, current_algo=algo,
            srp_B=dc.i2b(v.B, 256), srp_id=v.srp_id)
        chk = compute_check(pw, "hunter2")
        self.assertTrue(v.verify(chk.srp_id, chk.A, chk.M1))


class Schema(unittest.TestCase):
    def test_every_definition_id_matches_its_crc(self):
        for fname in ("legacy.tl", "telegram-api.tl"):
            with open(os.path.join(tl.SCHEMA_DIR, fname), encoding="utf-8") as f:
                for line in f:
                    if "#" not in line.split(" ")[0] or "{" in line or line.startswith("//"):
                        continue
                    with self.subTest(line=line[:60]):
                        declared = int(line.split(" ")[0].split("#")[1], 16)
                        self.assertEqual(tl.crc_of_line(line), declared)

    def test_roundtrip_and_layer_choice(self):
        user = {"_": "user", "id": 5, "first_name": "A", "self": True,
                "status": {"_": "userStatusRecently"}}
        cur = tl.serialize(user)
        old = tl.serialize(user, layer=144)
        self.assertEqual(cur[:4], (0x020b1422).to_bytes(4, "little"))
        self.assertEqual(old[:4], (0x3ff6ecb0).to_bytes(4, "little"))
        back, used = tl.parse(cur)
        self.assertEqual((back["id"], back["first_name"], back["self"], used),
                         (5, "A", True, len(cur)))
        self.assertEqual(back["status"]["_"], "userStatusRecently")


if __name__ == "__main__":
    unittest.main()

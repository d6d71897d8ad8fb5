"""The single login steps, the read-only account queries and the local-file
modes through the real binary, against the test data centre."""
import os
import stat
import unittest

from kwtest import API_HASH, API_ID, DcTestCase

SC = "mtproto auth.sendCode: "
SI = "mtproto auth.signIn: "
CP = "mtproto auth.checkPassword: "
ST = "mtproto auth.status: "
LF = "mtproto local-files: "

SMS = "Telegram is sending the code by SMS to your phone."
FLASH = "Telegram is calling: the last digits of the caller ID are the code."

SCENARIO = {
    "accounts": [
        {"phone": "15550001", "dc": 2, "code": "12345", "user": "ada"},
        {"phone": "15550002", "dc": 2, "code": "22222", "password": "hunter2", "user": "eve",
         "sent_code_type": "sms"},
        {"phone": "15550003", "dc": 2, "code": "33333", "user": "neo", "signup_required": True},
        {"phone": "15550004", "dc": 4, "code": "44444", "user": "vic"},
        {"phone": "15550010", "dc": 2, "sent_code_type": "call"},
        {"phone": "15550011", "dc": 2, "sent_code_type": "flash_call"},
        {"phone": "15550012", "dc": 2, "sent_code_type": "missed_call"},
        {"phone": "15550013", "dc": 2, "sent_code_type": "email"},
        {"phone": "15550014", "dc": 2, "sent_code_type": "fragment_sms"},
        {"phone": "15550015", "dc": 2, "sent_code_type": "success"},
    ],
    "users": [
        {"key": "ada", "id": 5000001, "first_name": "Ada", "last_name": "Lovelace", "username": "ada"},
        {"key": "eve", "id": 5000002, "first_name": "Eve"},
        {"key": "neo", "id": 5000003, "first_name": "Neo"},
        {"key": "vic", "id": 5000004, "first_name": "Vic\u001b]0;pwned\u0007",
         "last_name": "\u001b[2J\u009b31m", "username": "vic"},
    ],
}


class LoginSteps(DcTestCase):
    SCENARIO = SCENARIO

    def setUp(self):
        super().setUp()
        self.api = self.write_api_file()
        self.auth = self.path("telegram-auth.bin")
        self.hash = self.path("phone-code-hash.txt")

    # ------------------------------------------------------------ helpers
    def send_code(self, phone, dc=2):
        return self.kw("--mtproto-auth-send-code-file", *self.at(dc), str(dc), self.api, phone,
                       self.auth, self.hash)

    def sign_in(self, phone, code, dc=2):
        return self.kw("--mtproto-auth-sign-in-file", *self.at(dc), self.api, self.auth, phone,
                       self.hash, code, str(dc))

    def query(self, mode, dc=2, *extra):
        return self.kw(mode, *self.at(dc), self.api, self.auth, str(dc), *extra)

    def logged_in(self, phone, code, password=None):
        self.assertEqual(self.send_code(phone).rc, 0)
        r = self.sign_in(phone, code)
        if password is None:
            self.assertEqual(r.rc, 0, r)
            return
        self.assertEqual(r.rc, 4, r)
        pw = self.write("pw.txt", password + "\n")
        r = self.query("--mtproto-auth-check-password-file", 2, pw)
        self.assertEqual(r.rc, 0, r)

    def mode_of(self, path):
        return stat.S_IMODE(os.stat(path).st_mode)

    # ------------------------------------------------------------ send code
    def test_send_code_prints_the_line_of_each_code_type(self):
        cases = [
            ("15550001", "Check your other Telegram apps (mobile/desktop/web) for the code."),
            ("15550002", SMS),
            ("15550010", "Telegram will call your phone and speak the code."),
            ("15550011", FLASH),
            ("15550012", FLASH),
            ("15550013", "Check your email for the code."),
            ("15550014", SMS),
        ]
        for phone, line in cases:
            with self.subTest(phone=phone):
                r = self.send_code(phone)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("\nLogin code sent.\n%s\n" % line, r.out)
                hash_text = self.read("phone-code-hash.txt")
                self.assertRegex(hash_text, r"^\S+\n$")
                self.assertEqual(self.mode_of(self.hash), 0o600)
                self.assertEqual(self.mode_of(self.auth), 0o600)
        self.assertEqual(len(self.dc.requests(method="auth.sendCode")) >= len(cases), True)

    def test_send_code_with_api_id_and_hash_on_the_command_line(self):
        os.chmod(self.path("data"), 0o755)
        self.hash = self.path("hash-replaced.txt")
        with open(self.hash, "w") as f:
            f.write("old\n")
        os.chmod(self.hash, 0o644)
        r = self.kw("--mtproto-auth-send-code", *self.at(), "2", API_ID, API_HASH, "15550001",
                    self.auth, self.hash)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.mode_of(self.hash), 0o600, "replacing keeps the file owner-only")
        self.assertNotEqual(self.read("hash-replaced.txt"), "old\n")
        sent = self.dc.requests(method="auth.sendCode")[-1]
        self.assertEqual(sent["args"]["api_id"], 2040)
        self.assertEqual(sent["args"]["phone_number"], "15550001")
        self.assertNotIn("invokeWithoutUpdates", sent["wrappers"])

    def test_names_from_the_server_never_carry_controls(self):
        self.assertEqual(self.send_code("15550004", 4).rc, 0)
        r = self.sign_in("15550004", "44444", 4)
        self.assertEqual(r.rc, 0, r)
        r = self.kw("--mtproto-auth-get-self", *self.at(4), API_ID, self.auth, "4")
        self.assertEqual(r.rc, 0, r)
        self.assertIn("mtproto users.getUsers(self): name Vic?]0;pwned? ?[2J?31m\n", r.out)
        self.assertNotIn("\x1b", r.out)
        self.assertNotIn("\x07", r.out)
        self.assertNotIn("\u009b", r.out)

    def test_send_code_failures(self):
        cases = [
            # (phone, dc, exit status, expected line)
            ("15550004", 2, 44, SC + "phone-migrate dc 4; this number lives on DC 4: send the "
             "code again there (its address with --mtproto-dc 4 <host> <port> when not the "
             "default)\n"),
            ("15550099", 2, 2, SC + "rpc-error 400 PHONE_NUMBER_INVALID\n"),
            ("15550015", 2, 2, SC + "sent-code-parse-failed\n"),  # auth.sentCodeSuccess
        ]
        for phone, dc, rc, line in cases:
            with self.subTest(phone=phone):
                r = self.send_code(phone, dc)
                self.assertEqual(r.rc, rc, r)
                self.assertNotIn("Login code sent.", r.out)
                if line is None:
                    self.assertNotIn(SC, r.out)
                else:
                    self.assertIn(line, r.out)

    def test_send_code_rejects_bad_arguments_and_files(self):
        one_line = self.write("one-line.txt", API_ID + "\n")
        cases = [
            (["--mtproto-auth-send-code", *self.at(), "2", "20x0", API_HASH, "1", self.auth, self.hash],
             SC + "invalid-arguments\n"),
            (["--mtproto-auth-send-code", *self.at(), "two", API_ID, API_HASH, "1", self.auth, self.hash],
             SC + "invalid-arguments\n"),
            (["--mtproto-auth-send-code-file", *self.at(), "2", one_line, "1", self.auth, self.hash],
             SC + "api-file-incomplete\n"),
            (["--mtproto-auth-send-code-file", *self.at(), "2", self.path("none"), "1", self.auth, self.hash],
             SC + "api-file-load-failed (open-failed)\n"),
        ]
        before = len(self.dc.requests())
        for args, line in cases:
            with self.subTest(line=line):
                r = self.kw(*args)
                self.assertEqual(r.rc, 2, r)
                self.assertTrue(r.out.endswith(line), r)
        self.assertEqual(len(self.dc.requests()), before, "nothing reached the server")

    # ------------------------------------------------------------ sign in, queries
    def test_account_without_password(self):
        self.assertEqual(self.send_code("15550001").rc, 0)
        r = self.sign_in("15550001", "99999")
        self.assertEqual(r.rc, 5, r)
        self.assertIn(SI + "rpc-error 400 PHONE_CODE_INVALID\n", r.out)
        r = self.sign_in("15550001", "12345")
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn(SI, r.out)

        r = self.query("--mtproto-auth-status-file")
        self.assertEqual((r.rc, r.out.splitlines()[-1]), (0, ST + "ok"), r)
        r = self.kw("--mtproto-auth-status", *self.at(), API_ID, self.auth, "2")
        self.assertEqual((r.rc, r.out.splitlines()[-1]), (0, ST + "ok"), r)

        r = self.kw("--mtproto-auth-get-self", *self.at(), API_ID, self.auth, "2")
        self.assertEqual(r.rc, 0, r)
        G = "mtproto users.getUsers(self): "
        self.assertIn(G + "ok\n" + G + "id 0x00000000004c4b41\n" + G + "self yes bot no\n" +
                      G + "name Ada Lovelace\n" + G + "username ada\n", r.out)

        for mode, api in (("--mtproto-auth-get-config", API_ID), ("--mtproto-auth-get-config-file", self.api)):
            r = self.kw(mode, *self.at(), api, self.auth, "2")
            self.assertEqual(r.rc, 0, r)
            self.assertIn("mtproto help.getConfig: ok\nmtproto help.getConfig: this_dc 2\n", r.out)
            self.assertRegex(r.out, r"mtproto help.getConfig: date (\d+) expires (\d+)\n")

        P = "mtproto account.getPassword: "
        r = self.query("--mtproto-auth-get-password-file")
        self.assertEqual(r.rc, 0, r)
        self.assertIn(P + "ok\n" + P + "has_password no\n" + P + "srp_check pending\n", r.out)

        pw = self.write("pw.txt", "anything\n")
        r = self.query("--mtproto-auth-check-password-file", 2, pw)
        self.assertEqual(r.rc, 0, r)
        self.assertIn(CP + "no password required\n" + CP + "auth state updated\n", r.out)

        # The saved session moves on with every query.
        r = self.kw("--mtproto-auth-inspect", self.auth)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("mtproto auth.inspect: last_msg_id=present\n", r.out)

    def test_account_with_password(self):
        self.assertEqual(self.send_code("15550002").rc, 0)
        r = self.sign_in("15550002", "22222")
        self.assertEqual(r.rc, 4, r)
        self.assertEqual(r.out.count(SI), 1, r)
        self.assertIn(SI + "password-needed (SESSION_PASSWORD_NEEDED); the account has two-step "
                      "verification: run --mtproto-auth-check-password-file next\n", r.out)

        r = self.query("--mtproto-auth-status-file")
        self.assertEqual(r.rc, 2, r)
        self.assertIn(ST + "the login has ended (AUTH_KEY_UNREGISTERED); log in again with "
                      "--mtproto-start\n", r.out)

        P = "mtproto account.getPassword: "
        r = self.kw("--mtproto-auth-get-password", *self.at(), API_ID, self.auth, "2")
        self.assertEqual(r.rc, 0, r)
        self.assertIn(P + "has_password yes\n" + P + "current_algo 0x3a912d4a\n", r.out)
        self.assertRegex(r.out, P + r"srp params salt1 40 salt2 16 p 256 B 256 g 3 srp_id 0x[0-9a-f]{16}\n")

        cases = [
            ("wrong password", "hunter3\n", 6, CP + "password-invalid\n"),
            ("too long for the proof", "x" * 300, 2, CP + "srp-proof-build-failed\n"),
            ("right password", "hunter2\r\n", 0, None),
        ]
        for name, text, rc, line in cases:
            with self.subTest(name):
                pw = self.write("pw.txt", text)
                r = self.kw("--mtproto-auth-check-password", *self.at(), API_ID, self.auth, "2", pw)
                self.assertEqual(r.rc, rc, r)
                self.assertRegex(r.out, r"Verifying password\.*\n")
                if line:
                    self.assertIn(line, r.out)
        r = self.query("--mtproto-auth-status-file")
        self.assertEqual((r.rc, r.out.splitlines()[-1]), (0, ST + "ok"), r)

    def test_password_files_refused_before_any_traffic(self):
        self.assertEqual(self.send_code("15550002").rc, 0)
        self.assertEqual(self.sign_in("15550002", "22222").rc, 4)
        cases = [
            ("x" * 512, CP + "password-file-too-large\n"),
            ("\r\n", CP + "password-file-empty\n"),
        ]
        before = len(self.dc.requests())
        for text, line in cases:
            pw = self.write("pw.txt", text)
            r = self.query("--mtproto-auth-check-password-file", 2, pw)
            self.assertEqual(r.rc, 2, r)
            self.assertTrue(r.out.endswith(line), r)
        r = self.query("--mtproto-auth-check-password-file", 2, self.path("missing"))
        self.assertTrue(r.out.endswith(CP + "password-file-load-failed (open-failed)\n"), r)
        self.assertEqual(len(self.dc.requests()), before)

    def test_sign_up(self):
        self.assertEqual(self.send_code("15550003").rc, 0)
        r = self.sign_in("15550003", "33333")
        self.assertEqual(r.rc, 2, r)
        self.assertIn(SI + "signup-required; run --mtproto-auth-sign-up\n", r.out)
        U = "mtproto auth.signUp: "
        r = self.kw("--mtproto-auth-sign-up", *self.at(), API_ID, self.auth, "15550003", self.hash, "Neo", "",
                    "2")
        self.assertEqual(r.rc, 0, r)
        self.assertIn(U + "signed up\n" + U + "auth state updated\n", r.out)
        self.assertEqual(self.query("--mtproto-auth-status-file").rc, 0)

    def test_sign_in_needs_the_code_hash(self):
        self.assertEqual(self.send_code("15550001").rc, 0)
        with open(self.hash, "w") as f:
            f.write(" \n")
        r = self.sign_in("15550001", "12345")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(SI + "code-hash-empty\n"), r)
        os.remove(self.hash)
        r = self.sign_in("15550001", "12345")
        self.assertTrue(r.out.endswith(SI + "code-hash-load-failed (open-failed)\n"), r)

    # ------------------------------------------------------------ local files
    def test_inspect_check_local_files_and_forget(self):
        self.logged_in("15550001", "12345")
        r = self.kw("--mtproto-auth-inspect", self.auth)
        self.assertEqual(r.rc, 0, r)
        I = "mtproto auth.inspect: "
        self.assertIn(I + "file valid\n" + I + "dc_id=2\n" + I + "auth_key=present\n" + I + "auth_key_id=matches\n",
                      r.out)
        with open(self.auth) as f:
            self.assertNotIn(f.read().split("auth_key=")[1][:64], r.out, "no secret printed")

        pw = self.write("pw.txt", "secret\n")
        os.chmod(pw, 0o644)
        r = self.kw("--mtproto-auth-check-local-files", self.api, self.auth, pw, self.hash)
        self.assertEqual(r.rc, 0, r)
        self.assertIn(LF + "api-file ok\n" + LF + "auth-file ok\n" + LF + "auth-file dc_id=2\n" +
                      LF + "warning password-file permissions are broad\n" + LF + "password-file ok\n" +
                      LF + "code-hash-file ok\n" + LF + "ok\n", r.out)
        r = self.kw("--mtproto-auth-check-local-files", self.api, self.path("none"))
        self.assertEqual(r.rc, 2, r)
        self.assertIn(LF + "auth-file invalid (file-error)\n", r.out)
        self.assertTrue(r.out.endswith(LF + "failed\n"))

        r = self.kw("--mtproto-auth-forget", self.auth, self.hash)
        self.assertEqual((r.rc, r.out.splitlines()[-1]), (0, "mtproto auth.forget: removed 2 file(s)"))
        r = self.kw("--mtproto-auth-forget", self.auth)
        self.assertEqual(r.out.splitlines()[-1], "mtproto auth.forget: removed 0 file(s)")
        r = self.kw("--mtproto-auth-inspect", self.auth)
        self.assertEqual(r.rc, 2, r)
        self.assertIn(I + "auth-file-invalid (file-error)\n", r.out)

    # ------------------------------------------------------------ --mtproto-dc
    def test_mtproto_dc_option_values(self):
        cases = [
            (["--mtproto-dc", "2", "127.0.0.1", "40000"], 0, ""),
            (["--mtproto-dc", "1", "h", "1", "--mtproto-dc", "5", "h", "65535"], 0, ""),
            (["--mtproto-dc", "6", "127.0.0.1", "40000"], 2, "mtproto dc: invalid dc id 6 (use 1 to 5)\n"),
            (["--mtproto-dc", "0", "127.0.0.1", "40000"], 2, "mtproto dc: invalid dc id 0 (use 1 to 5)\n"),
            (["--mtproto-dc", "test:2", "127.0.0.1", "40000"], 2,
             "mtproto dc: invalid dc id test:2 (use 1 to 5)\n"),
            (["--mtproto-dc", "2", "127.0.0.1", "65536"], 2, "mtproto dc: invalid port 65536\n"),
            (["--mtproto-dc", "2", "127.0.0.1", "http"], 2, "mtproto dc: invalid port http\n"),
            (["--mtproto-dc", "2", "", "1"], 2, "mtproto dc: invalid host for dc 2\n"),
            (["--mtproto-dc", "2", "127.0.0.1"], 1, None),
        ]
        for args, rc, err in cases:
            with self.subTest(args=args):
                r = self.run_kw(*args)
                self.assertEqual(r.rc, rc, r)
                if err is not None:
                    self.assertEqual(r.err, err)


if __name__ == "__main__":
    unittest.main()

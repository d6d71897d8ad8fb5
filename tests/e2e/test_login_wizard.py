"""The interactive login wizard through the real binary on a pseudo-terminal
(the two-factor password is read without echo), against the test data
centre: a DC switch, wrong then right code and password, aborts."""
import os
import pty
import select
import subprocess
import sys
import time
import unittest

from kwtest import BIN, KEY, DcTestCase
W = "mtproto login wizard: "
RETRY_PHONE = ("Telegram did not accept that number. International format, digits only, country "
               "code first (Italy: 39 then the mobile number). Empty input aborts.\n")
WARNING_START = "2FA password required.\nWARNING: two-step verification derives the key with PBKDF2"

SCENARIO = {
    "accounts": [
        {"phone": "393331234", "dc": 2, "code": "54321", "password": "pw 2fa", "user": "ann"},
        {"phone": "15550001", "dc": 4, "code": "12345", "user": "ada"},
    ],
    "users": [
        {"key": "ann", "id": 5100001, "first_name": "Ann"},
        {"key": "ada", "id": 5100002, "first_name": "Ada"},
    ],
}

# Generous guard against a hung child; no test asserts on elapsed time.
GUARD = 120


class Wizard:
    """The binary on a pseudo-terminal: expect() reads until a text shows up."""

    def __init__(self, args, cwd, env):
        master, slave = pty.openpty()
        self.proc = subprocess.Popen([BIN, *args], cwd=cwd, env=env, stdin=slave, stdout=slave,
                                     stderr=slave, close_fds=True)
        os.close(slave)
        self.master = master
        self.out = ""
        self.pos = 0

    def _read(self, deadline):
        r, _, _ = select.select([self.master], [], [], max(0.0, deadline - time.monotonic()))
        if not r:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:  # the child closed its side
            return False
        if not data:
            return False
        self.out += data.decode("latin-1").replace("\r\n", "\n")
        return True

    def expect(self, text):
        deadline = time.monotonic() + GUARD
        while True:
            i = self.out.find(text, self.pos)
            if i >= 0:
                self.pos = i + len(text)
                return
            if time.monotonic() > deadline or not self._read(deadline):
                raise AssertionError("did not see %r; output:\n%s" % (text, self.out))

    def send(self, line):
        os.write(self.master, (line + "\n").encode())

    def finish(self):
        deadline = time.monotonic() + GUARD
        while self._read(deadline):
            pass
        rc = self.proc.wait(GUARD)
        os.close(self.master)
        return rc


class LoginWizard(DcTestCase):
    SCENARIO = SCENARIO

    def setUp(self):
        super().setUp()
        self.api = self.write_api_file()

    def wizard(self, dc=2, endpoints=(2, 4)):
        args = ["--mtproto-server-key", KEY]
        for n in endpoints:
            args += ["--mtproto-dc", str(n), *self.at(n)]
        args += ["--mtproto-auth-login-wizard-file", *self.at(dc), str(dc), self.api,
                 "telegram-auth.bin", "data/phone-code-hash.txt"]
        return Wizard(args, self.cwd, self.env)

    def status(self, dc=2):
        return self.kw("--mtproto-auth-status-file", *self.at(dc), self.api, "telegram-auth.bin",
                       str(dc))

    def test_two_factor_account_through_a_dc_switch_with_retries(self):
        w = self.wizard(dc=4)  # the phone lives on DC 2
        w.expect("Connecting to Telegram.\nPhone number: ")
        w.send("+39 333-12 34")
        w.expect("Using phone number 393331234.\nSending login code request.\n")
        w.expect("Using Telegram DC 2.\nSending login code request.\n")
        w.expect("Login code sent.\n")
        w.expect("\nTelegram login code received.\nType the Telegram code and press Return.\n"
                 "Telegram code (empty to abort): ")
        w.send("11111")
        w.expect("Checking Telegram code.\n")
        w.expect("rpc-error 400 PHONE_CODE_INVALID\n")
        w.expect("That code was not accepted. Check the latest Telegram message and try again.\n"
                 "Type the Telegram code and press Return.\nTelegram code (empty to abort): ")
        w.send("54321")
        w.expect(WARNING_START)
        w.expect("To try anyway, enter the password (empty to abort).\n2FA password, empty to abort: ")
        w.send("wrong one")
        w.expect("Verifying password.")
        w.expect("mtproto auth.checkPassword: password-invalid\n")
        w.expect("That password was not accepted. Try again (empty to abort).\n"
                 "2FA password, empty to abort: ")
        w.send("pw 2fa  ")  # trailing blanks are dropped
        w.expect("Verifying password.")
        w.expect("Login complete.\n")
        self.assertEqual(w.finish(), 0, w.out)
        self.assertNotIn("pw 2fa", w.out, "the password is not echoed")
        self.assertNotIn("wrong one", w.out)
        self.assertNotIn("mtproto auth.status", w.out, "the status lines are kept back")
        sends = self.dc.requests(method="auth.sendCode")[-2:]
        self.assertEqual([e["dc"] for e in sends], [4, 2])
        self.assertEqual(sends[-1]["args"]["phone_number"], "393331234")
        r = self.status(dc=2)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out.splitlines()[-1], "mtproto auth.status: ok")
        self.assertEqual(os.stat(self.path("data/phone-code-hash.txt")).st_mode & 0o777, 0o600)

    def test_a_switch_from_an_own_server_needs_a_configured_address(self):
        # Started against the local data centre with no address for DC 2: the
        # wizard stops instead of sending the number to the production DC 2.
        w = self.wizard(dc=4, endpoints=())
        w.expect("Phone number: ")
        w.send("393331234")
        w.expect("dc-migration-needs-address; this number lives on DC 2: give its address "
                 "with --mtproto-dc 2 <host> <port>\n")
        self.assertNotEqual(w.finish(), 0, w.out)
        self.assertNotIn("Using Telegram DC 2", w.out)

    def test_account_without_password(self):
        w = self.wizard(dc=4)
        w.expect("Phone number: ")
        w.send("15550001")
        w.expect("Telegram code (empty to abort): ")
        w.send("12345")
        w.expect("Login complete.\n")
        self.assertEqual(w.finish(), 0, w.out)
        self.assertNotIn("Using Telegram DC", w.out)
        self.assertNotIn("2FA", w.out)
        self.assertEqual(self.status(dc=4).rc, 0)

    def test_empty_answers_abort(self):
        PHONE, CODE, PASSWORD = "Phone number: ", "Telegram code (empty to abort): ", \
            "2FA password, empty to abort: "
        cases = [
            (4, [(PHONE, "")], W + "input-empty\n"),
            (4, [(PHONE, "+ - ")], W + "input-empty\n"),
            (4, [(PHONE, "15550001"), (CODE, "  ")], W + "aborted\n"),
            (2, [(PHONE, "393331234"), (CODE, "54321"), (PASSWORD, "")], W + "aborted\n"),
        ]
        for dc, answers, line in cases:
            with self.subTest(answers=answers):
                w = self.wizard(dc=dc)
                for prompt, answer in answers:
                    w.expect(prompt)
                    w.send(answer)
                w.expect(line)
                self.assertEqual(w.finish(), 2, w.out)
                self.assertNotIn("Login complete.", w.out)

    def test_three_refused_numbers_end_the_wizard(self):
        w = self.wizard(dc=2)
        for _ in range(3):
            w.expect("Phone number: ")
            w.send("999")
            w.expect("mtproto auth.sendCode: rpc-error 400 PHONE_NUMBER_INVALID\n")
        self.assertEqual(w.finish(), 2, w.out)
        self.assertEqual(w.out.count(RETRY_PHONE), 2, w.out)

    def test_closed_input(self):
        r = self.kw("--mtproto-auth-login-wizard-file", *self.at(2), "2", self.api,
                    "telegram-auth.bin", "hash.txt", stdin="")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(W + "input-closed\n"), r)
        r = self.run_kw("--mtproto-auth-login-wizard-file", "127.0.0.1", "1", "2",
                        self.path("none"), "telegram-auth.bin", "hash.txt", stdin="")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(W + "api-file-load-failed (open-failed)\n"), r)
        self.assertNotIn("Connecting to Telegram.", r.out)

    def test_time_to_login_complete(self):
        """Measurement only: start to "Login complete." for a two-factor account."""
        start = time.monotonic()
        w = self.wizard(dc=2)
        w.expect("Phone number: ")
        w.send("393331234")
        w.expect("Telegram code (empty to abort): ")
        w.send("54321")
        w.expect("2FA password, empty to abort: ")
        w.send("pw 2fa")
        w.expect("Login complete.\n")
        elapsed = time.monotonic() - start
        self.assertEqual(w.finish(), 0, w.out)
        sys.stderr.write("\nlogin wizard (2FA, 100000 PBKDF2 iterations): %.2f s to Login complete.\n"
                         % elapsed)


if __name__ == "__main__":
    unittest.main()

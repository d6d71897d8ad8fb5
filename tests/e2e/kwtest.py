"""Shared helpers for the end-to-end tests: run the real kettlewire binary in a
scratch directory with its own data directory, and (DcTestCase) against the
test data centre of tools/testdc."""
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("KW_BIN", os.path.join(os.path.dirname(__file__), "../../build-test/kettlewire"))
SOURCE_DIR = os.environ.get("KW_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))

# The test data centre's RSA public key, which the program accepts only when
# it is given with --mtproto-server-key.
KEY = os.path.join(SOURCE_DIR, "tools/testdc/testdc_rsa_public.pem")
# The API credentials the test data centre's scenarios accept.
API_ID = "2040"
API_HASH = "b18441a1ff607e10a989891a5462e627"
LOOPBACK = "127.0.0.1"


class Result:
    def __init__(self, proc):
        self.rc = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr

    def __repr__(self):
        return "rc=%r out=%r err=%r" % (self.rc, self.out[-2000:], self.err[-2000:])


class KwTestCase(unittest.TestCase):
    """Each test gets a scratch working directory and a private XDG data home."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kwe2e-")
        self.cwd = os.path.join(self.tmp, "work")
        self.xdg = os.path.join(self.tmp, "xdg")
        os.makedirs(self.cwd)
        self.env = dict(os.environ)
        self.env["XDG_DATA_HOME"] = self.xdg
        self.env["HOME"] = self.tmp
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=1")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    @property
    def data_dir(self):
        return os.path.join(self.xdg, "kettlewire") + "/"

    def run_kw(self, *args, stdin=None, timeout=60, argv0=None, cwd=None):
        proc = subprocess.run([BIN, *args], cwd=cwd or self.cwd, env=self.env,
                              input=stdin, capture_output=True, text=True,
                              timeout=timeout, executable=BIN if argv0 else None)
        return Result(proc)

    def path(self, *parts):
        return os.path.join(self.cwd, *parts)

    def write(self, name, content):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(content)
        return p

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()


class DcTestCase(KwTestCase):
    """Tests against one test data centre, started once for the class with
    the scenario in SCENARIO (a bundled scenario's name or a dict) and stopped
    after its last test; each test starts with no faults armed."""

    SCENARIO = "basic"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        from testdc_harness import TestDC  # tools/testdc, on PYTHONPATH under CTest
        cls.dc = TestDC(cls.SCENARIO)
        cls.dc.start()
        cls.addClassCleanup(cls.dc.stop)

    def setUp(self):
        super().setUp()
        self.dc.clear_faults()

    def at(self, dc=2):
        """Host and port of a data centre of the test data centre, as arguments."""
        return LOOPBACK, str(self.dc.port(dc))

    def kw(self, *args, **kw):
        """run_kw with the test data centre's key accepted."""
        return self.run_kw("--mtproto-server-key", KEY, *args, **kw)

    def write_api_file(self, name="data/telegram-api.txt"):
        """The API credentials file the test data centre accepts."""
        return self.write(name, "%s\n%s\n" % (API_ID, API_HASH))

    def log_in(self, api, auth, code_hash, phone, code, dc=2):
        """Logs an account without a two-factor password in with the two
        single steps; both must succeed."""
        r = self.kw("--mtproto-auth-send-code-file", *self.at(dc), str(dc), api, phone, auth,
                    code_hash)
        self.assertEqual(r.rc, 0, r)
        r = self.kw("--mtproto-auth-sign-in-file", *self.at(dc), api, auth, phone, code_hash,
                    code, str(dc))
        self.assertEqual(r.rc, 0, r)

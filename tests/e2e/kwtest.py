"""Shared helpers for the end-to-end tests: run the real kettlewire binary in a
scratch directory with its own data directory."""
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("KW_BIN", os.path.join(os.path.dirname(__file__), "../../build-test/kettlewire"))
SOURCE_DIR = os.environ.get("KW_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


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

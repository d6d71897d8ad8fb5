"""The one-command demo: ./run.sh --demo-auto in tmux starts the bundled test
data centre, logs the demo account in, reaches the chat list, sends a
message and, after /quit, leaves no data centre and no data directory
behind. ./run.sh --help prints its usage. (KW_BIN points run.sh at the
binary under test instead of a release build.)"""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import kwtmux

SOURCE_DIR = os.environ.get("KW_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BIN = os.environ.get("KW_BIN", os.path.join(SOURCE_DIR, "build-test/kettlewire"))
RUN = os.path.join(SOURCE_DIR, "run.sh")


@unittest.skipUnless(kwtmux.AVAILABLE, kwtmux.SKIP_REASON)
class Demo(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kwdemo-")
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", KW_BIN=BIN, TMPDIR=self.tmp,
                        HOME=self.tmp, TERM="xterm-256color")
        self.term = kwtmux.Terminal("demo", self.env)

    def tearDown(self):
        self.term.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def wait_for(self, text):
        return self.term.wait_for(text)

    def test_help(self):
        r = subprocess.run([RUN, "--help"], env=self.env, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Usage: ./run.sh", r.stdout)
        self.assertIn("--demo-auto", r.stdout)

    def test_demo_auto(self):
        self.term.start("%s --demo-auto; echo demo-exit=$?; sleep 60" % RUN)
        s = self.wait_for("Peer index:")
        bob = [ln.split(".")[0] for ln in s.splitlines() if ". Bob Builder" in ln]
        self.assertTrue(bob, s)
        self.term.keys(bob[0].strip(), "Enter")
        self.wait_for("make -j2")
        self.term.type("hello from the demo")
        self.term.keys("Enter")
        self.wait_for("[\u2713]")
        self.term.type("/quit")
        self.term.keys("Enter")
        self.wait_for("demo-exit=0")
        self.assertEqual(glob.glob(os.path.join(self.tmp, "kettlewire-demo.*")), [],
                         "the throw-away directory is gone")
        self.assertEqual(self.own_data_centres(), [], "the data centre is stopped")

    def own_data_centres(self):
        """The test data centres started under this test's TMPDIR (other runs
        on the machine may have their own)."""
        mine = ("TMPDIR=%s" % self.tmp).encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read()
                with open("/proc/%s/environ" % pid, "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if b"testdc.py" in args and mine in env:
                found.append(int(pid))
        return found


if __name__ == "__main__":
    unittest.main()

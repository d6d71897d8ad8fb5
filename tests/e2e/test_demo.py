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
import time
import unittest

SOURCE_DIR = os.environ.get("KW_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BIN = os.environ.get("KW_BIN", os.path.join(SOURCE_DIR, "build-test/kettlewire"))
RUN = os.path.join(SOURCE_DIR, "run.sh")


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed (tools/deps.sh test)")
class Demo(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kwdemo-")
        self.socket = "kwdemo-%d" % os.getpid()
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", KW_BIN=BIN, TMPDIR=self.tmp,
                        HOME=self.tmp, TERM="xterm-256color")
        self.env.pop("TMUX", None)

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env,
                       capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, text=True, check=True).stdout

    def wait_for(self, text, count=1):
        s = ""
        for _ in range(600):
            s = self.tmux("capture-pane", "-p", "-t", "demo")
            if s.count(text) >= count:
                return s
            time.sleep(0.1)
        self.fail("%r not seen; screen:\n%s" % (text, s))

    def test_help(self):
        r = subprocess.run([RUN, "--help"], env=self.env, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Usage: ./run.sh", r.stdout)
        self.assertIn("--demo-auto", r.stdout)

    def test_demo_auto(self):
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", "-s", "demo", "sh", "-c",
                  "%s --demo-auto; echo demo-exit=$?; sleep 60" % RUN)
        s = self.wait_for("Peer index:")
        bob = [ln.split(".")[0] for ln in s.splitlines() if ". Bob Builder" in ln]
        self.assertTrue(bob, s)
        self.tmux("send-keys", "-t", "demo", bob[0].strip(), "Enter")
        self.wait_for("make -j2")
        self.tmux("send-keys", "-t", "demo", "-l", "hello from the demo")
        self.tmux("send-keys", "-t", "demo", "Enter")
        self.wait_for("[\u2713]")
        self.tmux("send-keys", "-t", "demo", "-l", "/quit")
        self.tmux("send-keys", "-t", "demo", "Enter")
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

"""Every MTProto connection through a proxy, with the real binary against the
test data centre: a real SOCKS5 proxy (Debian's microsocks) with and without a
user name and password, and the MTProxy test server of tools/mtproxy with a
plain and a "dd" secret. Login from nothing, peers, history and a send go
through the proxy (its own log shows the connections); the setting file; the
failures, each one line with status 2 and the authorization file untouched."""
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import time
import unittest
import urllib.parse

import kwtmux
from kwtest import DcTestCase, SOURCE_DIR, LOOPBACK

MTPROXY = os.path.join(SOURCE_DIR, "tools/mtproxy/mtproxy.py")
SECRET = "0123456789abcdef0123456789abcdef"
PHONE, CODE = "15550001", "12345"
USER, PASSWORD = "kw user", "p@ss:w%rd/1"


def free_port():
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def wait_for(condition, what, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Server:
    """A proxy process with its output in a file."""

    def __init__(self, args, log_dir, name):
        self.log = os.path.join(log_dir, name + ".log")
        self.out = open(self.log, "w")
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=subprocess.STDOUT)

    def text(self):
        with open(self.log) as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def listening(port):
    try:
        with socket.create_connection((LOOPBACK, port), timeout=1):
            return True
    except OSError:
        return False


class ProxyCase(DcTestCase):
    SCENARIO = "basic"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.logs = cls.dc._tmp.name
        cls.servers = []
        cls.socks_port = cls.start_socks()
        cls.socks_auth_port = cls.start_socks(USER, PASSWORD)
        cls.mtproxy, cls.mtproxy_port = cls.start_mtproxy()

    @classmethod
    def tearDownClass(cls):
        for s in cls.servers:
            s.stop()
        super().tearDownClass()

    @classmethod
    def start_socks(cls, user=None, password=None):
        port = free_port()
        args = ["microsocks", "-i", LOOPBACK, "-p", str(port)]
        if user:
            args += ["-u", user, "-P", password]
        server = Server(args, cls.logs, "socks-%d" % port)
        cls.servers.append(server)
        wait_for(lambda: listening(port), "microsocks on %d" % port)
        server.port = port
        return port

    @classmethod
    def start_mtproxy(cls):
        dcs = []
        for dc in (1, 2, 3, 4, 5):
            dcs += ["--dc", "%d=%s:%d" % (dc, LOOPBACK, cls.dc.port(dc))]
        server = Server([sys.executable, MTPROXY, "--secret", SECRET] + dcs, cls.logs, "mtproxy")
        cls.servers.append(server)
        wait_for(lambda: "mtproxy: ready" in server.text(), "the MTProxy test server")
        port = int(re.search(r"listening on [\d.]+:(\d+)", server.text()).group(1))
        return server, port

    def socks_url(self, port, user=None, password=None):
        auth = ""
        if user is not None:
            auth = "%s:%s@" % (urllib.parse.quote(user, safe=""),
                               urllib.parse.quote(password, safe=""))
        return "socks5://%s%s:%d" % (auth, LOOPBACK, port)

    def mtproxy_url(self, secret=SECRET, port=None):
        return "tg://proxy?server=%s&port=%d&secret=%s" % (LOOPBACK, port or self.mtproxy_port,
                                                           secret)

    def setUp(self):
        super().setUp()
        self.api = self.write_api_file()
        self.auth = self.path("telegram-auth.bin")
        self.hash = self.path("hash.txt")
        self.peers = self.path("peers.txt")

    def step(self, proxy, *args):
        host, port = self.at()
        proxy_args = ("--proxy", proxy) if proxy is not None else ()
        table = {
            "send-code": ("--mtproto-auth-send-code-file", host, port, "2", self.api, PHONE,
                          self.auth, self.hash),
            "sign-in": ("--mtproto-auth-sign-in-file", host, port, self.api, self.auth, PHONE,
                        self.hash, CODE, "2"),
            "peers": ("--mtproto-auth-list-peers-file", host, port, self.api, self.auth, "2",
                      "20", self.peers),
            "history": ("--mtproto-auth-get-history-self", host, port, "2040", self.auth, "2",
                        "5"),
            "send": ("--mtproto-auth-send-self", host, port, "2040", self.auth, "2"),
        }
        return self.kw(*proxy_args, "--connect-timeout", "10", *table[args[0]], *args[1:])

    def session(self, proxy, text):
        """Login from nothing, then peers, history and a send, all through
        `proxy`; every step must succeed."""
        counts = []
        for step in (("send-code",), ("sign-in",), ("peers",), ("history",), ("send", text),
                     ("history",)):
            r = self.step(proxy, *step)
            self.assertEqual(r.rc, 0, (step, r))
            self.assertNotIn(PASSWORD, r.out + r.err)
            self.assertNotIn(SECRET, r.out + r.err)
            m = re.search(r"getHistory\(self\): messages (\d+)", r.out)
            if m:
                counts.append(int(m.group(1)))
        # The message sent is one more in the history.
        self.assertEqual(counts[1], counts[0] + 1, counts)
        return r


class Socks5(ProxyCase):
    def dc_connections(self, server):
        return server.text().count("connected to %s:%d" % (LOOPBACK, self.dc.port(2)))

    def test_session_through_socks5_with_and_without_password(self):
        for port, user, password in ((self.socks_port, None, None),
                                     (self.socks_auth_port, USER, PASSWORD)):
            with self.subTest(user=user):
                if os.path.exists(self.auth):
                    os.remove(self.auth)
                server = next(s for s in self.servers if getattr(s, "port", 0) == port)
                before = self.dc_connections(server)
                url = self.socks_url(port, user, password)
                r = self.session(url, "through socks %s" % user)
                if user:
                    self.assertIn("proxy: socks5://kw user:***@127.0.0.1:%d\n" % port, r.out)
                # Six runs, each at least one connection through the proxy.
                wait_for(lambda: self.dc_connections(server) >= before + 6, "proxy log")

    def test_setting_file_used_and_made_owner_only_none_ignores_it(self):
        self.session(None, "direct login")
        setting = self.write("data/telegram-proxy.txt", "# the proxy\n%s\n" % self.socks_url(
            self.socks_auth_port, USER, PASSWORD))
        os.chmod(setting, 0o644)
        server = next(s for s in self.servers if getattr(s, "port", 0) == self.socks_auth_port)
        before = self.dc_connections(server)
        r = self.step(None, "history")
        self.assertEqual(r.rc, 0, r)
        self.assertIn("proxy: socks5://kw user:***@", r.out)
        self.assertIn("now owner-only", r.err)
        self.assertEqual(stat.S_IMODE(os.stat(setting).st_mode), 0o600)
        wait_for(lambda: self.dc_connections(server) == before + 1, "proxy log")
        r = self.step("none", "history")
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("proxy:", r.out)
        self.assertEqual(self.dc_connections(server), before + 1)


class MtProxy(ProxyCase):
    def test_session_through_mtproxy_plain_and_dd_secret(self):
        for secret, mode in ((SECRET, "intermediate"), ("dd" + SECRET, "padded")):
            with self.subTest(mode=mode):
                if os.path.exists(self.auth):
                    os.remove(self.auth)
                before = self.mtproxy.text().count("dc 2 " + mode)
                r = self.session(self.mtproxy_url(secret), "through mtproxy " + mode)
                self.assertIn("&secret=%s***\n" % ("dd" if mode == "padded" else ""), r.out)
                wait_for(lambda: self.mtproxy.text().count("dc 2 " + mode) >= before + 6,
                         "MTProxy log")

    def test_base64url_secret_link(self):
        self.session(None, "direct login")
        b64 = __import__("base64").urlsafe_b64encode(bytes.fromhex("dd" + SECRET)).decode()
        url = "https://t.me/proxy?server=%s&port=%d&secret=%s" % (LOOPBACK, self.mtproxy_port,
                                                                  b64.rstrip("="))
        r = self.step(url, "history")
        self.assertEqual(r.rc, 0, r)


class Failures(ProxyCase):
    """Each failure: one line naming the problem, status 2, the authorization
    file byte for byte as it was."""

    def test_failure_table(self):
        self.session(None, "direct login")
        with open(self.auth, "rb") as f:
            auth_before = f.read()
        closed = free_port()
        silent = socket.socket()
        silent.bind((LOOPBACK, 0))
        silent.listen(8)  # accepts into the backlog and never answers
        self.addCleanup(silent.close)
        wrong = "fedcba9876543210fedcba9876543210"
        host, dc_port = self.at()
        cases = [
            ("socks5://127.0.0.1:http", None,
             "proxy: malformed URL: the port is not a number from 1 to 65535"),
            ("socks5://:1080", None, "proxy: malformed URL: the host is missing"),
            ("ftp://127.0.0.1:21", None, "proxy: malformed URL: the scheme is neither"),
            ("socks5://a%zz:b@127.0.0.1:1080", None,
             "proxy: malformed URL: the user name is empty"),
            (self.mtproxy_url("abc"), None, "proxy: malformed URL: the secret is neither"),
            (self.mtproxy_url("ee" + SECRET + "7777772e6578616d706c652e636f6d"), None,
             "proxy: fake-TLS MTProxy secrets (ee...) are not supported yet"),
            (self.socks_url(closed), None,
             "connect-failed (SOCKS5 proxy 127.0.0.1:%d is unreachable: Connection refused)"
             % closed),
            (self.mtproxy_url(port=closed), None,
             "connect-failed (MTProxy 127.0.0.1:%d is unreachable: Connection refused)" % closed),
            (self.socks_url(self.socks_auth_port, USER, "wrong"), None,
             "SOCKS5 proxy 127.0.0.1:%d refused the user name and password"
             % self.socks_auth_port),
            (self.socks_url(self.socks_auth_port), None,
             "SOCKS5 proxy 127.0.0.1:%d wants a user name and password" % self.socks_auth_port),
            (self.socks_url(self.socks_port), str(closed),
             "SOCKS5 proxy 127.0.0.1:%d refused the CONNECT: connection refused (reply 5)"
             % self.socks_port),
            (self.socks_url(silent.getsockname()[1]), None,
             "SOCKS5 proxy 127.0.0.1:%d did not answer in time" % silent.getsockname()[1]),
            (self.mtproxy_url(wrong), None,
             "MTProxy 127.0.0.1:%d closed the connection (most likely a wrong secret)"
             % self.mtproxy_port),
        ]
        for url, port, line in cases:
            with self.subTest(url=url):
                r = self.kw("--proxy", url, "--connect-timeout", "2",
                            "--mtproto-auth-get-history-self", host, port or dc_port, "2040",
                            self.auth, "2", "5")
                self.assertEqual(r.rc, 2, r)
                output = r.out + r.err
                failing = [l for l in output.splitlines() if line in l]
                self.assertEqual(len(failing), 1, r)
                self.assertNotIn(wrong, output)
                self.assertNotIn(":wrong", output)
                with open(self.auth, "rb") as f:
                    self.assertEqual(f.read(), auth_before, url)


@unittest.skipUnless(kwtmux.AVAILABLE, kwtmux.SKIP_REASON)
class ConsoleStartThroughMtproxy(ProxyCase):
    """--mtproto-start from nothing in a terminal, through the MTProxy with the
    proxy in the setting file: the wizard asked at
    DC 4 and migrated to DC 2, two-step verification, the chat's peer list."""
    SCENARIO = "demo"

    def tearDown(self):
        if getattr(self, "term", None) is not None:
            self.term.close()
        super().tearDown()

    def test_wizard_with_migration_and_chat(self):
        self.term = kwtmux.Terminal("proxy", dict(self.env, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                                                  TERM="xterm-256color"))
        self.write("data/telegram-proxy.txt", self.mtproxy_url("dd" + SECRET) + "\n")
        dcs = []
        for dc in range(1, 6):
            # Addresses nobody listens on: only the proxy knows the way.
            dcs += ["--mtproto-dc", str(dc), LOOPBACK, str(free_port())]
        before = self.mtproxy.text()
        cmd = " ".join("'%s'" % a for a in [os.environ.get("KW_BIN", ""), "--mtproto-server-key",
                                            os.path.join(SOURCE_DIR, "tools/testdc/testdc_rsa_public.pem"),
                                            *dcs, "--mtproto-start"])
        script = "cd '%s' && %s; echo chat-exit=$?; sleep 60" % (self.cwd, cmd)
        self.term.start(script)
        # The API file is in place (setUp), so the wizard starts at the phone.
        for prompt, answer in (("Phone number", "15550200"), ("code (empty to abort)", "22222"),
                               ("password, empty to abort", "correct horse")):
            self.term.wait_for(prompt, seconds=120)
            self.term.type(answer)
            self.term.keys("Enter")
        self.term.wait_for("Peer index:", seconds=120)
        log = self.mtproxy.text()[len(before):]
        self.assertIn("dc 4 padded", log)
        self.assertIn("dc 2 padded", log)


class WindowSessionThroughSocks5(ProxyCase):
    """The window's session (its smoke mode, no display needed) opens, fills
    the peer cache and drains notifications through the SOCKS5 proxy."""
    SCENARIO = "demo"

    def test_window_session_through_socks5(self):
        self.log_in(self.api, self.auth, self.hash, "15550100", "11111")
        dcs = []
        for dc in range(1, 6):
            dcs += ["--mtproto-dc", str(dc), LOOPBACK, str(self.dc.port(dc))]
        server = next(s for s in self.servers if getattr(s, "port", 0) == self.socks_auth_port)
        target = "connected to %s:%d" % (LOOPBACK, self.dc.port(2))
        before = server.text().count(target)
        r = self.kw("--proxy", self.socks_url(self.socks_auth_port, USER, PASSWORD), *dcs,
                    "--gui-session-tick-self", timeout=120)
        self.assertEqual(r.rc, 0, r)
        self.assertRegex(r.out, r"open ok, \d+ chats")
        self.assertNotIn(PASSWORD, r.out + r.err)
        wait_for(lambda: server.text().count(target) > before, "proxy log")


if __name__ == "__main__":
    if shutil.which("microsocks") is None:
        sys.exit("microsocks is missing: run tools/deps.sh test")
    unittest.main()

"""The platform diagnostic modes (--net-test, --platform-rng-test,
--telegram-tls-status) through the real binary, against loopback peers and
inside private network namespaces only."""
import shutil
import socket
import subprocess
import unittest

from kwtest import BIN, KwTestCase, Result


def mode_lines(out):
    """The output after the four start-up lines."""
    return out.split("\n")[4:]


def private_netns_available():
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        return False
    return subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0


class Listener:
    """A loopback listener that accepts and closes."""

    def __enter__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        return self

    def __exit__(self, *exc):
        self.sock.close()


def free_port():
    with Listener() as gone:
        return gone.port


class NetTest(KwTestCase):
    def test_listening_port(self):
        with Listener() as peer:
            for port in (str(peer.port), "%dabc" % peer.port):
                r = self.run_kw("--net-test", "127.0.0.1", port)
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(mode_lines(r.out), ["net test: 127.0.0.1:%s ok" % port, ""])

    def test_failures(self):
        port = str(free_port())
        cases = [
            ("127.0.0.1", port, "connect-failed (Connection refused)"),
            ("127.0.0.1", "0", "invalid-argument"),
            ("127.0.0.1", "65536", "invalid-argument"),
            ("127.0.0.1", "http", "invalid-argument"),
            ("", port, "invalid-argument"),
        ]
        for host, port_text, tail in cases:
            r = self.run_kw("--net-test", host, port_text)
            self.assertEqual(r.rc, 2, (host, port_text, r))
            self.assertEqual(mode_lines(r.out),
                             ["net test: %s:%s failed: %s" % (host, port_text, tail), ""])

    def test_success_lets_the_next_mode_run(self):
        with Listener() as peer:
            r = self.run_kw("--platform-rng-test", "--net-test", "127.0.0.1", str(peer.port))
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(mode_lines(r.out), ["net test: 127.0.0.1:%d ok" % peer.port,
                                             "secure rng: available", ""])
        r = self.run_kw("--net-test", "127.0.0.1", str(free_port()), "--platform-rng-test")
        self.assertEqual(r.rc, 2, r)
        self.assertNotIn("secure rng", r.out)

    @unittest.skipUnless(private_netns_available(), "network namespaces are not available")
    def test_in_a_private_namespace(self):
        # Only a loopback device exists in there: a route for a foreign
        # network into it swallows every SYN, and no name server is reachable.
        cases = [
            (["--connect-timeout", "1", "--net-test", "10.77.0.2", "80"],
             "net test: 10.77.0.2:80 failed: connect-failed (socket connect timed out)"),
            (["--net-test", "no-such-host.invalid", "80"],
             "net test: no-such-host.invalid:80 failed: resolve-failed (host lookup failed)"),
        ]
        script = 'ip link set lo up && ip route add 10.77.0.0/24 dev lo && exec "$@"'
        for args, line in cases:
            proc = subprocess.run(["unshare", "-n", "sh", "-c", script, "sh", BIN, *args],
                                  cwd=self.cwd, env=self.env, capture_output=True, text=True,
                                  timeout=60)
            r = Result(proc)
            self.assertEqual(r.rc, 2, r)
            self.assertEqual(mode_lines(r.out), [line, ""])


class RngTest(KwTestCase):
    def test_available(self):
        r = self.run_kw("--platform-rng-test")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(mode_lines(r.out), ["secure rng: available", ""])


class TlsStatus(KwTestCase):
    """The Bot API is always verified (its requests carry the token):
    --tls-verify is accepted and changes nothing; the CA settings are shown."""
    HEAD = ["telegram tls status:", "platform: Linux",
            "transport encryption: platform TLS backend when available",
            "server name indication: enabled by supported TLS backends",
            "tls backend: available", "certificate validation requested: yes"]
    TAIL = ["hostname verification: requested",
            "security note: the bot api is always verified; --tls-verify is accepted",
            "bot api endpoint: api.telegram.org:443"]

    def test_settings(self):
        cases = [
            ([], ["certificate store: system"]),
            (["--tls-verify", "--tls-ca-file", "ca.pem", "--tls-ca-path", "/etc/ssl/certs"],
             ["certificate ca file: ca.pem", "certificate ca path: /etc/ssl/certs"]),
            (["--tls-ca-path", "certs"], ["certificate ca path: certs"]),
        ]
        for args, middle in cases:
            r = self.run_kw("--telegram-tls-status", *args)
            self.assertEqual(r.rc, 0, r)
            self.assertEqual(mode_lines(r.out), self.HEAD + middle + self.TAIL + [""], args)


if __name__ == "__main__":
    unittest.main()

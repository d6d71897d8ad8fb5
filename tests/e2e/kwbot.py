"""Helpers for the Bot API end-to-end tests: the local Bot API server of
tools/botapi (started once per test class with a pipe on its standard input,
stopped by closing it), its control channel, and the program run against it
over verified TLS."""
import json
import os
import ssl
import subprocess
import sys
import urllib.request

from kwtest import SOURCE_DIR, KwTestCase

SERVER = os.path.join(SOURCE_DIR, "tools/botapi/botapi_server.py")
TOKEN = "123456:TEST-token_for-kettlewire"
MASKED = "bot123456:***"
SECRET = "TEST-token_for-kettlewire"


class BotApi:
    def __init__(self, folder):
        self.proc = subprocess.Popen([sys.executable, SERVER, "--dir", folder],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 3 or line[0] != "READY":
            self.stop()
            raise RuntimeError("botapi server did not start: %r" % line)
        self.port = line[1]
        self.ca = line[2]
        self.context = ssl.create_default_context(cafile=self.ca)

    def control(self, path, value=None):
        data = None if value is None else json.dumps(value).encode("utf-8")
        request = urllib.request.Request("https://127.0.0.1:%s/control/%s" % (self.port, path),
                                         data=data, method="POST" if data else "GET",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
            return json.loads(answer.read().decode("utf-8"))

    def messages(self, *messages):
        self.control("updates", {"messages": list(messages)})

    def updates(self, *updates):
        self.control("updates", {"updates": list(updates)})

    def fault(self, kind, method=None, **extra):
        self.control("fault", dict(kind=kind, method=method, **extra))

    def log(self):
        return self.control("log")["result"]

    def sent(self):
        return self.control("sent")["result"]

    def reset(self):
        self.control("reset", {})

    def stop(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class BotTestCase(KwTestCase):
    """One local Bot API server per class; each test starts with none of its
    updates, faults or logs, and a private token file "token.txt"."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        import tempfile
        cls.server_dir = tempfile.mkdtemp(prefix="kwbotapi-")
        cls.api = BotApi(cls.server_dir)
        cls.addClassCleanup(cls.api.stop)

    def setUp(self):
        super().setUp()
        self.api.reset()
        self.token = self.write("token.txt", TOKEN + "\n")
        os.chmod(self.token, 0o600)

    def bot(self, *args, **kw):
        """run_kw against the local server, its CA trusted."""
        return self.run_kw("--bot-api-host", "127.0.0.1", self.api.port,
                           "--tls-ca-file", self.api.ca, *args, **kw)

    def assertNoToken(self, r):
        self.assertNotIn(SECRET, r.out + r.err)

    def mode(self, r):
        return mode_lines(r)


def mode_lines(r):
    """The mode's own lines: standard output without the start-up lines."""
    lines = r.out.splitlines()
    while lines and lines[0].startswith(("kettlewire ", "platform: ", "data dir: ", "[linux:")):
        lines.pop(0)
    return lines

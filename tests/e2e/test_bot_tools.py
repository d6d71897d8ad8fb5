"""The one-shot Bot API modes through the real binary against the local Bot
API server (tools/botapi) over verified TLS: getMe, getUpdates, sendMessage,
send by index, the chat list, preflight, the TLS status, --https-test; the
server's faults; the token never printed; and, when KW_NOTLS_BIN names a
build without TLS, the same modes reporting "unsupported"."""
import os
import subprocess
import unittest

from kwbot import MASKED, TOKEN, BotTestCase, mode_lines
from kwtest import KwTestCase, Result

NOTLS_BIN = os.environ.get("KW_NOTLS_BIN", "")


class OneShot(BotTestCase):
    def test_getme(self):
        r = self.bot("--telegram-getme", self.token)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.mode(r)[:2], ["telegram getMe http status: 200",
                                            "telegram getMe ok: true"])
        self.assertIn("telegram bot: Kettlewire Test Bot (@kettlewire_test_bot)", r.out)
        self.assertNoToken(r)
        self.assertEqual([e["path"] for e in self.api.log()], ["/bot%s/getMe" % TOKEN])

    def test_getme_default_token_file(self):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(os.path.join(self.data_dir, "telegram-token.txt"), "w") as f:
            f.write(TOKEN)
        os.chmod(os.path.join(self.data_dir, "telegram-token.txt"), 0o600)
        r = self.bot("--telegram-getme-default")
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("warning", r.out)

    def test_failures(self):
        wrong = self.write("wrong.txt", "999:nope\n")
        os.chmod(wrong, 0o600)
        empty = self.write("empty.txt", "  \n")
        cases = [
            # (token file, fault, expected line, exit status)
            (wrong, None, "telegram getMe: http status 401", 2),
            (self.path("missing.txt"), None,
             "telegram getMe: failed: token-error / file-error / open-failed", 2),
            (empty, None, "telegram getMe: failed: token-error / invalid-argument", 2),
            (self.token, {"kind": "status", "code": 500},
             "telegram getMe: http status 500", 2),
            (self.token, {"kind": "retry_after", "seconds": 7},
             "telegram getMe: description: Too Many Requests: retry after 7", 2),
            (self.token, {"kind": "malformed"},
             "telegram getMe: failed: telegram-error / json-error", 2),
            (self.token, {"kind": "truncated"},
             "telegram getMe: failed: telegram-error / json-error", 2),
            (self.token, {"kind": "oversized", "size": 40000},
             "telegram getMe: failed: https-error / response-too-large", 2),
            (self.token, {"kind": "raw", "data": "garbage"},
             "telegram getMe: failed: telegram-error / http-parse-error", 2),
            (self.token, {"kind": "no_close_notify"}, "telegram getMe ok: true", 0),
        ]
        for token, fault, line, rc in cases:
            if fault:
                self.api.fault(method="getMe", **fault)
            r = self.bot("--telegram-getme", token)
            self.assertEqual(r.rc, rc, (fault, r))
            self.assertIn(line, self.mode(r), (fault, r))
            self.assertNoToken(r)

    def test_untrusted_server_is_refused(self):
        r = self.run_kw("--bot-api-host", "127.0.0.1", self.api.port,
                        "--telegram-getme", self.token)
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(self.mode(r)[0].startswith(
            "telegram getMe: failed: https-error / tls-error / verify-failed"), r)
        self.assertEqual(self.api.log(), [])

    def test_bad_endpoint(self):
        for port in ["0", "65536", "44x", ""]:
            r = self.run_kw("--bot-api-host", "127.0.0.1", port, "--telegram-getme", self.token)
            self.assertEqual(r.rc, 2, port)
            self.assertEqual(r.err, "bot-api-host: invalid host or port\n", port)

    def test_shared_token_file_warning(self):
        os.chmod(self.token, 0o644)
        r = self.bot("--telegram-getme", self.token)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("telegram token file: warning permissions are broad", r.out)

    def test_send_message(self):
        self.api.messages({"chat_id": 501, "text": "hi"})
        cases = [
            ("501", "Hello \"quoted\"\nline", 0, "telegram sendMessage: sent to chat 501"),
            ("777", "x", 2, "telegram sendMessage: description: Bad Request: chat not found"),
            ("501", "y" * 5000, 2, "telegram sendMessage: failed: body-error"),
        ]
        for chat, text, rc, line in cases:
            r = self.bot("--telegram-send-message", self.token, chat, text)
            self.assertEqual(r.rc, rc, r)
            self.assertTrue(any(l.startswith(line) for l in self.mode(r)), r)
        self.assertEqual(self.api.sent(), [{"chat_id": "501", "text": "Hello \"quoted\"\nline"}])
        r = self.bot("--telegram-send", self.token, "501", "alias")
        self.assertEqual(r.rc, 0, r)

    def test_get_updates_hostile_text(self):
        self.api.messages({"chat_id": 9, "text": "\u001b]0;owned\u0007 \u009b31m red",
                           "from": {"id": 9, "first_name": "\u001b[2JEve"}},
                          {"chat_id": 9, "sticker": {"file_id": "s"}})
        self.api.updates({"edited_message": {"message_id": 1, "chat": {"id": 9}}})
        r = self.bot("--telegram-get-updates", self.token)
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("\x1b", r.out)
        self.assertNotIn("\x9b", r.out)
        lines = self.mode(r)
        self.assertIn("telegram update content: ?]0;owned? ?31m red", lines)
        self.assertIn("telegram update sender: ?[2JEve", lines)
        self.assertIn("telegram update type: sticker", lines)
        self.assertIn("telegram update message: none", lines)
        self.assertIn("telegram getUpdates: 3 update(s)", lines)
        self.assertIn("limit=5", self.api.log()[-1]["query"])
        r = self.bot("--telegram-get-updates", self.token, "12x")
        self.assertEqual(r.rc, 2, r)
        self.assertEqual(self.mode(r), ["telegram getUpdates: failed: invalid-argument"])

    def test_send_by_index_and_chats(self):
        chats = self.write("chats.txt", "-100|Group|2024-03-09 16:00:00 UTC|last\n"
                                        "42|ann|2024-03-09 16:00:00 UTC|hello\n")
        self.api.control("updates", {"chats": [{"id": 42, "type": "private"},
                                               {"id": -100, "type": "group"}]})
        r = self.bot("--telegram-send-chat", self.token, chats, "2", "Hello index")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.mode(r)[:2], ["telegram send chat index: 2",
                                            "telegram send chat id: 42"])
        for index, line in [("0", "telegram send chat: invalid chat index"),
                            ("x", "telegram send chat: invalid chat index"),
                            ("3", "telegram chats: index not found: 3")]:
            r = self.bot("--telegram-send-chat", self.token, chats, index, "t")
            self.assertEqual((r.rc, self.mode(r)), (2, [line]))
        # The default files: the token from --token-file, the chats from --chat-state-file.
        r = self.bot("--token-file", self.token, "--chat-state-file", chats,
                     "--telegram-send-last-default", "to the last")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.api.sent(), [{"chat_id": "42", "text": "Hello index"},
                                           {"chat_id": "-100", "text": "to the last"}])
        r = self.run_kw("--telegram-chats", chats)
        self.assertEqual(self.mode(r), [
            "telegram client chats:",
            "1. Group [-100] (2024-03-09 16:00:00 UTC) - last",
            "2. ann [42] (2024-03-09 16:00:00 UTC) - hello"])
        r = self.run_kw("--telegram-chats", self.path("none.txt"))
        self.assertEqual((r.rc, self.mode(r)), (0, ["telegram chats: none"]))

    def test_preflight_tls_status_and_https_test(self):
        r = self.bot("--token-file", self.token, "--telegram-preflight")
        self.assertEqual(r.rc, 0, r)
        self.assertIn("telegram token: %s (32 characters)" % MASKED, self.mode(r))
        self.assertEqual(self.mode(r)[-1], "telegram preflight: ok")
        self.assertNoToken(r)
        r = self.bot("--telegram-tls-status")
        self.assertEqual(r.rc, 0, r)
        for line in ["tls backend: available", "certificate validation requested: yes",
                     "certificate ca file: " + self.api.ca,
                     "bot api endpoint: 127.0.0.1:" + self.api.port]:
            self.assertIn(line, self.mode(r))
        r = self.bot("--https-test", "127.0.0.1", self.api.port, "/bot%s/getMe" % TOKEN)
        self.assertEqual(r.rc, 0, r)
        self.assertTrue(self.mode(r)[0].startswith(
            "https test: 127.0.0.1:%s/%s/getMe ok, received" % (self.api.port, MASKED)), r)
        self.assertEqual(self.mode(r)[1], "https status: 200 OK")
        self.assertNoToken(r)
        r = self.run_kw("--https-test", "127.0.0.1", self.api.port, "/")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(self.mode(r)[0].startswith(
            "https test: failed: tls-error / verify-failed"), r)


class Offline(KwTestCase):
    def test_offline_modes(self):
        token = self.write("t.txt", TOKEN + "\n")
        os.chmod(token, 0o600)
        cases = [
            (["--telegram-path-test", TOKEN, "getMe"], 0,
             ["telegram host: api.telegram.org", "telegram path: /%s/getMe" % MASKED,
              "telegram path length: 43"]),
            (["--telegram-token-file-path-test", token, "getMe"], 0,
             ["telegram host: api.telegram.org", "telegram path: <redacted>",
              "telegram path length: 43", "telegram token length: 32"]),
            (["--json-test", '{"a":{"b":1},"c":true}', "a"], 0,
             ["json field: a", "json type: object", 'json value: {"b":1}']),
            (["--json-test", '{"a":1}', "z"], 2, ["json test: failed: not-found"]),
            (["--telegram-json-test", '{"ok":false,"description":"Bad \\u001b"}'], 0,
             ["telegram json ok: false", "telegram json description: Bad ?"]),
            (["--telegram-json-test", '{"result":[]}'], 2,
             ["telegram json test: failed: missing-ok / not-found"]),
            (["--http-post-self-test"], 0,
             ["http post self-test: ok request, 175 bytes",
              'http post body: {"chat_id":123,"text":"Hello from Amiga"}']),
        ]
        for args, rc, lines in cases:
            r = self.run_kw(*args)
            self.assertEqual(r.rc, rc, (args, r))
            self.assertEqual(mode_lines(r), lines, args)

    def test_self_tests(self):
        for name in ["json", "http", "getme", "get-updates", "send-message", "read-once-state",
                     "inbox", "echo-once", "offset-state", "console", "client-state", "client",
                     "text-client"]:
            r = self.run_kw("--telegram-%s-self-test" % name)
            self.assertEqual(r.rc, 0, (name, r))
            self.assertTrue(r.out.splitlines()[-1].endswith(": ok"), (name, r))


@unittest.skipUnless(NOTLS_BIN, "KW_NOTLS_BIN names no build without TLS")
class WithoutTls(BotTestCase):
    def notls(self, *args):
        proc = subprocess.run([NOTLS_BIN, "--bot-api-host", "127.0.0.1", self.api.port,
                               "--tls-ca-file", self.api.ca, *args], cwd=self.cwd,
                              env=self.env, capture_output=True, text=True, timeout=60)
        return Result(proc)

    def test_unsupported(self):
        cases = [
            (["--telegram-getme", self.token], 2,
             "telegram getMe: failed: https-error / tls-error / unsupported"),
            (["--https-test", "127.0.0.1", self.api.port, "/"], 2,
             "https test: failed: tls-error / unsupported"),
            (["--telegram-tls-status"], 0, "tls backend: unsupported"),
            (["--telegram-getme-self-test"], 0, "telegram getme self-test: ok"),
        ]
        for args, rc, line in cases:
            r = self.notls(*args)
            self.assertEqual(r.rc, rc, (args, r))
            self.assertIn(line, self.mode(r), (args, r))
        self.assertEqual(self.api.log(), [])


if __name__ == "__main__":
    unittest.main()

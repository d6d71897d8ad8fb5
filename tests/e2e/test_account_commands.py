"""The one-shot account commands through the real binary against the test
data centre's demo world (with two extra users whose names and messages are
hostile): their text reports and main failures, list-peers paging, resolve
with its fallback form, and the --json lines parsed back."""
import datetime
import json
import os
import re
import unittest

from kwtest import DcTestCase, SOURCE_DIR

with open(os.path.join(SOURCE_DIR, "tools/testdc/scenarios/demo.json"), encoding="utf-8") as f:
    SCENARIO = json.load(f)

HOSTILE = 'say "hi" back\\slash \x01\x1b[2J\x7f\x85 tab\t line\nnext \U0001fad6 \u2028 caf\u00e9'
BROKEN = "41ff42c328e282"  # A, a lone 0xff, B, a cut two-byte form, a cut three-byte form
QUOTED = 'q"\\\x1b'
SCENARIO["users"] += [
    {"key": "mallory", "id": 777000190, "first_name": 'Mal "the" \\ \x07', "last_name": "\U0001f608",
     "username": "mallory_x"},
    {"key": "eve", "id": 777000191, "first_name_hex": "45ff76c3", "username": "eve_x"},
]
SCENARIO["messages"] += [
    {"peer": "mallory", "from": "mallory", "text": HOSTILE, "ago": 300},
    {"peer": "mallory", "from": "me", "text": "plain answer", "ago": 200, "reply_to": 1,
     "quote": QUOTED},
    {"peer": "eve", "from": "eve", "text_hex": BROKEN, "ago": 100},
]

LABELS = {
    "get-dialogs": "mtproto messages.getDialogs",
    "list-peers": "mtproto list-peers",
    "resolve": "mtproto resolve-username",
    "history-self": "mtproto messages.getHistory(self)",
    "history-peer": "mtproto messages.getHistory(peer)",
    "send-self": "mtproto messages.sendMessage(self)",
    "send-peer": "mtproto messages.sendMessage(peer)",
}


def replaced(raw):
    """The rule the JSON report follows: each byte that does not begin a
    well-formed UTF-8 sequence becomes U+FFFD."""
    out, i = [], 0
    while i < len(raw):
        for n in (1, 2, 3, 4):
            try:
                ch = raw[i:i + n].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1:
                out.append(ch)
                i += n
                break
        else:
            out.append("\ufffd")
            i += 1
    return "".join(out)


class AccountCommands(DcTestCase):
    SCENARIO = SCENARIO

    @classmethod
    def setUpClass(cls):
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.api = self.write_api_file()
        self.auth = self.path("telegram-auth.bin")
        self.log_in(self.api, self.auth, self.path("hash.txt"), "15550100", "11111")
        self.peers = self.path("peers.txt")

    # ---- helpers ----------------------------------------------------------------
    def args(self, cmd, *rest):
        host, port = self.at()
        table = {
            "get-dialogs": ("--mtproto-auth-get-dialogs", host, port, "2040", self.auth, "2"),
            "get-dialogs-file": ("--mtproto-auth-get-dialogs-file", host, port, self.api,
                                 self.auth, "2"),
            "list-peers": ("--mtproto-auth-list-peers-file", host, port, self.api, self.auth, "2"),
            "resolve": ("--mtproto-auth-resolve-username-file", host, port, self.api, self.auth,
                        "2"),
            "history-self": ("--mtproto-auth-get-history-self", host, port, "2040", self.auth,
                             "2"),
            "history-self-file": ("--mtproto-auth-get-history-self-file", host, port, self.api,
                                  self.auth, "2"),
            "history-peer": ("--mtproto-auth-get-history-peer-file", host, port, self.api,
                             self.auth, "2", self.peers),
            "send-self": ("--mtproto-auth-send-self", host, port, "2040", self.auth, "2"),
            "send-peer": ("--mtproto-auth-send-peer-file", host, port, self.api, self.auth, "2",
                          self.peers),
        }
        return table[cmd] + tuple(rest)

    def run_cmd(self, cmd, *rest, json_mode=False):
        return self.kw(*(("--json",) if json_mode else ()), *self.args(cmd, *rest))

    def lines(self, r, label):
        return [l[len(label) + 2:] for l in r.out.splitlines() if l.startswith(label + ": ")]

    def json_lines(self, r):
        self.assertTrue(r.out.endswith("\n") or r.out == "", r)
        return [json.loads(l) for l in r.out.splitlines()]

    def list_peers(self, limit="100"):
        r = self.run_cmd("list-peers", limit, self.peers)
        self.assertEqual(r.rc, 0, r)
        return r

    def cache_text(self):
        with open(self.peers, encoding="utf-8", errors="replace") as f:
            return f.read()

    def index_of(self, username):
        for line in self.cache_text().splitlines():
            m = re.match(r"peer (\d+) .* username (\S+) ", line)
            if m and m.group(2) == username:
                return m.group(1)
        self.fail("%s not cached" % username)

    # ---- failures before any exchange ------------------------------------------------
    def test_limits(self):
        cases = [  # command, extra arguments around the limit, label
            ("get-dialogs", (), "get-dialogs"),
            ("get-dialogs-file", (), "get-dialogs"),
            ("list-peers", (self.peers,), "list-peers"),
            ("history-self", (), "history-self"),
            ("history-self-file", (), "history-self"),
        ]
        for cmd, after, label in cases:
            for limit in ("0", "101", "1x", "-1"):
                with self.subTest(cmd=cmd, limit=limit):
                    before = len(self.dc.requests(kind="rpc"))
                    r = self.run_cmd(cmd, limit, *after)
                    self.assertEqual(r.rc, 2, r)
                    self.assertTrue(r.out.endswith(LABELS[label] + ": invalid-arguments\n"), r)
                    self.assertEqual(len(self.dc.requests(kind="rpc")), before)
            with self.subTest(cmd=cmd, limit="100"):
                r = self.run_cmd(cmd, "100", *after)
                self.assertEqual(r.rc, 0, r)
        host, port = self.at()
        r = self.kw("--mtproto-auth-get-dialogs", host, port, "2040", self.auth, "0", "5")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(LABELS["get-dialogs"] + ": dc-invalid 0 (a data centre "
                                       "is 1 to 5, or test:N)\n"), r)
        self.list_peers()
        r = self.run_cmd("history-peer", self.index_of("bob_builder"), "101")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(LABELS["history-peer"] + ": invalid-arguments\n"), r)

    def test_user_row_without_access_hash_fails_before_any_exchange(self):
        self.write("peers.txt", "mtproto-peer-cache-v1\ncount 1 total_dialogs 1 users 1 chats 0\n"
                   "peer 1 type user id 0x000000002e5014a5 access_hash - top 5 unread 0 "
                   "self no bot no username bob_builder title Bob\n")
        for cmd, rest in (("send-peer", ("1", "hello")), ("history-peer", ("1", "5"))):
            with self.subTest(cmd=cmd):
                label = LABELS[cmd]
                before = len(self.dc.requests(kind="rpc"))
                r = self.run_cmd(cmd, *rest)
                self.assertEqual(r.rc, 2, r)
                self.assertTrue(r.out.endswith(label + ": peer-cache-access-hash-missing\n"), r)
                self.assertEqual(len(self.dc.requests(kind="rpc")), before)

    # ---- reports -----------------------------------------------------------------------
    def test_get_dialogs(self):
        for cmd in ("get-dialogs", "get-dialogs-file"):
            with self.subTest(cmd=cmd):
                r = self.run_cmd(cmd, "3")
                self.assertEqual(r.rc, 0, r)
                got = self.lines(r, LABELS["get-dialogs"])
                self.assertEqual(got[0], "ok")
                self.assertEqual(got[1], "constructor 0x71e094f3")  # a slice of the list
                self.assertRegex(got[2], r"^dialogs 3 messages \d+ chats \d+ users \d+$")
                self.assertRegex(got[3], r"^count \d+$")
                self.assertEqual(got[4], "peer_count 3")
                for n, line in enumerate(got[5:8], 1):
                    self.assertRegex(line, r"^peer %d type (user|chat|channel) id 0x[0-9a-f]{16} "
                                           r"top \d+ unread \d+$" % n)

    def test_list_peers_pages_continue_after_the_last_cached_row(self):
        r = self.list_peers("3")
        got = self.lines(r, LABELS["list-peers"])
        self.assertEqual(got[0], "page offset first")
        self.assertIn("ok", got)
        self.assertTrue(any(l.startswith("more_peers_available cached ") for l in got), got)
        self.assertEqual(got[-1], "peer_cache_saved " + self.peers)
        seen = set()
        for page in range(8):
            rows = [l for l in self.cache_text().splitlines()
                    if l.startswith(("peer ", "self "))]
            last = [l for l in rows if " self no " in l and " top 0 " not in l][-1]
            top = int(re.search(r" top (\d+) ", last).group(1))
            last_id = int(re.search(r" id 0x([0-9a-f]{16}) ", last).group(1), 16)
            r = self.list_peers("3")
            got = self.lines(r, LABELS["list-peers"])
            self.assertEqual(got[0], "page offset top %d from cached peers %d" % (top, len(rows)))
            q = self.dc.requests(method="messages.getDialogs")[-1]["args"]
            self.assertEqual(q["offset_id"], top)
            peer = q["offset_peer"]
            self.assertEqual(peer.get("user_id", peer.get("chat_id", peer.get("channel_id"))),
                             last_id)
            seen.add(last_id)
            if not any(l.startswith("more_peers_available") for l in got):
                break
        else:
            self.fail("the pages never ended")
        self.assertGreater(len(seen), 1)
        for name in ("bob_builder", "grace", "mallory_x", "eve_x", "kettle_news"):
            self.index_of(name)

    def test_list_peers_offset_from_a_cached_top_of_500(self):
        self.list_peers("3")
        text = self.cache_text()
        rows = [l for l in text.splitlines() if l.startswith(("peer ", "self "))]
        last = [l for l in rows if l.startswith("peer ")][-1]
        text = text.replace(last, re.sub(r" top \d+ ", " top 500 ", last))
        with open(self.peers, "w", encoding="utf-8") as f:
            f.write(text)
        r = self.list_peers("3")
        self.assertIn("page offset top 500 from cached peers %d" % len(rows),
                      self.lines(r, LABELS["list-peers"]))
        self.assertEqual(self.dc.requests(method="messages.getDialogs")[-1]["args"]["offset_id"], 500)

    def test_resolve_forms_give_the_same_row(self):
        rows = {}
        for name in ("@bob_builder", "https://t.me/bob_builder", "t.me/bob_builder?start=1"):
            with self.subTest(name=name):
                r = self.run_cmd("resolve", name, self.peers)
                self.assertEqual(r.rc, 0, r)
                got = self.lines(r, LABELS["resolve"])
                self.assertRegex(got[0], r"^result constructor 0x7f077ad9 body \d+$")
                self.assertEqual(got[1:3], ["ok", "username bob_builder"])
                rows[name] = got[3]
                self.assertRegex(got[3], r"^peer 1 type user id 0x000000002e5014a5 "
                                         r"title Bob Builder username bob_builder$")
                self.assertEqual(got[-1], "peer_cache_saved " + self.peers)
                q = self.dc.requests(method="contacts.resolveUsername")[-1]
                self.assertEqual(q["constructor"], "0x725afbbc")
                self.assertEqual(q["args"]["username"], "bob_builder")
        self.assertEqual(len(set(rows.values())), 1)
        r = self.run_cmd("resolve", "@", self.peers)
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(LABELS["resolve"] + ": empty-username\n"), r)

    def test_resolve_falls_back_when_the_first_form_gets_no_result(self):
        cases = [  # fault, argument, exit status, fallback sent
            ("drop_connection", None, 0, True),
            ("rpc_error", [400, "INPUT_METHOD_INVALID"], 0, True),
            ("rpc_error", [400, "USERNAME_NOT_OCCUPIED"], 2, False),
        ]
        for fault, arg, rc, fallback in cases:
            with self.subTest(fault=fault, arg=arg):
                self.dc.clear_faults()
                before = len(self.dc.requests(method="contacts.resolveUsername"))
                self.dc.fault(fault, arg=arg)
                r = self.run_cmd("resolve", "grace", self.peers)
                self.assertEqual(r.rc, rc, r)
                forms = [q["constructor"] for q in
                         self.dc.requests(method="contacts.resolveUsername")[before:]]
                label = LABELS["resolve"]
                if fallback:
                    self.assertEqual(forms, ["0x725afbbc", "0xf93ccba3"])
                    self.assertIn(label + ": modern-method-no-result, trying fallback\n", r.out)
                    self.assertIn(label + ": username grace\n", r.out)
                else:
                    self.assertEqual(forms, ["0x725afbbc"])
                    self.assertTrue(r.out.endswith(label + ": rpc-error 400 USERNAME_NOT_OCCUPIED\n"), r)

    def test_history_and_send(self):
        self.list_peers()
        bob = self.index_of("bob_builder")
        r = self.run_cmd("history-peer", bob, "2")
        self.assertEqual(r.rc, 0, r)
        got = self.lines(r, LABELS["history-peer"])
        self.assertEqual(got[:2], ["ok", "constructor 0x762b263d"])
        self.assertRegex(got[2], r"^messages 2 chats \d+ users [1-9]\d*$")  # counted
        self.assertEqual(got[3], "count 5")
        for cmd in ("history-self", "history-self-file"):
            r = self.run_cmd(cmd, "5")
            self.assertEqual(r.rc, 0, r)
            self.assertEqual(self.lines(r, LABELS["history-self"])[0], "ok")
        r = self.run_cmd("send-self", "note to self")
        self.assertEqual(r.rc, 0, r)
        got = self.lines(r, LABELS["send-self"])
        self.assertEqual(got[:2], ["ok", "constructor 0x9015e101"])
        self.assertRegex(got[2], r"^message_id \d+ date \d+$")
        r = self.run_cmd("send-peer", bob, "hello bob")
        self.assertEqual(r.rc, 0, r)
        got = self.lines(r, LABELS["send-peer"])
        self.assertEqual(got[0], "peer=user id=0x000000002e5014a5 access_hash=yes")
        self.assertEqual(got[1:3], ["ok", "constructor 0x9015e101"])
        r = self.run_cmd("send-peer", "999", "x")
        self.assertEqual(r.rc, 2, r)
        self.assertTrue(r.out.endswith(LABELS["send-peer"] + ": peer-cache-index-not-found\n"), r)

    def test_history_with_an_unreadable_message(self):
        # The second message carries an object nobody knows: it and the older
        # ones are not shown, the newest is, and one line says so.
        self.list_peers()
        bob = self.index_of("bob_builder")
        line = "3 messages could not be shown (unknown 0x12345678)"
        self.dc.fault("unknown_in_messages", arg=1)
        r = self.run_cmd("history-peer", bob, "4")
        self.assertEqual(r.rc, 0, r)
        got = self.lines(r, LABELS["history-peer"])
        # the chats and users lie after the messages: not reached
        self.assertEqual(got[2], "messages 4 chats 0 users 0")
        self.assertIn(line, got)
        self.dc.fault("unknown_in_messages", arg=1)
        r = self.run_cmd("history-peer", bob, "4", json_mode=True)
        self.assertEqual(r.rc, 0, r)
        objs = self.json_lines(r)
        self.assertEqual([o["type"] for o in objs], ["summary", "notice", "message"])
        self.assertEqual((objs[0]["not_shown"], objs[0]["not_shown_unknown"]),
                         (3, "0x12345678"))
        self.assertEqual(objs[1]["text"], line)

    # ---- JSON ----------------------------------------------------------------------------
    def test_json_lines_for_every_command(self):
        self.list_peers()
        bob = self.index_of("bob_builder")
        cases = [  # command, arguments, types of the objects in order
            ("get-dialogs", ("3",), ["summary", "peer", "peer", "peer"]),
            ("get-dialogs-file", ("2",), ["summary", "peer", "peer"]),
            ("list-peers", ("2", self.peers), ["page", "summary"]),
            ("resolve", ("@mallory_x", self.peers), ["summary", "peer"]),
            ("history-self", ("3",), ["summary"]),
            ("history-self-file", ("3",), ["summary"]),
            ("history-peer", (bob, "3"), ["summary", "message", "message", "message"]),
            ("send-self", ('a "quoted" \\ text',), ["sent"]),
            ("send-peer", (bob, "hi"), ["sent"]),
        ]
        for cmd, rest, types in cases:
            with self.subTest(cmd=cmd):
                r = self.run_cmd(cmd, *rest, json_mode=True)
                self.assertEqual(r.rc, 0, r)
                objs = self.json_lines(r)
                got = [o["type"] for o in objs]
                self.assertEqual(got[:len(types)], types, objs)
                if cmd == "list-peers":
                    self.assertTrue(all(t == "peer" for t in got[2:]) and len(got) > 2)
                self.assertIn("kettlewire 0.0.5 bootstrap", r.err)
                self.assertIn("core initialized", r.err)
        # failures: the text line on standard error, one error object on standard output
        r = self.run_cmd("get-dialogs", "0", json_mode=True)
        self.assertEqual(r.rc, 2, r)
        self.assertEqual(self.json_lines(r), [{"command": "get-dialogs", "type": "error",
                                               "label": "mtproto messages.getDialogs",
                                               "reason": "invalid-arguments", "status": 2}])
        self.assertIn("mtproto messages.getDialogs: invalid-arguments\n", r.err)
        r = self.run_cmd("resolve", "nobody_here", self.peers, json_mode=True)
        self.assertEqual(r.rc, 2, r)
        err = self.json_lines(r)[-1]
        self.assertEqual((err["reason"], err["rpc_code"], err["rpc_message"]),
                         ("rpc-error", 400, "USERNAME_NOT_OCCUPIED"))

    def test_json_reads_a_chat_with_hostile_texts(self):
        r = self.list_peers()
        mallory, eve = self.index_of("mallory_x"), self.index_of("eve_x")
        r = self.run_cmd("history-peer", mallory, "10", json_mode=True)
        self.assertEqual(r.rc, 0, r)
        objs = self.json_lines(r)
        self.assertEqual(objs[0]["type"], "summary")
        msgs = objs[1:]
        self.assertEqual([m["type"] for m in msgs], ["message", "message"])
        answer, hostile = msgs
        self.assertEqual(hostile["text"], HOSTILE)
        self.assertFalse(hostile["outgoing"])
        self.assertEqual((hostile["sender_type"], hostile["sender_id"]), ("user", 777000190))
        self.assertEqual(hostile["sender"], 'Mal "the" \\ \x07 \U0001f608')
        self.assertIsNone(hostile["reply_to"])
        self.assertIsNone(hostile["quote"])
        when = datetime.datetime.fromtimestamp(hostile["date_unix"], datetime.timezone.utc)
        self.assertEqual(hostile["date"], when.strftime("%Y-%m-%dT%H:%M:%SZ"))
        self.assertTrue(answer["outgoing"])
        self.assertEqual(answer["text"], "plain answer")
        self.assertEqual((answer["reply_to"], answer["quote"]), (1, QUOTED))
        self.assertEqual(answer["sender_id"], 777000100)
        self.assertEqual(answer["sender"], "Ada Lovelace")
        for line in r.out.splitlines():
            self.assertTrue(all(0x20 <= ord(c) for c in line), line)
        r = self.run_cmd("history-peer", eve, "10", json_mode=True)
        self.assertEqual(r.rc, 0, r)
        msg = self.json_lines(r)[1]
        self.assertEqual(msg["text"], replaced(bytes.fromhex(BROKEN)))
        self.assertEqual(msg["text"], "A\ufffdB\ufffd(\ufffd\ufffd")
        self.assertEqual(msg["sender"], replaced(bytes.fromhex("45ff76c3")))
        r = self.run_cmd("list-peers", "1", self.peers, json_mode=True)
        titles = {o.get("username"): o.get("title") for o in self.json_lines(r)
                  if o["type"] == "peer"}
        self.assertEqual(titles["mallory_x"], 'Mal "the" \\ \x07 \U0001f608')
        # the text report shows received names through the display printers
        r = self.kw("--ui-charset", "utf8", *self.args("list-peers", "1", self.peers))
        row = [l for l in r.out.splitlines() if "mallory_x" in l][0]
        self.assertIn('title Mal "the" \\ ? \U0001f608 username mallory_x', row)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""A local Telegram Bot API server for tests and demos: HTTPS on 127.0.0.1.

It speaks the published Bot API over HTTP/1.x with JSON answers:
  getMe, getUpdates (offset / limit / timeout: updates below the offset are
  confirmed and dropped for good, a negative offset keeps only the last ones,
  timeout waits for new updates), sendMessage (text 1..4096 characters, known
  chats only, errors as {"ok":false,"error_code":..,"description":..}).

The certificate comes from a throw-away certificate authority made at start
with the `openssl` command, so a client can verify the server against
<dir>/ca.pem (the server certificate names 127.0.0.1 and localhost).

Control channel (plain paths on the same server, no token):
  POST /control/updates   {"updates":[<Update>...]}  or  {"messages":[{...}]}
  POST /control/fault     {"kind":..., "method":"getMe"|null, "count":1, ...}
  GET  /control/log       every request seen so far (method, path, query, body)
  GET  /control/sent      the messages sendMessage accepted
  POST /control/reset     drop updates, faults, log and sent messages
A scenario file given with --scenario holds the same objects: {"tokens":
[...], "chats": [...], "updates": [...], "messages": [...], "faults": [...]}.

Fault kinds (each used for `count` matching requests, then gone):
  status        HTTP `code` (default 500) with an error JSON
  unauthorized  401 as for a wrong token
  retry_after   429 with parameters.retry_after = `seconds` (default 3)
  truncated     a Content-Length larger than the body, the body cut in half
  oversized     a valid answer of `size` bytes (default 65536)
  malformed     200 with a body that is not JSON
  silent        accepts the request and never answers (until the server stops)
  no_close_notify  a normal answer, then the TCP connection closes without
                the TLS close notification
  trickle       a normal answer sent one byte every `interval` seconds
  raw           `data` (text) sent as the whole answer

    botapi_server.py [--port N] [--dir DIR] [--scenario FILE] [--token T]...
prints "READY <port> <ca-file>" on standard output once it listens.
"""
import argparse
import http.server
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

DEFAULT_TOKEN = "123456:TEST-token_for-kettlewire"
BOT_NAME = "Kettlewire Test Bot"
BOT_USERNAME = "kettlewire_test_bot"
TEXT_LIMIT = 4096
MAX_LIMIT = 100
MAX_TIMEOUT = 50
TOKEN_PATH = re.compile(r"^/bot([^/]+)/([A-Za-z]+)$")


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1/localhost, signed by it."""
    ca_key = os.path.join(folder, "ca-key.pem")
    ca = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server-key.pem")
    csr = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca,
                    "-days", "2", "-subj", "/CN=Kettlewire throw-away test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-new", *ec, "-keyout", key, "-out", csr,
                    "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return ca, cert, key


def error_body(code, description, parameters=None):
    body = {"ok": False, "error_code": code, "description": description}
    if parameters:
        body["parameters"] = parameters
    return body


class BotWorld:
    """Updates, chats, faults and the request log, shared by all handlers."""

    def __init__(self, tokens):
        self.lock = threading.Condition()
        self.tokens = list(tokens)
        self.updates = []
        self.next_update_id = 100000
        self.next_message_id = 1
        self.chats = {}
        self.faults = []
        self.log = []
        self.sent = []
        self.stopping = False

    # ---- state changes (callers hold no lock) ----
    def add_chat(self, chat):
        with self.lock:
            self.chats[str(chat["id"])] = dict(chat)
            if chat.get("username"):
                self.chats["@" + chat["username"]] = dict(chat)

    def add_updates(self, updates):
        with self.lock:
            for u in updates:
                u = dict(u)
                if "update_id" not in u:
                    u["update_id"] = self.next_update_id
                self.next_update_id = max(self.next_update_id, u["update_id"]) + 1
                for key in ("message", "edited_message", "channel_post"):
                    if isinstance(u.get(key), dict) and isinstance(u[key].get("chat"), dict):
                        chat = u[key]["chat"]
                        self.chats[str(chat.get("id"))] = dict(chat)
                self.updates.append(u)
            self.lock.notify_all()

    def add_messages(self, messages):
        """Short form: {"chat_id", "text", "from", "type", "edited", ...}."""
        updates = []
        for m in messages:
            chat_id = m.get("chat_id", 1001)
            kind = m.get("type", "private")
            chat = {"id": chat_id, "type": kind}
            sender = m.get("from", {"id": chat_id if kind == "private" else 2002,
                                    "is_bot": False, "first_name": "Tester"})
            if kind == "private":
                chat.update({k: v for k, v in sender.items()
                             if k in ("first_name", "last_name", "username")})
            else:
                chat["title"] = m.get("title", "Test group")
            message = {"message_id": self.take_message_id(),
                       "date": m.get("date", int(time.time())), "chat": chat, "from": sender}
            for key in ("text", "caption", "photo", "sticker", "document"):
                if key in m:
                    message[key] = m[key]
            updates.append({"edited_message" if m.get("edited") else "message": message})
        self.add_updates(updates)

    def take_message_id(self):
        with self.lock:
            n = self.next_message_id
            self.next_message_id += 1
            return n

    def add_fault(self, fault):
        with self.lock:
            f = dict(fault)
            f.setdefault("count", 1)
            self.faults.append(f)

    def take_fault(self, method):
        with self.lock:
            for f in self.faults:
                if f.get("method") in (None, method):
                    f["count"] -= 1
                    if f["count"] <= 0:
                        self.faults.remove(f)
                    return f
        return None

    def reset(self):
        with self.lock:
            self.updates.clear()
            self.faults.clear()
            self.log.clear()
            self.sent.clear()

    # ---- the Bot API methods ----
    def get_me(self, token):
        bot_id = int(token.split(":", 1)[0]) if token.split(":", 1)[0].isdigit() else 1
        return 200, {"ok": True, "result": {
            "id": bot_id, "is_bot": True, "first_name": BOT_NAME, "username": BOT_USERNAME,
            "can_join_groups": True, "can_read_all_group_messages": False,
            "supports_inline_queries": False}}

    def get_updates(self, params):
        try:
            offset = int(params.get("offset", 0))
            limit = int(params.get("limit", MAX_LIMIT))
            timeout = int(params.get("timeout", 0))
        except (TypeError, ValueError):
            return 400, error_body(400, "Bad Request: invalid parameter")
        limit = max(1, min(MAX_LIMIT, limit))
        timeout = max(0, min(MAX_TIMEOUT, timeout))
        deadline = time.monotonic() + timeout
        with self.lock:
            if offset < 0:
                # Only the last -offset updates stay; the rest are forgotten.
                del self.updates[:max(0, len(self.updates) + offset)]
            elif offset > 0:
                # Everything below the offset is confirmed and dropped for good.
                self.updates = [u for u in self.updates if u["update_id"] >= offset]
            while not self.updates and not self.stopping:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.lock.wait(left)
            return 200, {"ok": True, "result": list(self.updates[:limit])}

    def send_message(self, token, params):
        chat_id = params.get("chat_id")
        text = params.get("text")
        if chat_id is None or chat_id == "":
            return 400, error_body(400, "Bad Request: chat_id is empty")
        if text is None or text == "":
            return 400, error_body(400, "Bad Request: message text is empty")
        if not isinstance(text, str):
            text = str(text)
        if len(text.encode("utf-16-le")) // 2 > TEXT_LIMIT:
            return 400, error_body(400, "Bad Request: message is too long")
        parse_mode = params.get("parse_mode")
        if parse_mode not in (None, "", "HTML", "Markdown", "MarkdownV2"):
            return 400, error_body(400, "Bad Request: unsupported parse_mode")
        with self.lock:
            chat = self.chats.get(str(chat_id))
        if chat is None:
            return 400, error_body(400, "Bad Request: chat not found")
        _, me = self.get_me(token)
        bot = {k: me["result"][k] for k in ("id", "is_bot", "first_name", "username")}
        message = {"message_id": self.take_message_id(), "from": bot, "chat": chat,
                   "date": int(time.time()), "text": text}
        with self.lock:
            self.sent.append({"chat_id": str(chat_id), "text": text})
        return 200, {"ok": True, "result": message}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "kettlewire-botapi/1"
    # The handshake and every read end after this long; a silent client
    # cannot hold a thread for good.
    timeout = 30

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("botapi: " + (fmt % args) + "\n")

    def setup(self):
        self.request.settimeout(self.timeout)
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            self.handshake_ok = False
        else:
            self.handshake_ok = True
        self.close_notify = True
        super().setup()

    def handle(self):
        if self.handshake_ok:
            try:
                super().handle()
            except (ssl.SSLError, OSError):
                pass

    def finish(self):
        try:
            super().finish()
        except (ssl.SSLError, OSError):
            pass
        if self.handshake_ok and self.close_notify:
            try:
                self.request.unwrap()
            except (ssl.SSLError, OSError, ValueError):
                pass

    # ---- request parsing ----
    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > 1 << 20:
            return b""
        return self.rfile.read(length) if length else b""

    def params(self, query, body):
        params = {k: v[-1] for k, v in urllib.parse.parse_qs(query).items()}
        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if body:
            if ctype == "application/json":
                try:
                    value = json.loads(body.decode("utf-8"))
                except (UnicodeDecodeError, ValueError):
                    return None
                if not isinstance(value, dict):
                    return None
                params.update(value)
            elif ctype == "application/x-www-form-urlencoded":
                params.update({k: v[-1] for k, v in
                               urllib.parse.parse_qs(body.decode("utf-8", "replace")).items()})
        return params

    # ---- answers ----
    def send_json(self, code, value, extra=b""):
        data = json.dumps(value, ensure_ascii=False).encode("utf-8") + extra
        self.send_raw_answer(code, data)

    def send_raw_answer(self, code, data, length=None, trickle=None):
        head = ("HTTP/1.1 %d %s\r\nServer: %s\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\nConnection: close\r\n\r\n"
                % (code, self.responses.get(code, ("Unknown",))[0], self.server_version,
                   len(data) if length is None else length)).encode("ascii")
        whole = head + data
        if trickle is None:
            self.wfile.write(whole)
            return
        for i in range(len(whole)):
            if self.server.world.stopping:
                return
            self.wfile.write(whole[i:i + 1])
            self.wfile.flush()
            time.sleep(trickle)

    def apply_fault(self, fault, answer):
        kind = fault.get("kind")
        if kind == "status":
            code = int(fault.get("code", 500))
            self.send_json(code, error_body(code, fault.get("description", "Internal Server Error")))
        elif kind == "unauthorized":
            self.send_json(401, error_body(401, "Unauthorized"))
        elif kind == "retry_after":
            seconds = int(fault.get("seconds", 3))
            self.send_json(429, error_body(429, "Too Many Requests: retry after %d" % seconds,
                                           {"retry_after": seconds}))
        elif kind == "truncated":
            data = json.dumps(answer[1]).encode("utf-8")
            self.send_raw_answer(answer[0], data[:len(data) // 2], length=len(data))
            self.close_notify = False
        elif kind == "oversized":
            size = int(fault.get("size", 65536))
            pad = max(0, size - 40)
            self.send_json(200, {"ok": True, "result": [], "padding": "x" * pad})
        elif kind == "malformed":
            self.send_raw_answer(200, b'{"ok":true,"result":[{"update_id":1,')
        elif kind == "silent":
            self.close_notify = False
            while not self.server.world.stopping:
                time.sleep(0.05)
        elif kind == "no_close_notify":
            self.send_json(*answer)
            self.close_notify = False
        elif kind == "trickle":
            data = json.dumps(answer[1]).encode("utf-8")
            self.send_raw_answer(answer[0], data, trickle=float(fault.get("interval", 0.1)))
        elif kind == "raw":
            self.wfile.write(fault.get("data", "").encode("utf-8"))
        else:
            self.send_json(*answer)

    def dispatch(self, verb):
        parts = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        world = self.server.world
        entry = {"verb": verb, "path": parts.path, "query": parts.query,
                 "content_type": self.headers.get("Content-Type"),
                 "body": body.decode("utf-8", "replace"),
                 "http_version": self.request_version}
        if parts.path.startswith("/control/"):
            return self.control(verb, parts.path, body)
        match = TOKEN_PATH.match(parts.path)
        if match:
            entry["method"] = match.group(2)
        with world.lock:
            world.log.append(entry)
        if not match:
            return self.send_json(404, error_body(404, "Not Found"))
        token, method = match.group(1), match.group(2)
        params = self.params(parts.query, body)
        if token not in world.tokens:
            answer = (401, error_body(401, "Unauthorized"))
        elif params is None:
            answer = (400, error_body(400, "Bad Request: can't parse JSON object"))
        elif method.lower() == "getme":
            answer = world.get_me(token)
        elif method.lower() == "getupdates":
            answer = world.get_updates(params)
        elif method.lower() == "sendmessage":
            answer = world.send_message(token, params)
        else:
            answer = (404, error_body(404, "Not Found"))
        fault = world.take_fault(method)
        if fault is not None:
            return self.apply_fault(fault, answer)
        self.send_json(*answer)

    def control(self, verb, path, body):
        world = self.server.world
        try:
            value = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            return self.send_json(400, {"ok": False})
        if verb == "POST" and path == "/control/updates":
            world.add_updates(value.get("updates", []))
            world.add_messages(value.get("messages", []))
            for chat in value.get("chats", []):
                world.add_chat(chat)
        elif verb == "POST" and path == "/control/fault":
            world.add_fault(value)
        elif verb == "POST" and path == "/control/reset":
            world.reset()
        elif path == "/control/log":
            with world.lock:
                return self.send_json(200, {"ok": True, "result": list(world.log)})
        elif path == "/control/sent":
            with world.lock:
                return self.send_json(200, {"ok": True, "result": list(world.sent)})
        else:
            return self.send_json(404, {"ok": False})
        self.send_json(200, {"ok": True})

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")


class BotApiServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, folder, tokens, verbose=False):
        self.world = BotWorld(tokens)
        self.verbose = verbose
        self.ca_file, cert, key = make_certificates(folder)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(cert, key)
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the handler's thread, under its time-out.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def shutdown_request(self, request):
        try:
            request.close()
        except OSError:
            pass

    def stop(self):
        with self.world.lock:
            self.world.stopping = True
            self.world.lock.notify_all()
        self.shutdown()
        self.server_close()


def load_scenario(world, path):
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    for token in scenario.get("tokens", []):
        world.tokens.append(token)
    for chat in scenario.get("chats", []):
        world.add_chat(chat)
    world.add_updates(scenario.get("updates", []))
    world.add_messages(scenario.get("messages", []))
    for fault in scenario.get("faults", []):
        world.add_fault(fault)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", default=None, help="folder for the certificates")
    parser.add_argument("--scenario", default=None)
    parser.add_argument("--token", action="append", default=None)
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    folder = args.dir or tempfile.mkdtemp(prefix="kw-botapi-")
    os.makedirs(folder, exist_ok=True)
    server = BotApiServer(args.port, folder, args.token or [DEFAULT_TOKEN], args.verbose)
    if args.scenario:
        load_scenario(server.world, args.scenario)
    print("READY %d %s" % (server.server_address[1], server.ca_file), flush=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        # Ends when standard input closes (the test that started it went away).
        while sys.stdin.read(1):
            pass
    except KeyboardInterrupt:
        pass
    server.stop()


if __name__ == "__main__":
    main()

"""Starts the test data centre for a test and talks to its control channel.

    with TestDC(scenario) as dc:          # dict, file path or bundled name
        port = dc.port(2)                  # loopback port of DC 2
        dc.push_message(to="me", frm="bob", text="hi", form="short")
        dc.fault("dh_bad_g")               # next key exchange on any DC
        entries = dc.requests(method="auth.sendCode")
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
HOST = "127.0.0.1"


class TestDC:
    def __init__(self, scenario="basic", timeout=30.0, extra_args=()):
        self.scenario = scenario
        self.timeout = timeout
        self.extra_args = list(extra_args)
        self.ports = {}
        self.control_port = None
        self.proc = None
        self._tmp = tempfile.TemporaryDirectory(prefix="testdc-")
        self.log_path = os.path.join(self._tmp.name, "requests.jsonl")
        self._sock = None
        self._file = None
        self.output = []

    # ------------------------------------------------------------ lifecycle
    def start(self):
        if isinstance(self.scenario, dict):
            path = os.path.join(self._tmp.name, "scenario.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(self.scenario, f)
        else:
            path = self.scenario
        cmd = [PYTHON, os.path.join(HERE, "testdc.py"), "--scenario", path, "--host", HOST,
               "--log", self.log_path] + self.extra_args
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        ready = threading.Event()

        def pump():
            for line in self.proc.stdout:
                self.output.append(line)
                m = re.match(r"testdc: dc (\d+) listening on [\d.]+:(\d+)", line)
                if m:
                    self.ports[int(m.group(1))] = int(m.group(2))
                m = re.match(r"testdc: control listening on [\d.]+:(\d+)", line)
                if m:
                    self.control_port = int(m.group(1))
                if line.strip() == "testdc: ready":
                    ready.set()
            ready.set()

        threading.Thread(target=pump, daemon=True).start()
        if not ready.wait(self.timeout) or self.control_port is None:
            self.stop()
            raise RuntimeError("testdc did not start:\n" + "".join(self.output))
        return self

    def stop(self):
        if self._sock:
            self._sock.close()
            self._sock = None
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._tmp.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def port(self, dc_id):
        return self.ports[dc_id]

    # ------------------------------------------------------------ control
    def control(self, **cmd):
        if self._sock is None:
            self._sock = socket.create_connection((HOST, self.control_port), timeout=10)
            self._file = self._sock.makefile("rwb")
        self._file.write((json.dumps(cmd) + "\n").encode())
        self._file.flush()
        reply = json.loads(self._file.readline())
        if not reply.get("ok"):
            raise RuntimeError("testdc control %s: %s" % (cmd.get("cmd"), reply.get("error")))
        return reply

    def push_message(self, to, frm, text, peer=None, form="updates", entities=None):
        return self.control(cmd="push_message", to=to, **{"from": frm}, text=text, peer=peer,
                            form=form, entities=entities)["id"]

    def typing(self, to, frm, peer=None):
        self.control(cmd="typing", to=to, **{"from": frm}, peer=peer)

    def read_outbox(self, to, peer, max_id=None):
        self.control(cmd="read_outbox", to=to, peer=peer, max_id=max_id)

    def bad_server_salt(self, dc=None):
        return self.control(cmd="bad_server_salt", dc=dc)["keys"]

    def drop_connections(self, dc=None):
        return self.control(cmd="drop_connections", dc=dc)["closed"]

    def refuse(self, seconds=None, drop=False):
        return self.control(cmd="refuse", seconds=seconds, drop=drop)["closed"]

    def accept(self):
        self.control(cmd="accept")

    def blackhole(self, dc=None):
        return self.control(cmd="blackhole", dc=dc)["stalled"]

    def end_login(self, user=None, message="AUTH_KEY_UNREGISTERED"):
        return self.control(cmd="end_login", user=user, message=message)["keys"]

    def transport_error(self, code=-404, dc=None):
        self.control(cmd="transport_error", code=code, dc=dc)

    def fault(self, name, count=1, dc=None, arg=None):
        self.control(cmd="fault", name=name, count=count, dc=dc, arg=arg)

    def clear_faults(self):
        self.control(cmd="clear_faults")

    def settings(self, **values):
        self.control(cmd="set", settings=values)

    def history(self, owner, peer):
        return self.control(cmd="history", owner=owner, peer=peer)["messages"]

    def requests(self, method=None, kind=None):
        """The request log (one dict per decrypted request or key-exchange step)."""
        out = []
        if os.path.exists(self.log_path):
            with open(self.log_path, encoding="utf-8") as f:
                for line in f:
                    e = json.loads(line)
                    if (method is None or e.get("method") == method) and \
                            (kind is None or e.get("kind") == kind):
                        out.append(e)
        return out

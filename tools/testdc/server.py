"""The network side of the test data centre: transports, the authorization
key exchange, encrypted sessions, service messages, RPC dispatch, live
updates, fault injection, the control channel and the request log."""
import asyncio
import gzip
import json
import os
import secrets
import struct
import time
import traceback
import zlib

import api
import files
import dccrypto as dc
import tl
from world import RpcError, World

MAX_PACKET = 1 << 21
ID_RPC_RESULT = 0xf35c6d01
ID_CONTAINER = 0x73f1f8dc
ID_GZIP = 0x3072cfa1
WRAPPERS = ("invokeWithLayer", "initConnection", "invokeWithoutUpdates", "invokeAfterMsg",
            "invokeAfterMsgs", "invokeWithTakeout", "invokeWithMessagesRange")
NOT_CONTENT = {"msgs_ack", "msg_container", "http_wait"}
SERVICE_FUNCS = {"ping", "ping_delay_disconnect", "get_future_salts", "destroy_session",
                 "rpc_drop_answer", "msgs_state_req", "msg_resend_req"}



def gzip_member(data, flags):
    """A gzip member with the given header flags (FHCRC 0x02, FEXTRA 0x04,
    FNAME 0x08, FCOMMENT 0x10; higher bits are reserved) around raw DEFLATE."""
    header = bytes([0x1F, 0x8B, 8, flags & 0xFF]) + struct.pack("<I", int(time.time())) + b"\x00\x03"
    if flags & 0x04:
        header += struct.pack("<H", 4) + b"KW\x00\x00"
    if flags & 0x08:
        header += b"result.tl\x00"
    if flags & 0x10:
        header += b"test data centre\x00"
    if flags & 0x02:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    return header + body + struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)

class Faults:
    """Named one-shot (or n-shot) faults, optionally limited to one DC."""

    def __init__(self):
        self.items = {}

    def add(self, name, count=1, dc_id=None, arg=None):
        self.items[name] = {"count": int(count), "dc": dc_id, "arg": arg}

    def take(self, name, dc_id):
        f = self.items.get(name)
        if not f or (f["dc"] is not None and int(f["dc"]) != dc_id):
            return None
        if f["count"] > 0:
            f["count"] -= 1
            if f["count"] == 0:
                del self.items[name]
        return f if f["arg"] is not None else True

    def arg(self, f, default):
        return f["arg"] if isinstance(f, dict) else default


class AuthKeyState:
    def __init__(self, key, dc_id, salt):
        self.key = key
        self.id = dc.auth_key_id(key)
        self.dc = dc_id
        self.salt = salt
        self.old_salts = set()
        self.user_id = None
        self.layer = None
        self.init = None
        self.sessions = {}
        self.pending_phone = None
        self.password_user = None
        self.ended = None       # the rpc_error of every call once the login ended


class Session:
    def __init__(self, sid):
        self.id = sid
        self.seen = {}          # msg_id -> seqno
        self.server_seq = 0
        self.updates = False
        self.announced = False


class Connection:
    counter = 0

    def __init__(self, server, dc_id, reader, writer):
        Connection.counter += 1
        self.n = Connection.counter
        self.server = server
        self.dc = dc_id
        self.reader = reader
        self.writer = writer
        self.transport = None
        self.key = None
        self.session = None
        self.hs = {}
        self.closed = False
        self.stalled = False
        self.ping_timer = None

    # ------------------------------------------------------------ framing
    def frame(self, payload):
        n = len(payload)
        if self.transport == "intermediate":
            return struct.pack("<I", n) + payload
        w = n // 4
        if w < 127:
            return bytes([w]) + payload
        return b"\x7f" + w.to_bytes(3, "little") + payload

    def send_raw(self, data):
        if not self.closed and not self.stalled:
            self.writer.write(data)

    def send_packet(self, payload):
        f = self.server.faults
        if f.take("huge_length", self.dc):
            self.send_raw(b"\x7f\xff\xff\xff" + payload[:16])
            self.close()
            return
        if f.take("close_mid_packet", self.dc):
            self.send_raw(self.frame(payload)[:max(2, len(payload) // 2)])
            self.close()
            return
        if f.take("stall", self.dc):
            self.stalled = True
            return
        self.send_raw(self.frame(payload))

    def transport_error(self, code=-404):
        self.send_raw(self.frame(struct.pack("<i", code)))

    def close(self):
        if self.ping_timer is not None:
            self.ping_timer.cancel()
            self.ping_timer = None
        if not self.closed:
            self.closed = True
            try:
                self.writer.close()
            except Exception:
                pass

    async def read_packet(self):
        if self.transport == "intermediate":
            n = struct.unpack("<I", await self.reader.readexactly(4))[0] & 0x7FFFFFFF
        else:
            b = (await self.reader.readexactly(1))[0] & 0x7F
            if b == 0x7F:
                b = int.from_bytes(await self.reader.readexactly(3), "little")
            n = b * 4
        if n > MAX_PACKET or n % 4:
            raise ConnectionError("bad packet length %d" % n)
        return await self.reader.readexactly(n)

    async def run(self):
        try:
            first = await self.reader.readexactly(1)
            if first == b"\xef":
                self.transport = "abridged"
            else:
                rest = await self.reader.readexactly(3)
                if first + rest != b"\xee\xee\xee\xee":
                    raise ConnectionError("unknown transport")
                self.transport = "intermediate"
            self.server.conns.add(self)
            while not self.closed:
                packet = await self.read_packet()
                if self.stalled:
                    continue
                self.handle_packet(packet)
                await self.writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, OSError):
            pass
        except Exception:
            traceback.print_exc()
        finally:
            self.server.conns.discard(self)
            self.close()

    # ------------------------------------------------------------ dispatch
    def handle_packet(self, packet):
        if len(packet) < 8:
            self.transport_error(-404)
            self.close()
            return
        kid = struct.unpack_from("<Q", packet)[0]
        if kid == 0:
            self.handle_plain(packet)
        else:
            self.handle_encrypted(packet)

    def log(self, entry):
        entry.setdefault("dc", self.dc)
        entry.setdefault("conn", self.n)
        entry["transport"] = self.transport
        self.server.log_request(entry)

    # ------------------------------------------------------------ key exchange
    def send_plain(self, obj):
        body = obj if isinstance(obj, bytes) else tl.serialize(obj)
        mid = self.server.next_msg_id(True)
        self.send_packet(struct.pack("<QQI", 0, mid, len(body)) + body)

    def handle_plain(self, packet):
        if len(packet) < 20:
            self.fail_exchange("short plain message")
            return
        _, mid, n = struct.unpack_from("<QQI", packet)
        body = packet[20:20 + n]
        if n != len(body) or n < 4:
            self.fail_exchange("bad plain length")
            return
        try:
            obj, _ = tl.parse(body)
        except tl.TLError as e:
            self.fail_exchange("unparsable plain message: %s" % e)
            return
        self.log({"kind": "plain", "method": obj["_"],
                  "constructor": "0x%08x" % struct.unpack_from("<I", body)[0],
                  "msg_id": mid, "args": tl.jsonable(obj, 32)})
        handler = {"req_pq_multi": self.on_req_pq, "req_pq": self.on_req_pq,
                   "req_DH_params": self.on_req_dh_params,
                   "set_client_DH_params": self.on_set_client_dh}.get(obj["_"])
        if handler is None:
            self.fail_exchange("unexpected plain %s" % obj["_"])
            return
        handler(obj)

    def fail_exchange(self, why):
        self.log({"kind": "plain-error", "error": why})
        self.transport_error(-404)
        self.close()

    def on_req_pq(self, obj):
        f = self.server.faults
        p = dc.random_prime(1 << 30, 1 << 31)
        q = dc.random_prime(1 << 30, 1 << 31)
        while q == p:
            q = dc.random_prime(1 << 30, 1 << 31)
        p, q = min(p, q), max(p, q)
        self.hs = {"nonce": obj["nonce"], "server_nonce": secrets.token_bytes(16),
                   "p": p, "q": q, "pq": p * q}
        nonce = obj["nonce"]
        if f.take("res_pq_wrong_nonce", self.dc):
            nonce = bytes(b ^ 0x5a for b in nonce)
        fps = [self.server.rsa.fingerprint]
        if f.take("res_pq_unknown_fingerprint", self.dc):
            fps = [0x1234567890abcdef]
        if f.take("res_pq_many_fingerprints", self.dc):
            fps = [self.server.rsa.fingerprint + i for i in range(9)]
        self.send_plain({"_": "resPQ", "nonce": nonce, "server_nonce": self.hs["server_nonce"],
                         "pq": dc.i2b(p * q), "server_public_key_fingerprints": fps})

    def on_req_dh_params(self, obj):
        hs, f = self.hs, self.server.faults
        if not hs or obj["nonce"] != hs["nonce"] or obj["server_nonce"] != hs["server_nonce"]:
            return self.fail_exchange("req_DH_params nonce mismatch")
        if dc.b2i(obj["p"]) != hs["p"] or dc.b2i(obj["q"]) != hs["q"]:
            return self.fail_exchange("req_DH_params wrong p or q")
        if obj["public_key_fingerprint"] & 0xFFFFFFFFFFFFFFFF != \
                self.server.rsa.fingerprint & 0xFFFFFFFFFFFFFFFF:
            return self.fail_exchange("unknown key fingerprint")
        enc = obj["encrypted_data"]
        if len(enc) != 256:
            return self.fail_exchange("encrypted_data length %d" % len(enc))
        block = self.server.rsa.raw_decrypt(enc)
        if block is None:
            return self.fail_exchange("encrypted_data not below the modulus")
        inner, envelope = None, None
        data = dc.rsa_pad_unwrap(block, self.server.rsa.n)
        if data is not None:
            try:
                inner, _ = tl.parse(data)
                envelope = "rsa_pad"
            except tl.TLError:
                inner = None
        if inner is None and block[0] == 0:
            # the older envelope: SHA-1(data) || data || padding, no RSA_PAD
            try:
                cand, used = tl.parse(block[21:])
                if dc.sha1(block[21:21 + used]) == block[1:21]:
                    inner, envelope = cand, "legacy"
            except tl.TLError:
                pass
        if inner is None or not inner["_"].startswith("p_q_inner_data"):
            return self.fail_exchange("p_q_inner_data did not decrypt or verify")
        if inner["nonce"] != hs["nonce"] or inner["server_nonce"] != hs["server_nonce"]:
            return self.fail_exchange("p_q_inner_data nonce mismatch")
        if dc.b2i(inner["pq"]) != hs["pq"] or dc.b2i(inner["p"]) != hs["p"] or \
                dc.b2i(inner["q"]) != hs["q"]:
            return self.fail_exchange("p_q_inner_data pq mismatch")
        if "dc" in inner and inner["dc"] not in (self.dc, -self.dc):
            return self.fail_exchange("p_q_inner_data for dc %d on dc %d" % (inner["dc"],
                                                                             self.dc))
        self.log({"kind": "key-exchange", "step": "p_q_inner_data", "envelope": envelope,
                  "inner": inner["_"], "inner_dc": inner.get("dc")})
        hs["new_nonce"] = inner["new_nonce"]
        if f.take("dh_params_fail", self.dc):
            return self.send_plain({"_": "server_DH_params_fail", "nonce": hs["nonce"],
                                    "server_nonce": hs["server_nonce"],
                                    "new_nonce_hash": dc.sha1(hs["new_nonce"])[4:20]})
        a = dc.b2i(secrets.token_bytes(256)) % (dc.DH_PRIME - 2) + 1
        g, prime = dc.DH_G, dc.DH_PRIME
        g_a = pow(g, a, prime)
        while not dc.dh_value_ok(g_a):
            a = dc.b2i(secrets.token_bytes(256)) % (dc.DH_PRIME - 2) + 1
            g_a = pow(g, a, prime)
        hs["a"] = a
        prime_bytes = dc.i2b(prime, 256)
        if f.take("dh_bad_g", self.dc):
            g = 8
        if f.take("dh_bad_prime", self.dc):
            prime_bytes = prime_bytes[:100] + bytes([prime_bytes[100] ^ 1]) + prime_bytes[101:]
        g_a_bytes = dc.i2b(g_a, 256)
        fa = f.take("dh_bad_g_a", self.dc)
        if fa:
            g_a_bytes = dc.i2b(int(f.arg(fa, (1 << 1984) - 1)))
        nonce = hs["nonce"]
        if f.take("dh_wrong_nonce", self.dc):
            nonce = bytes(b ^ 0x33 for b in nonce)
        inner_data = tl.serialize({"_": "server_DH_inner_data", "nonce": nonce,
                                   "server_nonce": hs["server_nonce"], "g": g,
                                   "dh_prime": prime_bytes, "g_a": g_a_bytes,
                                   "server_time": int(time.time())})
        digest = dc.sha1(inner_data)
        if f.take("dh_inner_hash", self.dc):
            digest = bytes([digest[0] ^ 0xff]) + digest[1:]
        answer = digest + inner_data
        answer += secrets.token_bytes((-len(answer)) % 16)
        key, iv = dc.tmp_aes(hs["new_nonce"], hs["server_nonce"])
        hs["tmp"] = (key, iv)
        self.send_plain({"_": "server_DH_params_ok", "nonce": nonce,
                         "server_nonce": hs["server_nonce"],
                         "encrypted_answer": dc.ige_encrypt(answer, key, iv)})

    def on_set_client_dh(self, obj):
        hs, f = self.hs, self.server.faults
        if "tmp" not in hs or obj["nonce"] != hs["nonce"] or \
                obj["server_nonce"] != hs["server_nonce"]:
            return self.fail_exchange("set_client_DH_params out of order or nonce mismatch")
        enc = obj["encrypted_data"]
        if len(enc) % 16 or not enc:
            return self.fail_exchange("set_client_DH_params length")
        plain = dc.ige_decrypt(enc, *hs["tmp"])
        try:
            inner, used = tl.parse(plain[20:])
        except tl.TLError:
            return self.fail_exchange("client_DH_inner_data unparsable")
        if dc.sha1(plain[20:20 + used]) != plain[:20] or len(plain) - 20 - used > 15:
            return self.fail_exchange("client_DH_inner_data hash or padding")
        if inner["_"] != "client_DH_inner_data" or inner["nonce"] != hs["nonce"] or \
                inner["server_nonce"] != hs["server_nonce"]:
            return self.fail_exchange("client_DH_inner_data nonce mismatch")
        g_b = dc.b2i(inner["g_b"])
        nn = hs["new_nonce"]
        base = {"nonce": hs["nonce"], "server_nonce": hs["server_nonce"]}
        if not dc.dh_value_ok(g_b):
            self.log({"kind": "key-exchange", "step": "dh_gen_fail", "why": "g_b out of range"})
            return self.send_plain(dict(base, _="dh_gen_fail",
                                        new_nonce_hash3=dc.sha1(nn, b"\x03")[4:20]))
        auth_key = dc.i2b(pow(g_b, hs["a"], dc.DH_PRIME), 256)
        if f.take("dh_gen_retry", self.dc):
            return self.send_plain(dict(base, _="dh_gen_retry",
                                        new_nonce_hash2=dc.new_nonce_hash(nn, 2, auth_key)))
        if f.take("dh_gen_fail", self.dc):
            return self.send_plain(dict(base, _="dh_gen_fail",
                                        new_nonce_hash3=dc.new_nonce_hash(nn, 3, auth_key)))
        salt = struct.unpack("<Q", dc.xor(nn[:8], hs["server_nonce"][:8]))[0]
        st = AuthKeyState(auth_key, self.dc, salt)
        self.server.keys[st.id] = st
        h1 = dc.new_nonce_hash(nn, 1, auth_key)
        if f.take("dh_gen_bad_hash", self.dc):
            h1 = bytes(16)
        self.log({"kind": "key-exchange", "step": "dh_gen_ok", "auth_key_id": "%016x" % st.id})
        self.hs = {}
        self.send_plain(dict(base, _="dh_gen_ok", new_nonce_hash1=h1))

    # ------------------------------------------------------------ encrypted
    def handle_encrypted(self, packet):
        if len(packet) < 24 + 32 or (len(packet) - 24) % 16:
            return self.drop("encrypted packet of bad size %d" % len(packet))
        kid = struct.unpack_from("<Q", packet)[0]
        st = self.server.keys.get(kid)
        if st is None or st.dc != self.dc:
            return self.drop("unknown auth_key_id %016x" % kid)
        msg_key = packet[8:24]
        k, iv = dc.aes_key_iv(st.key, msg_key, 0)
        plain = dc.ige_decrypt(packet[24:], k, iv)
        if dc.msg_key_for(st.key, plain, 0) != msg_key:
            return self.drop("msg_key mismatch")
        salt, sid, mid, seqno, n = struct.unpack_from("<QQQII", plain)
        pad = len(plain) - 32 - n
        if n % 4 or pad < 12 or pad > 1024:
            return self.drop("bad length field %d" % n)
        body = plain[32:32 + n]
        self.key = st
        sess = st.sessions.get(sid)
        if sess is None:
            sess = Session(sid)
            st.sessions[sid] = sess
        self.session = sess
        out = []
        self.process(sess, mid, seqno, body, out, outer=True, salt=salt)
        self.flush(out)

    def drop(self, why):
        self.log({"kind": "dropped", "error": why})
        self.transport_error(-404)
        self.close()

    def check_msg(self, sess, mid, seqno, body_id, content):
        """Returns a bad_msg_notification error code, or 0."""
        now = time.time()
        if mid % 4:
            return 18
        t = mid >> 32
        if t < now - 300:
            return 16
        if t > now + 30:
            return 17
        if self.server.settings.get("check_seqno", True):
            if content and seqno % 2 == 0:
                return 35
            if not content and seqno % 2 == 1:
                return 34
            for m2, s2 in sess.seen.items():
                if m2 < mid and (s2 > seqno or (s2 == seqno and content)):
                    return 32
                if m2 > mid and (s2 < seqno or (s2 == seqno and s2 % 2 == 1)):
                    return 33
        return 0

    def process(self, sess, mid, seqno, body, out, outer=False, salt=None):
        f = self.server.faults
        if len(body) < 4:
            return
        cid = struct.unpack_from("<I", body)[0]
        name = "msg_container" if cid == ID_CONTAINER else \
            "gzip_packed" if cid == ID_GZIP else tl.constructor_name(cid)
        content = name not in NOT_CONTENT
        if mid in sess.seen:
            self.log({"kind": "duplicate", "msg_id": mid})
            return
        forced = None
        for code in (16, 17, 18, 32, 33, 34, 35):
            if outer and f.take("bad_msg_%d" % code, self.dc):
                forced = code
        err = forced or self.check_msg(sess, mid, seqno, cid, content)
        if err:
            self.log({"kind": "bad_msg", "msg_id": mid, "seqno": seqno, "error_code": err,
                      "method": name})
            out.append(({"_": "bad_msg_notification", "bad_msg_id": mid,
                         "bad_msg_seqno": seqno, "error_code": err}, False))
            return
        if outer:
            if f.take("bad_server_salt", self.dc):
                self.rotate_salt(self.key)
            if salt != self.key.salt and salt not in self.key.old_salts:
                self.log({"kind": "bad_server_salt", "msg_id": mid, "method": name})
                out.append(({"_": "bad_server_salt", "bad_msg_id": mid, "bad_msg_seqno": seqno,
                             "error_code": 48, "new_server_salt": self.key.salt}, False))
                return
            if not sess.announced:
                sess.announced = True
                out.append(({"_": "new_session_created", "first_msg_id": mid,
                             "unique_id": secrets.randbits(63),
                             "server_salt": self.key.salt}, False))
        sess.seen[mid] = seqno
        if len(sess.seen) > 400:
            for old in sorted(sess.seen)[:100]:
                del sess.seen[old]
        if cid == ID_CONTAINER:
            r = tl.Reader(body, 4)
            try:
                count = r.int()
                for _ in range(count):
                    imid, iseq, ilen = r.long(), r.int(), r.int()
                    self.process(sess, imid, iseq, r.raw(ilen), out)
            except tl.TLError as e:
                self.log({"kind": "bad_container", "error": str(e)})
            return
        if cid == ID_GZIP:
            try:
                data = gzip.decompress(tl.Reader(body, 4).tlbytes())
            except Exception as e:
                self.log({"kind": "bad_gzip", "error": str(e)})
                return
            return self.process_call(sess, mid, data, out)
        self.process_call(sess, mid, body, out)

    def arm_ping_timer(self, delay):
        """ping_delay_disconnect: the connection closes when `delay` seconds
        pass without another such ping (0 turns the timer off). A
        black-holed link sends nothing, its close included."""
        if self.ping_timer is not None:
            self.ping_timer.cancel()
            self.ping_timer = None
        if delay > 0:
            def expire():
                self.ping_timer = None
                if not self.stalled and not self.closed:
                    self.log({"kind": "service", "method": "disconnect_delay_passed",
                              "delay": delay})
                    self.close()
            self.ping_timer = asyncio.get_event_loop().call_later(delay, expire)

    def process_call(self, sess, mid, body, out):
        try:
            obj, _ = tl.parse(body)
        except tl.TLError as e:
            cid = struct.unpack_from("<I", body)[0]
            self.log({"kind": "rpc", "msg_id": mid, "method": tl.constructor_name(cid),
                      "constructor": "0x%08x" % cid, "error": "parse: %s" % e})
            out.append((self.rpc_result(mid, self.rpc_error(400, "INPUT_CONSTRUCTOR_INVALID")),
                        True))
            return
        name = obj["_"]
        if name == "msgs_ack":
            self.log({"kind": "ack", "msg_ids": obj["msg_ids"]})
            return
        if name in ("ping", "ping_delay_disconnect"):
            self.log({"kind": "service", "method": name, "msg_id": mid})
            if name == "ping_delay_disconnect":
                self.arm_ping_timer(int(obj.get("disconnect_delay", 0)))
            out.append(({"_": "pong", "msg_id": mid, "ping_id": obj["ping_id"]}, True))
            return
        if name == "get_future_salts":
            now = int(time.time())
            salts = [{"_": "future_salt", "valid_since": now - 1800 + i * 3600,
                      "valid_until": now + 1800 + i * 3600,
                      "salt": self.key.salt if i == 0 else secrets.randbits(63)}
                     for i in range(max(1, min(obj["num"], 64)))]
            # future_salts carries its own req_msg_id: it is sent bare
            out.append(({"_": "future_salts", "req_msg_id": mid, "now": now, "salts": salts},
                        True))
            return
        if name == "destroy_session":
            gone = self.key.sessions.pop(obj["session_id"] & 0xFFFFFFFFFFFFFFFF, None)
            out.append((self.rpc_result(mid, {"_": "destroy_session_ok" if gone else
                                              "destroy_session_none",
                                              "session_id": obj["session_id"]}), True))
            return
        if name == "rpc_drop_answer":
            out.append((self.rpc_result(mid, {"_": "rpc_answer_unknown"}), True))
            return
        if name == "msgs_state_req":
            out.append(({"_": "msgs_state_info", "req_msg_id": mid,
                         "info": bytes([4] * len(obj["msg_ids"]))}, True))
            return
        if name in ("msg_resend_req", "http_wait", "destroy_auth_key"):
            return
        wrappers, updates = [], True
        while obj["_"] in WRAPPERS:
            w = obj["_"]
            wrappers.append(w)
            if w == "invokeWithLayer":
                self.key.layer = obj["layer"]
            elif w == "initConnection":
                self.key.init = {k: v for k, v in obj.items()
                                 if k != "query" and not k.startswith("_")}
            elif w == "invokeWithoutUpdates":
                updates = False
            obj = obj["query"]
        name = obj["_"]
        if updates:
            sess.updates = True
        args = {k: v for k, v in obj.items() if not k.startswith("_")}
        entry = {"kind": "rpc", "msg_id": mid, "session": "%016x" % sess.id,
                 "auth_key_id": "%016x" % self.key.id, "method": name,
                 "constructor": "0x%08x" % obj["_cid"],
                 "wrappers": wrappers, "layer": self.key.layer, "user_id": self.key.user_id,
                 "args": tl.jsonable(args)}
        ctx = api.CallContext(self.server.world, self.dc, self.key, self)
        forced = self.server.faults.take("rpc_error:" + name, self.dc) or \
            self.server.faults.take("rpc_error", self.dc)
        try:
            if self.key.ended:
                raise RpcError(401, self.key.ended)
            if forced:
                code, msg = self.server.faults.arg(forced, [500, "INTERNAL"])
                raise RpcError(int(code), msg)
            if self.key.init is None and self.server.settings.get("require_init", True):
                raise RpcError(400, "CONNECTION_NOT_INITED")
            result = api.dispatch(ctx, name, args)
            result = self.unknown_in_messages(result)
            entry["result"] = result["_"] if isinstance(result, dict) else \
                type(result).__name__
        except RpcError as e:
            result = self.rpc_error(e.code, e.message)
            entry["rpc_error"] = e.message
        except Exception as e:
            traceback.print_exc()
            result = self.rpc_error(500, "INTERNAL")
            entry["rpc_error"] = "INTERNAL: %s" % e
        res = self.rpc_result(mid, result)
        faults = self.server.faults
        gz = faults.take("gzip_header", self.dc)
        if gz:
            member = gzip_member(self.encode(result), int(faults.arg(gz, 0x0a)))
            res = struct.pack("<IQI", ID_RPC_RESULT, mid, ID_GZIP) + tl.pack_bytes(member)
        entry["gzip"] = struct.unpack_from("<I", res, 12)[0] == ID_GZIP
        self.log(entry)
        # Messages the service may send on their own before the answer.
        if faults.take("standalone_ack", self.dc):
            self.flush([({"_": "msgs_ack", "msg_ids": [mid]}, False)])
        if faults.take("standalone_pong", self.dc):
            self.flush([({"_": "pong", "msg_id": mid, "ping_id": 7}, False)])
        if faults.take("update_first", self.dc):
            self.flush([({"_": "updatesTooLong"}, False)])
        out.append((res, True))

    def unknown_in_messages(self, result):
        """Fault "unknown_in_messages" (arg: the index, default 1): the media of
        the first message of a messages result at or after the index becomes
        an object of the unknown constructor 0x12345678 (the world is not
        changed)."""
        f = self.server.faults
        if not (isinstance(result, dict) and isinstance(result.get("messages"), list)):
            return result
        uk = f.take("unknown_in_messages", self.dc)
        if not uk:
            return result
        msgs = list(result["messages"])
        for i in range(int(f.arg(uk, 1)), len(msgs)):
            if msgs[i].get("_") == "message":
                msgs[i] = dict(msgs[i], media=struct.pack("<I", 0x12345678))
                break
        return dict(result, messages=msgs)

    @staticmethod
    def rpc_error(code, message):
        return {"_": "rpc_error", "error_code": code, "error_message": message}

    def encode(self, obj):
        if isinstance(obj, (bytes, bytearray)):
            return bytes(obj)
        w = tl.Writer(self.key.layer if self.key and self.key.layer else tl.CURRENT_LAYER)
        if isinstance(obj, list):
            w.int(tl.VECTOR_ID)
            w.int(len(obj))
            for o in obj:
                w.obj(o)
        elif isinstance(obj, bool):
            w.value("Bool", obj)
        else:
            w.obj(obj)
        return w.bytes()

    def rpc_result(self, mid, result):
        data = self.encode(result)
        threshold = int(self.server.settings.get("gzip_threshold", 256))
        packable = not (isinstance(result, dict) and result.get("_") == "upload.file")
        if len(data) > threshold and threshold >= 0 and packable:
            packed = gzip.compress(data)
            data = struct.pack("<I", ID_GZIP) + tl.pack_bytes(packed)
        return struct.pack("<IQ", ID_RPC_RESULT, mid) + data

    def rotate_salt(self, st):
        st.old_salts.clear()
        st.salt = secrets.randbits(63)

    # ------------------------------------------------------------ sending
    def flush(self, out):
        if not out:
            return
        msgs = []
        for obj, response in out:
            body = self.encode(obj)
            name = None if isinstance(obj, bytes) else obj.get("_")
            # new_session_created is content-related (odd seqno)
            content = name not in ("bad_msg_notification", "bad_server_salt", "msgs_ack")
            msgs.append((self.server.next_msg_id(response), self.next_seq(content), body))
        group = self.server.settings.get("container_replies", True)
        if group and len(msgs) > 1:
            w = tl.Writer()
            w.int(ID_CONTAINER)
            w.int(len(msgs))
            for m_id, seq, body in msgs:
                w.long(m_id)
                w.int(seq)
                w.int(len(body))
                w.raw(body)
            self.send_encrypted(self.server.next_msg_id(False), self.next_seq(False), w.bytes())
        else:
            for m in msgs:
                self.send_encrypted(*m)

    def next_seq(self, content):
        s = self.session
        if content:
            s.server_seq += 1
            return s.server_seq * 2 - 1
        return s.server_seq * 2

    def send_encrypted(self, mid, seq, body):
        st, f = self.key, self.server.faults
        session_id = self.session.id
        if f.take("foreign_session", self.dc):
            session_id ^= 0x5A5A5A5A5A5A5A5A
        plain = struct.pack("<QQQII", st.salt, session_id, mid, seq, len(body)) + body
        pad = 12 + (-(len(plain) + 12)) % 16
        plain += secrets.token_bytes(pad)
        msg_key = dc.msg_key_for(st.key, plain, 8)
        k, iv = dc.aes_key_iv(st.key, msg_key, 8)
        kid = st.id
        if f.take("reply_bad_auth_key_id", self.dc):
            kid ^= 0xFFFF
        if f.take("reply_bad_msg_key", self.dc):
            msg_key = bytes([msg_key[0] ^ 1]) + msg_key[1:]
        te = f.take("transport_error", self.dc)
        if te:
            self.transport_error(int(f.arg(te, -404)))
            return
        if f.take("drop_connection", self.dc):
            self.close()
            return
        self.send_packet(struct.pack("<Q", kid) + msg_key + dc.ige_encrypt(plain, k, iv))

    def push_updates(self, obj):
        if self.closed or self.session is None:
            return
        self.flush([(obj, False)])


class Server:
    def __init__(self, scenario, host="127.0.0.1", log_path=None):
        self.scenario = scenario
        self.settings = dict(scenario.get("settings", {}))
        self.host = host
        self.world = World(scenario)
        self.world.listeners.append(self.on_world_update)
        self.rsa = dc.RsaKey()
        self.keys = {}
        self.conns = set()
        self.faults = Faults()
        for fd in scenario.get("faults", []):
            self.faults.add(fd["name"], fd.get("count", 1), fd.get("dc"), fd.get("arg"))
        self.dc_ports = {}
        self.dc_servers = {}
        self.accept_timer = None
        self.control_port = None
        self.log_path = log_path
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.request_log = []
        self.last_msg_id = 0
        self.servers = []

    def next_msg_id(self, response):
        t = time.time()
        mid = (int(t) << 32) | (int((t % 1) * (1 << 32)) & 0xFFFFFFFC)
        mid = max(mid, (self.last_msg_id & ~3) + 4)
        mid = (mid & ~3) | (1 if response else 3)
        self.last_msg_id = mid
        return mid

    def log_request(self, entry):
        entry["time"] = round(time.time(), 3)
        self.request_log.append(entry)
        if self.log_file:
            self.log_file.write(json.dumps(entry, default=str) + "\n")
            self.log_file.flush()

    def on_world_update(self, uid, obj):
        for c in list(self.conns):
            if c.key is not None and c.key.user_id == uid and c.session is not None and \
                    (c.session.updates or self.settings.get("push_always")):
                c.push_updates(obj)

    async def start(self, port_base=0):
        dcs = [int(d) for d in self.scenario.get("dcs", [1, 2, 3, 4, 5])]
        test_dc = int(self.scenario.get("test_dc", 10002))
        ids = dcs + ([test_dc] if test_dc else [])
        for i, dc_id in enumerate(ids):
            port = port_base + 1 + i if port_base else 0
            srv = await self.listen(dc_id, port)
            self.dc_ports[dc_id] = srv.sockets[0].getsockname()[1]
        srv = await asyncio.start_server(self.control_client, self.host,
                                         port_base if port_base else 0)
        self.servers.append(srv)
        self.control_port = srv.sockets[0].getsockname()[1]

    async def listen(self, dc_id, port):
        srv = await asyncio.start_server(
            lambda r, w, d=dc_id: Connection(self, d, r, w).run(), self.host, port)
        self.servers.append(srv)
        self.dc_servers[dc_id] = srv
        return srv

    def refuse(self, seconds=None):
        """Stops listening on every DC port (connections are refused) until
        accept(), or for `seconds`."""
        for dc_id, srv in list(self.dc_servers.items()):
            srv.close()
            self.servers.remove(srv)
            del self.dc_servers[dc_id]
        if self.accept_timer is not None:
            self.accept_timer.cancel()
            self.accept_timer = None
        if seconds is not None:
            self.accept_timer = asyncio.get_event_loop().call_later(float(seconds), self.accept)

    def accept(self):
        if self.accept_timer is not None:
            self.accept_timer.cancel()
            self.accept_timer = None
        for dc_id, port in self.dc_ports.items():
            if dc_id not in self.dc_servers:
                asyncio.ensure_future(self.listen(dc_id, port))

    async def stop(self):
        for s in self.servers:
            s.close()
        for c in list(self.conns):
            c.close()
        if self.log_file:
            self.log_file.close()

    # ------------------------------------------------------------ control
    async def control_client(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    reply = self.control(json.loads(line))
                except Exception as e:
                    reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
                writer.write((json.dumps(reply, default=str) + "\n").encode())
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    def control(self, c):
        cmd = c.get("cmd")
        w = self.world
        if cmd == "ping":
            return {"ok": True}
        if cmd == "push_message":
            m = w.push_message(c["to"], c["from"], c["text"], c.get("peer"),
                               c.get("form", "updates"), c.get("entities"))
            return {"ok": True, "id": m["id"]}
        if cmd == "typing":
            w.push_typing(c["to"], c["from"], c.get("peer"))
            return {"ok": True}
        if cmd == "read_outbox":
            w.push_read_outbox(c["to"], c["peer"], c.get("max_id"))
            return {"ok": True}
        if cmd == "bad_server_salt":
            n = 0
            for st in self.keys.values():
                if c.get("dc") is None or st.dc == int(c["dc"]):
                    st.old_salts.clear()
                    st.salt = secrets.randbits(63)
                    n += 1
            return {"ok": True, "keys": n}
        if cmd == "drop_connections":
            n = 0
            for conn in list(self.conns):
                if c.get("dc") is None or conn.dc == int(c["dc"]):
                    conn.close()
                    n += 1
            return {"ok": True, "closed": n}
        if cmd == "refuse":
            # Connections are refused (for `seconds`, else until "accept");
            # with "drop" the open ones are closed too.
            self.refuse(c.get("seconds"))
            n = 0
            if c.get("drop"):
                for conn in list(self.conns):
                    conn.close()
                    n += 1
            self.log_request({"kind": "fault", "method": "refuse", "seconds": c.get("seconds"),
                              "closed": n})
            return {"ok": True, "closed": n}
        if cmd == "accept":
            self.accept()
            self.log_request({"kind": "fault", "method": "accept"})
            return {"ok": True}
        if cmd == "blackhole":
            # Open connections go silent both ways, without a close.
            n = 0
            for conn in list(self.conns):
                if c.get("dc") is None or conn.dc == int(c["dc"]):
                    conn.stalled = True
                    n += 1
            self.log_request({"kind": "fault", "method": "blackhole", "stalled": n})
            return {"ok": True, "stalled": n}
        if cmd == "end_login":
            # Every call of the account's keys (all keys without "user")
            # fails from now on with the given error (as a key the service
            # removed, or a session ended from another device).
            uid = w.resolve_key(c["user"])[1] if c.get("user") else None
            n = 0
            for st in self.keys.values():
                if st.user_id is not None and (uid is None or st.user_id == uid):
                    st.ended = c.get("message", "AUTH_KEY_UNREGISTERED")
                    n += 1
            return {"ok": True, "keys": n}
        if cmd == "transport_error":
            for conn in list(self.conns):
                if c.get("dc") is None or conn.dc == int(c["dc"]):
                    conn.transport_error(int(c.get("code", -404)))
            return {"ok": True}
        if cmd == "fault":
            self.faults.add(c["name"], c.get("count", 1), c.get("dc"), c.get("arg"))
            return {"ok": True}
        if cmd == "clear_faults":
            self.faults.items.clear()
            self.accept()
            return {"ok": True}
        if cmd == "log":
            return {"ok": True, "entries": self.request_log[int(c.get("since", 0)):]}
        if cmd == "history":
            kind, pid = w.resolve_key(c["peer"])
            owner = w.resolve_key(c["owner"])[1]
            return {"ok": True, "messages": [
                {k: v for k, v in m.items() if k != "peer"} for m in w.history(owner, kind, pid)]}
        if cmd == "set":
            self.settings.update(c.get("settings", {}))
            w.settings.update(c.get("settings", {}))
            return {"ok": True}
        if cmd == "files":
            return {"ok": True, "files": files.describe_all(w)}
        if cmd == "keys":
            return {"ok": True, "keys": [{"auth_key_id": "%016x" % k.id, "dc": k.dc,
                                          "user_id": k.user_id, "layer": k.layer}
                                         for k in self.keys.values()]}
        return {"ok": False, "error": "unknown command %r" % cmd}

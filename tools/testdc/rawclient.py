"""A minimal blocking MTProto client for the simulator's own tests: it drives
the key exchange and encrypted calls step by step so tests can observe each
answer, including the faults the simulator injects."""
import gzip
import math
import os
import secrets
import socket
import struct
import time

import dccrypto as dc
import tl


class ExchangeError(Exception):
    """The client's check that failed, e.g. 'nonce', 'g', 'dh_prime'."""


def factor(pq):
    if pq % 2 == 0:
        return 2, pq // 2
    while True:
        y, c, m = secrets.randbelow(pq - 1) + 1, secrets.randbelow(pq - 1) + 1, 128
        g = r = q = 1
        x = ys = y
        while g == 1:
            x = y
            for _ in range(r):
                y = (y * y + c) % pq
            k = 0
            while k < r and g == 1:
                ys = y
                for _ in range(min(m, r - k)):
                    y = (y * y + c) % pq
                    q = q * abs(x - y) % pq
                g = math.gcd(q, pq)
                k += m
            r *= 2
        if g == pq:
            g = 1
            while g == 1:
                ys = (ys * ys + c) % pq
                g = math.gcd(abs(x - ys), pq)
        if g != pq:
            return min(g, pq // g), max(g, pq // g)


class RawClient:
    def __init__(self, port, dc_id=2, transport="abridged", layer=214):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.dc_id = dc_id
        self.transport = transport
        self.layer = layer
        self.sock.sendall(b"\xef" if transport == "abridged" else b"\xee" * 4)
        self.last_id = 0
        self.seq = 0
        self.session_id = os.urandom(8)
        self.auth_key = None
        self.inited = False

    def close(self):
        self.sock.close()

    # ------------------------------------------------------------ transport
    def send(self, payload):
        n = len(payload)
        if self.transport == "abridged":
            head = bytes([n // 4]) if n // 4 < 127 else b"\x7f" + (n // 4).to_bytes(3, "little")
        else:
            head = struct.pack("<I", n)
        self.sock.sendall(head + payload)

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("closed")
            buf += chunk
        return buf

    def recv(self):
        if self.transport == "abridged":
            b = self._exact(1)[0]
            n = (int.from_bytes(self._exact(3), "little") if b >= 0x7f else b) * 4
        else:
            n = struct.unpack("<I", self._exact(4))[0]
        if n > 1 << 20:
            raise ConnectionError("length prefix %d too large" % n)
        return self._exact(n)

    def msg_id(self):
        mid = (int(time.time()) << 32)
        mid = max(mid, self.last_id + 4)
        self.last_id = mid
        return mid

    # ------------------------------------------------------------ key exchange
    def plain_call(self, obj):
        body = tl.serialize(obj)
        self.send(struct.pack("<QQI", 0, self.msg_id(), len(body)) + body)
        ans = self.recv()
        if len(ans) == 4:
            raise ExchangeError("transport %d" % struct.unpack("<i", ans)[0])
        return tl.parse(ans[20:])[0]

    def key_exchange(self, inner_dc=None, legacy_envelope=False):
        nonce = os.urandom(16)
        res = self.plain_call({"_": "req_pq_multi", "nonce": nonce})
        if res["nonce"] != nonce:
            raise ExchangeError("nonce")
        rsa = dc.RsaKey()
        fps = [f & 0xFFFFFFFFFFFFFFFF for f in res["server_public_key_fingerprints"]]
        if len(fps) > 8:
            raise ExchangeError("fingerprints")
        if rsa.fingerprint & 0xFFFFFFFFFFFFFFFF not in fps:
            raise ExchangeError("fingerprint")
        pq = dc.b2i(res["pq"])
        p, q = factor(pq)
        new_nonce = os.urandom(32)
        sn = res["server_nonce"]
        inner = tl.serialize({"_": "p_q_inner_data_dc", "pq": res["pq"], "p": dc.i2b(p, 4),
                              "q": dc.i2b(q, 4), "nonce": nonce, "server_nonce": sn,
                              "new_nonce": new_nonce,
                              "dc": self.dc_id if inner_dc is None else inner_dc})
        if legacy_envelope:
            block = dc.sha1(inner) + inner
            block += os.urandom(255 - len(block))
            enc = dc.i2b(pow(dc.b2i(block), rsa.e, rsa.n), 256)
        else:
            enc = dc.rsa_pad_wrap(inner, rsa.n, rsa.e)
        ans = self.plain_call({"_": "req_DH_params", "nonce": nonce, "server_nonce": sn,
                               "p": dc.i2b(p, 4), "q": dc.i2b(q, 4),
                               "public_key_fingerprint": rsa.fingerprint,
                               "encrypted_data": enc})
        if ans["_"] != "server_DH_params_ok":
            raise ExchangeError(ans["_"])
        if ans["nonce"] != nonce or ans["server_nonce"] != sn:
            raise ExchangeError("nonce")
        key, iv = dc.tmp_aes(new_nonce, sn)
        plain = dc.ige_decrypt(ans["encrypted_answer"], key, iv)
        sdh, used = tl.parse(plain[20:])
        if dc.sha1(plain[20:20 + used]) != plain[:20]:
            raise ExchangeError("hash")
        if sdh["nonce"] != nonce:
            raise ExchangeError("nonce")
        if not 2 <= sdh["g"] <= 7:
            raise ExchangeError("g")
        if sdh["dh_prime"] != dc.i2b(dc.DH_PRIME, 256):
            raise ExchangeError("dh_prime")
        g_a = dc.b2i(sdh["g_a"])
        if not dc.dh_value_ok(g_a):
            raise ExchangeError("g_a")
        self.time_offset = sdh["server_time"] - int(time.time())
        b = dc.b2i(os.urandom(256))
        g_b = pow(sdh["g"], b, dc.DH_PRIME)
        auth_key = dc.i2b(pow(g_a, b, dc.DH_PRIME), 256)
        cinner = tl.serialize({"_": "client_DH_inner_data", "nonce": nonce, "server_nonce": sn,
                               "retry_id": 0, "g_b": dc.i2b(g_b)})
        data = dc.sha1(cinner) + cinner
        data += os.urandom((-len(data)) % 16)
        ans = self.plain_call({"_": "set_client_DH_params", "nonce": nonce, "server_nonce": sn,
                               "encrypted_data": dc.ige_encrypt(data, key, iv)})
        if ans["_"] != "dh_gen_ok":
            raise ExchangeError(ans["_"])
        if ans["new_nonce_hash1"] != dc.new_nonce_hash(new_nonce, 1, auth_key):
            raise ExchangeError("new_nonce_hash1")
        self.auth_key = auth_key
        self.salt = struct.unpack("<Q", dc.xor(new_nonce[:8], sn[:8]))[0]
        return auth_key

    # ------------------------------------------------------------ encrypted
    def send_encrypted(self, body, content=True, msg_id=None, seq=None, salt=None,
                       corrupt_key=False):
        mid = msg_id or self.msg_id()
        if seq is None:
            seq = self.seq * 2 + 1 if content else self.seq * 2
            if content:
                self.seq += 1
        plain = struct.pack("<QQQII", self.salt if salt is None else salt,
                            struct.unpack("<Q", self.session_id)[0], mid, seq, len(body)) + body
        plain += os.urandom(12 + (-(len(plain) + 12)) % 16)
        mk = dc.msg_key_for(self.auth_key, plain, 0)
        if corrupt_key:
            mk = bytes([mk[0] ^ 1]) + mk[1:]
        k, iv = dc.aes_key_iv(self.auth_key, mk, 0)
        self.send(struct.pack("<Q", dc.auth_key_id(self.auth_key)) + mk +
                  dc.ige_encrypt(plain, k, iv))
        return mid

    def recv_messages(self):
        """Decrypts one packet; returns [(msg_id, seqno, body bytes)] with
        containers flattened, or raises ExchangeError for a transport error."""
        pkt = self.recv()
        if len(pkt) == 4:
            raise ExchangeError("transport %d" % struct.unpack("<i", pkt)[0])
        mk = pkt[8:24]
        k, iv = dc.aes_key_iv(self.auth_key, mk, 8)
        plain = dc.ige_decrypt(pkt[24:], k, iv)
        if dc.msg_key_for(self.auth_key, plain, 8) != mk:
            raise ExchangeError("msg_key")
        _, _, mid, seq, n = struct.unpack_from("<QQQII", plain)
        body = plain[32:32 + n]
        if struct.unpack_from("<I", body)[0] == 0x73f1f8dc:
            r = tl.Reader(body, 4)
            out = []
            for _ in range(r.int()):
                imid, iseq, ilen = r.long(), r.int(), r.int()
                out.append((imid, iseq, r.raw(ilen)))
            return out
        return [(mid, seq, body)]

    def wrap(self, obj):
        q = tl.serialize(obj)
        if not self.inited:
            q = tl.serialize({"_": "initConnection", "api_id": 1, "device_model": "test",
                              "system_version": "1", "app_version": "1",
                              "system_lang_code": "en", "lang_pack": "", "lang_code": "en",
                              "query": q})
            q = tl.serialize({"_": "invokeWithLayer", "layer": self.layer, "query": q})
            self.inited = True
        return q

    def call(self, obj, raw=False):
        """Sends one API call and returns (result dict or rpc_error dict, other msgs)."""
        body = obj if raw else self.wrap(obj)
        mid = self.send_encrypted(body)
        others = []
        for _ in range(20):
            for imid, iseq, b in self.recv_messages():
                cid = struct.unpack_from("<I", b)[0]
                if cid == 0xf35c6d01 and struct.unpack_from("<Q", b, 4)[0] == mid:
                    res = b[12:]
                    if struct.unpack_from("<I", res)[0] == 0x3072cfa1:
                        res = gzip.decompress(tl.Reader(res, 4).tlbytes())
                        others.append({"_": "gzip_packed"})
                    return tl.parse(res)[0], others
                obj_ = tl.parse(b)[0]
                others.append(obj_)
                if obj_["_"] == "bad_server_salt" and obj_["bad_msg_id"] == mid:
                    self.salt = obj_["new_server_salt"] & 0xFFFFFFFFFFFFFFFF
                    mid = self.send_encrypted(body)
                elif obj_["_"] == "bad_msg_notification" and obj_["bad_msg_id"] == mid:
                    return obj_, others
        raise ExchangeError("no answer")

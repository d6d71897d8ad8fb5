#!/usr/bin/python3
"""Writes the seed corpus of every fuzz harness into tests/fuzz/corpus/<name>/.

Run it again after changing a harness's input layout; the files are small and
committed. Only the standard library is used: the TL objects are built here
from the published layouts, the compressed streams with zlib.

    /usr/bin/python3 tests/fuzz/make_seeds.py
"""
import hashlib
import os
import struct
import zlib
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from kwdhprime import DH_PRIME_BYTES  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.join(HERE, "corpus")

# The harnesses' fixed values.
NONCE = bytes([0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
               0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x10])
SERVER_NONCE = bytes([0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                      0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x20])
NEW_NONCE = bytes(range(0x31, 0x40)) + b"\x30" + bytes(range(0x41, 0x50)) + b"\x40"
DH_PRIME = DH_PRIME_BYTES


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v)


def tl_bytes(b):
    if len(b) <= 253:
        head = bytes([len(b)])
    else:
        head = b"\xfe" + struct.pack("<I", len(b))[:3]
    out = head + b
    return out + b"\0" * ((-len(out)) % 4)


def plain(body):
    """A plain (unencrypted) message: auth_key_id 0, message id, length."""
    return u64(0) + u64(0x5f00000000000001) + u32(len(body)) + body


def deflate_raw(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def gzip_member(data, flags=0, extra=b"", name=b"", comment=b""):
    head = b"\x1f\x8b\x08" + bytes([flags]) + u32(0) + b"\x00\x03"
    if flags & 4:
        head += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        head += name + b"\0"
    if flags & 16:
        head += comment + b"\0"
    if flags & 2:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    return head + deflate_raw(data) + u32(zlib.crc32(data)) + u32(len(data))


def seeds_tl():
    payload = u32(0x11223344) + u64(0x0102030405060708) + tl_bytes(b"hello") + \
        tl_bytes(bytes(range(254))) + tl_bytes(b"")
    ops = bytes([0, 2, 4, 4, 4, 3 | (2 << 3), 6, 7])
    return {"sequence": bytes([len(ops)]) + ops + payload,
            "bytes-long": bytes([2, 4, 4]) + tl_bytes(b"x" * 300) + b"\xff\x01\x00\x00xyz"}


def seeds_auth():
    res_pq = plain(u32(0x05162463) + NONCE + SERVER_NONCE +
                   tl_bytes(bytes.fromhex("17ED48941A08F981")) +
                   u32(0x1cb5c415) + u32(2) + u64(0xc3b42b026ce86b21) + u64(0x1234))
    answer = bytes((i * 7) & 0xFF for i in range(592))
    dh_ok = plain(u32(0xd0e8075c) + NONCE + SERVER_NONCE + tl_bytes(answer))
    g_a = b"\x01" + b"\x5a" * 255
    inner = u32(0xb5890dba) + NONCE + SERVER_NONCE + u32(3) + tl_bytes(DH_PRIME) + \
        tl_bytes(g_a) + u32(1700000000)
    auth_key = b"\x01" + b"\0" * 255
    key_aux = hashlib.sha1(auth_key).digest()[:8]
    hash1 = hashlib.sha1(NEW_NONCE + b"\x01" + key_aux).digest()[4:20]
    gen_ok = plain(u32(0x3bcbf734) + NONCE + SERVER_NONCE + hash1)
    gen_retry = plain(u32(0x46dc1fb9) + NONCE + SERVER_NONCE + b"\0" * 16)
    return {"res-pq": b"\x00" + res_pq, "dh-params-ok": b"\x01" + dh_ok,
            "inner-data": b"\x02" + inner, "inner-cipher": b"\x03" + answer[:592],
            "dh-gen-ok": b"\x04" + gen_ok, "dh-gen-retry": b"\x04" + gen_retry}


def seeds_encrypted():
    def sealed_plain(body, padding):
        return u64(0x1122334455667788) + bytes(range(1, 9)) + u64(0x6000000000000001) + \
            u32(7) + u32(len(body)) + body + padding
    body = u32(0x347773c5) + u64(5) + u64(6)  # pong
    return {"server": b"\x01" + sealed_plain(body, b"\xa0" * 12),
            "server-pad-1024": b"\x02" + sealed_plain(b"\0" * 4, b"\xa1" * 1020),
            "client": b"\x03" + sealed_plain(body, b"\xa0" * 12),
            "packet": b"\x00" + bytes(range(88))}


def seeds_query():
    error = u32(0x2144ca19) + u32(303) + tl_bytes(b"PHONE_MIGRATE_4")
    packed = gzip_member(u32(0x957b50fb) + u32(0) + b"x" * 64)
    return {"rpc-result": b"\x00" + u32(0xf35c6d01) + u64(0x5f00000000000010) +
            u32(0x997275b5),
            "rpc-result-error": b"\x00" + u32(0xf35c6d01) + u64(1) + error,
            "rpc-error": b"\x01" + b"\x50" + error,
            "rpc-error-password": b"\x01" + b"\x07" + u32(0x2144ca19) + u32(401) +
            tl_bytes(b"SESSION_PASSWORD_NEEDED"),
            "bad-msg": b"\x02" + u32(0xa7eff811) + u64(0x5f00000000000010) + u32(3) + u32(16),
            "bad-salt": b"\x02" + u32(0xedab447b) + u64(0x5f00000000000010) + u32(3) + u32(48) +
            u64(0x0102030405060708),
            "gzip-built": b"\x03" + packed,
            "gzip-body": b"\x04" + tl_bytes(packed)}


def seeds_login_api():
    sent = u32(6) + u32(0xc000bba2) + u32(5) + tl_bytes(b"a1b2c3d4e5") + u32(0x72a3158c) + u32(60)
    payment = tl_bytes(b"store") + tl_bytes(b"hash") + tl_bytes(b"mail") + tl_bytes(b"subject")
    password = u32(4) + u32(0x3a912d4a) + tl_bytes(b"s" * 40) + tl_bytes(b"t" * 16) + u32(3) + \
        tl_bytes(DH_PRIME) + tl_bytes(b"\x42" * 256) + u64(0x1122334455667788)
    config = u32(0) + u32(1700000000) + u32(1700003600) + u32(0xbc799737) + u32(2)
    user = u32(1) + u32(0x020b1422) + u32((1 << 10) | 0x1f) + u32(0) + u64(777) + u64(999) + \
        tl_bytes(b"Ada") + tl_bytes(b"Lovelace") + tl_bytes(b"ada") + tl_bytes(b"15550001")
    return {"sent-code": b"\x00" + sent, "sent-code-payment": b"\x0c" + payment,
            "sent-code-success": b"\x12", "password": b"\x02" + password,
            "password-none": b"\x02" + u32(0) + tl_bytes(b"\x01" * 8) + u64(1),
            "config": b"\x03" + config, "first-user": b"\x04" + user,
            "own-constructor": b"\x80" + struct.pack(">I", 0x5e002502) + sent}


def seeds_inflate():
    text = b"".join(b"line %d of the seed text, repeated words repeated words\n" % i
                    for i in range(40))
    big = 4 * text
    # Selector: bit 0 gzip, bits 1.. the capacity index (10 = the full 131072).
    return {"raw-fixed": bytes([20]) + deflate_raw(b"hello hello hello", 9, zlib.Z_FIXED),
            "raw-dynamic": bytes([20]) + deflate_raw(text),
            "raw-stored": bytes([20]) + deflate_raw(b"stored bytes", 0),
            "raw-small-room": bytes([8]) + deflate_raw(text),
            "raw-long": bytes([18]) + deflate_raw(big, 9),
            "gzip": bytes([21]) + gzip_member(text),
            "gzip-header-fields": bytes([21]) + gzip_member(b"abcd" * 8, 2 | 4 | 8 | 16,
                                                           b"XY\2\0ab", b"name", b"comment")}


def seeds_session():
    record = (b"dc_id=2\nauth_key_id_hi=01234567\nauth_key_id_lo=89abcdef\n"
              b"server_salt_hi=fedcba98\nserver_salt_lo=76543210\nseq_no=7\n"
              b"last_msg_id_hi=5f000000\nlast_msg_id_lo=0000000c\nsession_id=00ff102030405060\n")
    key = bytes((i * 7 + 3) & 0xFF for i in range(256)).hex().encode()
    return {"session": b"\x00mtproto-session-v1\n" + record,
            "authorization": b"\x01mtproto-authorization-v1\n" + record + b"auth_key=" + key +
            b"\n",
            "helpers-hex": b"\x05dc_id=2\r\nauth_key=00112233aabbCCDD\n",
            "helpers-session": bytes([2 + 3 * 2]) + record}


def seeds_config():
    lines = [
        [b"--mtproto-dc", b"2", b"127.0.0.1", b"40002", b"--mtproto-req-dh-probe", b"127.0.0.1",
         b"40002", b"2"],
        [b"--gui-chats", b"peers.txt", b"-v"],
        [b"--gui-live"],
        [b"--mtproto-start-file", b"api.txt", b"auth.bin", b"hash.txt", b"peers.txt", b"-q"],
        [b"--mtproto-auth-check-local-files", b"a", b"b", b"c", b"--help"],
        [b"--telegram-client", b"token.txt", b"5"],
        [b"--mtproto-start"],
    ]
    return {"args-%d" % i: b"\0".join(a) for i, a in enumerate(lines)}


def seeds_pem():
    fixtures = os.path.join(ROOT, "tests", "crypto", "fixtures")
    out = {}
    for name in ("rsa2048-pkcs1.pem", "rsa2048-spki.pem", "ec-spki.pem"):
        with open(os.path.join(fixtures, name), "rb") as f:
            out[name.replace(".pem", "")] = f.read()
    return out


def thumbs_image(records):
    """An avatar store file: version 1, record size 152, 256 records, big-endian."""
    out = struct.pack(">II", 1, 152)
    for i in range(256):
        if i < len(records):
            peer, photo, dc, thumb = records[i]
            out += struct.pack(">QQII", peer, photo, dc, len(thumb)) + thumb.ljust(128, b"\0")
        else:
            out += bytes(152)
    return out


def seeds_thumbs():
    stripped = bytes([1, 40, 40]) + bytes(range(60))
    good = thumbs_image([(0x100000001, 0x5000000000000001, 2, stripped),
                         (7, 8, 4, b"\x01"), (0xffffffffffffffff, 1, 1, bytes(128))])
    bad_size = good[:4] + struct.pack(">I", 150) + good[8:]
    return {"image": b"\0" + good, "file": b"\1" + good, "empty-file": b"\1" + thumbs_image([]),
            "header-only": b"\0" + good[:8], "record-size-150": b"\1" + bad_size,
            "cut-short": b"\0" + good[:-1],
            "patches": b"\2\3\x00\x1c\x81\x00\xb4\x05\x00\x08\x00" + bytes([3, 64]) + bytes(64)}


def seeds_text():
    """Entity header (count, then style and 16-bit offset and length each) and text."""
    def case(entities, text):
        head = bytes([len(entities)])
        for style, offset, length in entities:
            head += bytes([style]) + struct.pack(">HH", offset, length)
        return head + text
    rocket = "\U0001F680".encode()
    return {
        "plain": case([], b"hello world"),
        "bold-italic": case([(1, 0, 5), (2, 0, 11)], b"hello world"),
        "non-bmp": case([(1, 4, 2), (3, 0, 2)], rocket * 2 + b"ab"),
        "escapes": case([(4, 0, 3)], b"a\x1b]0;x\x07b\x1b[2Jc\x9b31md\xc2\x9b32m\xc0\x9b"),
        "mixed": case([(2, 1, 6), (1, 3, 0), (5, 0, 9)],
                      "caf\u00e9 \u4e2d\u6587 \U0001F468\u200d\U0001F469 \U0001F1E9\U0001F1EA "
                      "\U0001F44D\U0001F3FD e\u0301\r\n\t\u2764\ufe0f".encode()),
        "long": case([(1, 0, 4000), (2, 4090, 5)], ("\u4e2d" * 1365).encode()),
    }


def http_answer(body, status="200 OK", headers="Content-Type: application/json\r\n"):
    return ("HTTP/1.1 %s\r\n%s\r\n" % (status, headers)).encode() + body


UPDATES = (b'{"ok":true,"result":['
           b'{"update_id":200,"message":{"message_id":1,"date":1710000000,'
           b'"chat":{"id":-100123,"type":"group","title":"G"},'
           b'"from":{"id":5,"first_name":"Ann","username":"ann\\u005fb"},'
           b'"text":"hi\\n\\u001b[2J\\ud83d\\ude80"}},'
           b'{"update_id":201,"edited_message":{"chat":{"id":1},"text":"e"}},'
           b'{"update_id":202,"message":{"chat":{"id":7},"from":{"first_name":"Bo"},'
           b'"text":"/start"}},'
           b'{"update_id":203,"message":{"chat":{"id":7},"photo":[{"file_id":"x"}]}},'
           b'{"update_id":204,"message":{"chat":{"id":7},"sticker":{"emoji":"\xf0\x9f\x98\x80"}}},'
           b'{"update_id":999,"message":{"chat":{"id":7},"document":{}}}]}')


def seeds_http():
    return {
        "ok": http_answer(b'{"ok":true,"result":{"id":1}}'),
        "lf-only": b"HTTP/1.0 200 OK\nA: b\n\n{}",
        "spaces": b"HTTP/1.0    502    Bad Gateway\r\n\r\n",
        "short": b"HTTP/1.1 20\r\n\r\n",
        "no-blank": b"HTTP/1.0 200 OK\r\nX: y\r\n",
    }


def seeds_json():
    return {
        "envelope": b"\x00\x00\x10" + UPDATES,
        "error": b"\x02\x00\x40" + b'{"ok":false,"error_code":400,"description":"Bad Request"}',
        "escapes": b"\x05\x01\x08" + b'["\\ud83d\\ude80\\u00e9\\"\\\\\\/\\b\\f\\n\\r\\t", "x"]',
        "numbers": b"\x07\x02\x20" + b'{"id":-0,"a":[0.5,1e10,12E-3,01]}',
        "nested": b"\x01\x00\x04" + b'{"result":{"a":{"b":["}",{"c":"]"}]}},"ok":true}',
    }


def seeds_bot_updates():
    return {
        "updates": http_answer(UPDATES),
        "empty": http_answer(b'{"ok":true,"result":[]}'),
        "error": http_answer(b'{"ok":false,"error_code":429,"description":"Too Many Requests",'
                             b'"parameters":{"retry_after":3}}', "429 Too Many Requests"),
    }


def seeds_chat_state():
    return {
        "two": b"123|ann|2024-03-09 16:00:00 UTC|three\n456|unknown|2024-03-09 16:00:00 UTC|two x\n",
        "breaks": b"\r\n\n1|a|b|c\r\r\n|x|y|z\n2|a|b\n-100|g|d|t|with|bars",
    }


def seeds_proxy():
    secret = "0123456789abcdef0123456789abcdef"
    return {
        "socks": b"socks5://127.0.0.1:1080",
        "socks-auth": b"socks5://kw%20user:p%40ss@[::1]:1080/\n",
        "mtproxy": ("tg://proxy?server=mt.example&port=443&secret=" + secret).encode(),
        "mtproxy-dd": ("https://t.me/proxy?port=443&server=1.2.3.4&secret=dd" + secret).encode(),
        "mtproxy-b64": b"tg://proxy?server=h&port=1&secret=3QEjRWeJq83vASNFZ4mrze8%3D",
        "fake-tls": ("tg://proxy?server=h&port=1&secret=ee" + secret + "6578616d706c65").encode(),
    }


def seeds_photos():
    def photo(pid, sizes):
        return (u32(0x695150d7) + u32(1) + u32(0xfb197a65) + u32(0) + u64(pid) + u64(0x22) +
                tl_bytes(b"\x01" * 8) + u32(1700000000) + u32(0x1cb5c415) + u32(len(sizes)) +
                b"".join(sizes) + u32(2))
    stripped = u32(0xe0b0bc2e) + tl_bytes(b"i") + tl_bytes(bytes([1, 30, 40]) + b"\xaa" * 20)
    medium = u32(0x75c78e60) + tl_bytes(b"m") + u32(320) + u32(240) + u32(12000)
    progressive = u32(0xfa3efb95) + tl_bytes(b"y") + u32(1280) + u32(960) + \
        u32(0x1cb5c415) + u32(2) + u32(9000) + u32(99000)
    def message(mid, text, media=b""):
        # message#9815cec8 from user 5, media (flags.9) when given
        return (u32(0x9815cec8) + u32(1 << 9 if media else 0) + u32(0) + u32(mid) +
                u32(0x59511722) + u64(5) + u32(1700000000) + tl_bytes(text) + media)
    empty = u32(0x1cb5c415) + u32(0)
    body = u32(0x1cb5c415) + u32(2) + \
        message(10, b"caption", photo(7, [stripped, medium, progressive])) + \
        message(11, b"text") + empty + empty
    # The first byte picks the reply's constructor (0: messages.messages).
    reply = b"\x00" + body
    return {"reply": reply, "cut-short": reply[:61]}


def main():
    targets = {"tl": seeds_tl, "auth": seeds_auth, "encrypted": seeds_encrypted,
               "query": seeds_query, "login_api": seeds_login_api, "inflate": seeds_inflate,
               "session": seeds_session, "config": seeds_config, "pem": seeds_pem,
               "thumbs": seeds_thumbs, "text": seeds_text,
               "http": seeds_http, "json": seeds_json, "bot_updates": seeds_bot_updates,
               "chat_state": seeds_chat_state, "proxy": seeds_proxy, "photos": seeds_photos}
    # Only the seeds this script makes are rewritten: other files in the
    # corpus folders (hand-made seeds, crash reproducers) are kept.
    for target, make in targets.items():
        folder = os.path.join(OUT, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in make().items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

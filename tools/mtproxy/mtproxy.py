#!/usr/bin/env python3
"""MTProxy test server: the proxy end of the obfuscated MTProto transport,
written from the published protocol description (core.telegram.org,
"MTProto transports" and "Transport obfuscation"), relaying to the test data
centre.

    python3 tools/mtproxy/mtproxy.py --secret HEX --dc 2=127.0.0.1:PORT [--dc ...]
                                     [--host 127.0.0.1] [--port 0]

A client opens with 64 bytes: bytes 8..40 and 40..56 are the key and IV of its
AES-256-CTR stream (each key hashed as SHA256(key || secret)); the same 48
bytes reversed give the stream back. Decrypted, bytes 56..60 carry the
protocol tag (0xeeeeeeee intermediate, 0xdddddddd padded intermediate) and
60..62 the data centre (signed, little-endian). A header that does not decrypt
to a known tag (a wrong secret) closes the connection at once.

Towards the data centre the proxy speaks the plain intermediate transport:
the padding of the padded intermediate is taken off the client's packets (the
MTProto message says its own length) and random padding of 0-15 bytes is put
on the data centre's packets before they go back.

Prints "mtproxy: listening on HOST:PORT" and "mtproxy: ready", then one line
per connection: "mtproxy: connection N dc D intermediate|padded" or
"mtproxy: connection N refused (bad header)". Loopback only.
"""
import argparse
import asyncio
import hashlib
import ipaddress
import os
import signal
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TAGS = {b"\xee\xee\xee\xee": "intermediate", b"\xdd\xdd\xdd\xdd": "padded"}
MAX_PACKET = 1 << 24


def ctr(key, iv):
    return Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()


def streams(header, secret):
    """The client's sending stream (which the proxy decrypts with) and the
    stream back, from the 64-byte header."""
    forward = header[8:56]
    backward = forward[::-1]
    keys = [forward[:32], backward[:32]]
    if secret:
        keys = [hashlib.sha256(k + secret).digest() for k in keys]
    return ctr(keys[0], forward[32:48]), ctr(keys[1], backward[32:48])


def message_length(packet):
    """The MTProto message at the start of a padded packet: a plain message
    (auth_key_id 0) says its body length at 16..20; an encrypted one is 24
    bytes of header and whole 16-byte blocks."""
    if len(packet) < 24:
        return len(packet)
    if packet[:8] == b"\0" * 8:
        n = struct.unpack_from("<I", packet, 16)[0]
        return 20 + n if 20 + n <= len(packet) else len(packet)
    return 24 + (len(packet) - 24) // 16 * 16


class Proxy:
    def __init__(self, secret, dcs):
        self.secret = secret
        self.dcs = dcs
        self.count = 0

    async def handle(self, reader, writer):
        self.count += 1
        number = self.count
        upstream = None
        try:
            header = await reader.readexactly(64)
            receive, send = streams(header, self.secret)
            plain = receive.update(header)
            mode = TAGS.get(plain[56:60])
            dc = struct.unpack_from("<h", plain, 60)[0]
            target = self.dcs.get(abs(dc)) or self.dcs.get(abs(dc) % 10000)
            if mode is None or target is None:
                print("mtproxy: connection %d refused (bad header)" % number, flush=True)
                return
            print("mtproxy: connection %d dc %d %s" % (number, dc, mode), flush=True)
            up_reader, upstream = await asyncio.open_connection(*target)
            upstream.write(b"\xee\xee\xee\xee")
            await asyncio.gather(self.client_to_dc(reader, receive, upstream, mode),
                                 self.dc_to_client(up_reader, writer, send, mode))
        except (asyncio.IncompleteReadError, ConnectionError, OSError):
            pass
        finally:
            for w in (writer, upstream):
                if w is not None:
                    w.close()

    async def client_to_dc(self, reader, receive, upstream, mode):
        try:
            while True:
                size = struct.unpack("<I", receive.update(await reader.readexactly(4)))[0]
                size &= 0x7FFFFFFF
                if size > MAX_PACKET:
                    return
                packet = receive.update(await reader.readexactly(size))
                if mode == "padded":
                    packet = packet[:message_length(packet)]
                upstream.write(struct.pack("<I", len(packet)) + packet)
                await upstream.drain()
        finally:
            upstream.close()

    async def dc_to_client(self, up_reader, writer, send, mode):
        try:
            while True:
                size = struct.unpack("<I", await up_reader.readexactly(4))[0]
                if size > MAX_PACKET:
                    return
                packet = await up_reader.readexactly(size)
                if mode == "padded":
                    packet += os.urandom(os.urandom(1)[0] % 16)
                writer.write(send.update(struct.pack("<I", len(packet)) + packet))
                await writer.drain()
        finally:
            writer.close()


async def amain(args):
    secret = bytes.fromhex(args.secret)
    if len(secret) == 17 and secret[0] == 0xDD:
        secret = secret[1:]
    if len(secret) != 16:
        raise SystemExit("mtproxy: the secret is 32 hex digits (or dd and 32)")
    dcs = {}
    for item in args.dc:
        number, _, address = item.partition("=")
        host, _, port = address.rpartition(":")
        dcs[int(number)] = (host, int(port))
    proxy = Proxy(secret, dcs)
    server = await asyncio.start_server(proxy.handle, args.host, args.port)
    port = server.sockets[0].getsockname()[1]
    print("mtproxy: listening on %s:%d" % (args.host, port), flush=True)
    print("mtproxy: ready", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    server.close()


def main():
    ap = argparse.ArgumentParser(description="MTProxy test server (loopback only)")
    ap.add_argument("--secret", required=True)
    ap.add_argument("--dc", action="append", default=[], help="N=HOST:PORT of data centre N")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    if not ipaddress.ip_address(args.host).is_loopback:
        raise SystemExit("mtproxy: --host must be a loopback address")
    asyncio.run(amain(args))


if __name__ == "__main__":
    sys.exit(main())

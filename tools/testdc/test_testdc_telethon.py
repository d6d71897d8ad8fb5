"""The simulator as seen by an independent MTProto client (Debian's telethon,
an older API layer), over loopback only."""
import asyncio
import ipaddress
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testdc_harness import TestDC  # noqa: E402

from telethon import TelegramClient, errors, functions  # noqa: E402
from telethon.crypto import rsa  # noqa: E402
from telethon.network import ConnectionTcpAbridged, ConnectionTcpIntermediate  # noqa: E402
from telethon.sessions import MemorySession  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


# --- network guard: this process may only ever open loopback connections ----
def _check_host(host):
    if not ipaddress.ip_address(socket.gethostbyname(str(host))).is_loopback:
        raise PermissionError("refusing non-loopback connection to %s" % host)


_orig_connect = socket.socket.connect
_orig_create = asyncio.base_events.BaseEventLoop.create_connection


def _guard_connect(self, address):
    if self.family in (socket.AF_INET, socket.AF_INET6):
        _check_host(address[0])
    return _orig_connect(self, address)


async def _guard_create(self, protocol_factory, host=None, port=None, *a, **kw):
    if host is not None:
        _check_host(host)
    return await _orig_create(self, protocol_factory, host, port, *a, **kw)


socket.socket.connect = _guard_connect
asyncio.base_events.BaseEventLoop.create_connection = _guard_create

with open(os.path.join(HERE, "testdc_rsa_public.pem")) as _f:
    rsa.add_key(_f.read(), old=False)


def make_client(dc, dc_id, connection):
    session = MemorySession()
    session.set_dc(dc_id, "127.0.0.1", dc.port(dc_id))
    TelegramClient._config = None
    return TelegramClient(session, 12345, "0123456789abcdef0123456789abcdef",
                          connection=connection, timeout=5, connection_retries=1,
                          retry_delay=0, request_retries=2, auto_reconnect=False,
                          flood_sleep_threshold=0)


class TelethonValidation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dc = TestDC("basic").start()

    @classmethod
    def tearDownClass(cls):
        cls.dc.stop()

    def run_async(self, coro):
        return asyncio.run(asyncio.wait_for(coro, 60))

    def test_abridged_calls_salt_repair_and_gzip(self):
        async def go():
            client = make_client(self.dc, 2, ConnectionTcpAbridged)
            await client.connect()
            try:
                pong = await client(functions.PingRequest(ping_id=4242))
                self.assertEqual(pong.ping_id, 4242)
                near = await client(functions.help.GetNearestDcRequest())
                self.assertEqual(near.this_dc, 2)
                # the salt changes behind the client's back: it must repair and resend
                self.assertGreaterEqual(self.dc.bad_server_salt(dc=2), 1)
                cfg = await client(functions.help.GetConfigRequest())
                self.assertEqual(cfg.this_dc, 2)
                self.assertTrue(all(o.ip_address == "127.0.0.1" for o in cfg.dc_options))
                self.assertFalse(await client.is_user_authorized())
            finally:
                await client.disconnect()
        self.run_async(go())
        kx = self.dc.requests(kind="key-exchange")
        self.assertIn("legacy", [e.get("envelope") for e in kx])
        self.assertTrue(self.dc.requests(kind="bad_server_salt"))
        cfg = [e for e in self.dc.requests(method="help.getConfig") if e.get("gzip")]
        self.assertTrue(cfg, "help.getConfig answered gzip-packed")
        self.assertEqual(cfg[-1]["layer"], ConnectionLayer.layer())

    def test_intermediate_send_code_migrate_and_two_factor(self):
        async def go():
            client = make_client(self.dc, 2, ConnectionTcpIntermediate)
            await client.connect()
            try:
                sent = await client.send_code_request("+1 555 0002")   # lives on DC 4
                self.assertTrue(sent.phone_code_hash)
                self.assertEqual(client.session.dc_id, 4)
                with self.assertRaises(errors.PhoneCodeInvalidError):
                    await client.sign_in("15550002", "99999")
                with self.assertRaises(errors.SessionPasswordNeededError):
                    await client.sign_in("15550002", "22222")
                with self.assertRaises(errors.PasswordHashInvalidError):
                    await client.sign_in(password="wrong")
                me = await client.sign_in(password="hunter2")
                self.assertEqual(me.first_name, "Eve")
                self.assertEqual((await client.get_me()).id, me.id)
            finally:
                await client.disconnect()
        self.run_async(go())
        send = self.dc.requests(method="auth.sendCode")
        self.assertEqual([(e["dc"], e.get("rpc_error")) for e in send][-2:],
                         [(2, "PHONE_MIGRATE_4"), (4, None)])
        self.assertEqual([e["transport"] for e in send][-1], "intermediate")


class ConnectionLayer:
    @staticmethod
    def layer():
        from telethon.tl.alltlobjects import LAYER
        return LAYER


if __name__ == "__main__":
    unittest.main()

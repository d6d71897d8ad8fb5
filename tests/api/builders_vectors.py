#!/usr/bin/python3
"""Writes builders_vectors.txt: the expected bytes of every request builder,
serialized by the test data centre's own TL writer (tools/testdc/tl.py) from
the layer-214 schema it serves. The C++ builder test reads the file and
compares byte for byte; tests/e2e/test_api_builders.py checks that the file
still matches the simulator.

    /usr/bin/python3 tests/api/builders_vectors.py

Line: builder argument... expected-hex
  numbers are decimal, or hex with 0x; a 64-bit value is 16 hex digits;
  a text is its UTF-8 bytes in hex ("-" for an empty text);
  a peer is type/id/access-hash (type user, chat, channel or none; id and
  hash 16 hex digits; hash "-" when unknown).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "testdc"))
import tl  # noqa: E402

OUT = os.path.join(HERE, "builders_vectors.txt")


class Peer:
    def __init__(self, kind, pid, access_hash=None):
        self.kind, self.id, self.hash = kind, pid, access_hash

    def token(self):
        h = "-" if self.hash is None else "%016x" % self.hash
        return "%s/%016x/%s" % (self.kind, self.id, h)

    def input_peer(self):
        if self.kind == "chat":
            return {"_": "inputPeerChat", "chat_id": self.id}
        if self.kind == "user":
            return {"_": "inputPeerUser", "user_id": self.id, "access_hash": self.hash}
        if self.kind == "channel":
            return {"_": "inputPeerChannel", "channel_id": self.id, "access_hash": self.hash}
        raise ValueError(self.kind)


class Text:
    def __init__(self, value):
        self.value = value.encode("utf-8") if isinstance(value, str) else value

    def token(self):
        return self.value.hex() if self.value else "-"


class U64:
    def __init__(self, value):
        self.value = value

    def token(self):
        return "%016x" % self.value


def token(arg):
    if isinstance(arg, int):
        return str(arg)
    return arg.token()


USER = Peer("user", 0x00000001deadbeef, 0x8877665544332211)
USER_HIGH = Peer("user", 0xfedcba9876543210, 0xffffffffffffffff)
CHAT = Peer("chat", 0x0000000012345678, 0x1111111111111111)   # hash cached, not used
CHANNEL = Peer("channel", 0x000000007fffffff, 0x0123456789abcdef)
NONE = Peer("none", 0, None)
RANDOM = 0x0807060504030201
LONG_TEXT = "x" * 300
UTF8_TEXT = "Grüße, Привет, 你好 \U0001F600"


def reply_to(msg_id):
    return {"_": "inputReplyToMessage", "reply_to_msg_id": msg_id} if msg_id else None


def dialogs(limit, offset_id=0, peer=None):
    use = offset_id != 0 and peer is not None and peer.kind != "none"
    return {"_": "messages.getDialogs", "offset_date": 0, "offset_id": offset_id,
            "offset_peer": peer.input_peer() if use else {"_": "inputPeerEmpty"},
            "limit": limit, "hash": 0}


def history(input_peer, offset_id, limit):
    return {"_": "messages.getHistory", "peer": input_peer, "offset_id": offset_id,
            "offset_date": 0, "add_offset": 0, "limit": limit, "max_id": 0, "min_id": 0,
            "hash": 0}


def send(input_peer, text, reply, random_id):
    return {"_": "messages.sendMessage", "peer": input_peer, "reply_to": reply_to(reply),
            "message": text, "random_id": random_id}


def input_channel(peer):
    return {"_": "inputChannel", "channel_id": peer.id, "access_hash": peer.hash}


def cases():
    """(builder, arguments, the request as a TL object)."""
    out = [
        ("get_dialogs", [20], dialogs(20)),
        ("get_dialogs", [1], dialogs(1)),
        ("get_dialogs_page", [50, 500, USER], dialogs(50, 500, USER)),
        ("get_dialogs_page", [100, 0, USER], dialogs(100, 0, USER)),
        ("get_dialogs_page", [100, 77, NONE], dialogs(100, 77, NONE)),
        ("get_dialogs_page", [10, 9, CHAT], dialogs(10, 9, CHAT)),
        ("get_dialogs_page", [10, 0xffffffff, CHANNEL], dialogs(10, 0xffffffff, CHANNEL)),
        ("get_peer_dialogs", [USER],
         {"_": "messages.getPeerDialogs",
          "peers": [{"_": "inputDialogPeer", "peer": USER.input_peer()}]}),
        ("get_peer_dialogs", [CHAT],
         {"_": "messages.getPeerDialogs",
          "peers": [{"_": "inputDialogPeer", "peer": CHAT.input_peer()}]}),
        ("get_history_self", [30], history({"_": "inputPeerSelf"}, 0, 30)),
        ("get_history_peer", [CHANNEL, 1234, 10], history(CHANNEL.input_peer(), 1234, 10)),
        ("get_history_peer", [CHAT, 0, 100], history(CHAT.input_peer(), 0, 100)),
        ("get_history_user", [U64(USER_HIGH.id), U64(USER_HIGH.hash), 5],
         history(USER_HIGH.input_peer(), 0, 5)),
        ("send_self", [Text("hello"), 0, U64(RANDOM)],
         send({"_": "inputPeerSelf"}, "hello", 0, RANDOM)),
        ("send_self", [Text("re"), 42, U64(RANDOM)],
         send({"_": "inputPeerSelf"}, "re", 42, RANDOM)),
        ("send_user", [U64(USER.id), U64(USER.hash), Text(UTF8_TEXT), 0, U64(0xffffffffffffffff)],
         send(USER.input_peer(), UTF8_TEXT, 0, 0xffffffffffffffff)),
        ("send_user", [U64(USER_HIGH.id), U64(USER_HIGH.hash), Text("abcd"), 7, U64(1)],
         send(USER_HIGH.input_peer(), "abcd", 7, 1)),
        ("send_peer", [CHAT, Text("abc"), 0, U64(RANDOM)],
         send(CHAT.input_peer(), "abc", 0, RANDOM)),
        ("send_peer", [CHANNEL, Text(LONG_TEXT), 0x7fffffff, U64(RANDOM)],
         send(CHANNEL.input_peer(), LONG_TEXT, 0x7fffffff, RANDOM)),
        ("send_peer", [USER, Text("x" * 253), 0, U64(RANDOM)],
         send(USER.input_peer(), "x" * 253, 0, RANDOM)),
        ("edit_message", [USER, 99, Text("")],
         {"_": "messages.editMessage", "peer": USER.input_peer(), "id": 99, "message": ""}),
        ("edit_message", [CHANNEL, 100000, Text("edited")],
         {"_": "messages.editMessage", "peer": CHANNEL.input_peer(), "id": 100000,
          "message": "edited"}),
        ("delete_messages", [1, 321],
         {"_": "messages.deleteMessages", "revoke": True, "id": [321]}),
        ("delete_messages", [0, 322],
         {"_": "messages.deleteMessages", "revoke": False, "id": [322]}),
        ("channels_delete_messages", [U64(CHANNEL.id), U64(CHANNEL.hash), 55],
         {"_": "channels.deleteMessages", "channel": input_channel(CHANNEL), "id": [55]}),
        ("channels_get_participants_recent", [U64(CHANNEL.id), U64(CHANNEL.hash), 200],
         {"_": "channels.getParticipants", "channel": input_channel(CHANNEL),
          "filter": {"_": "channelParticipantsRecent"}, "offset": 0, "limit": 200, "hash": 0}),
        ("resolve_username", [Text("durov")],
         {"_": "contacts.resolveUsername", "username": "durov"}),
        ("resolve_username_flags", [Text("kettle_bot")],
         {"_": "contacts.resolveUsername", "username": "kettle_bot"}),
        ("contacts_search", [Text("anna"), 20],
         {"_": "contacts.search", "q": "anna", "limit": 20}),
        ("users_get_self", [], {"_": "users.getUsers", "id": [{"_": "inputUserSelf"}]}),
        ("updates_get_state", [], {"_": "updates.getState"}),
        ("updates_get_difference", [1000, 1700000000, 5, 6],
         {"_": "updates.getDifference", "pts": 1000, "pts_total_limit": 6,
          "date": 1700000000, "qts": 5}),
        ("updates_get_difference", [1, 2, 3, 0],
         {"_": "updates.getDifference", "pts": 1, "date": 2, "qts": 3}),
    ]
    return out


def render():
    lines = ["# generated by builders_vectors.py with tools/testdc/tl.py (layer %d)"
             % tl.CURRENT_LAYER]
    for builder, args, obj in cases():
        data = tl.serialize(obj)
        lines.append(" ".join([builder] + [token(a) for a in args] + [data.hex()]))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    with open(OUT, "w", encoding="ascii") as f:
        f.write(render())

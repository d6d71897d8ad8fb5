#!/usr/bin/env python3
"""Random valid layer-214 results, reproducible from a seed.

Every object is built from the schema file (tools/testdc/schema/telegram-api.tl,
through tl.py) with random fields of every kind: every optional field present
or not, every constructor of a type possible, strings of both length forms,
vectors, nested objects down to a depth limit. The message lists carry known
text messages among random messages of every form, so a reader's output can be
checked against what was written.

    tl_random.py --seed N --count K [--messages M]
    tl_random.py --seed N --history M     one messages.messages of M messages, as hex

writes K cases on stdout, one record a line:
    case <kind> <hex of the whole result, constructor word first>
    expect <entries> <vector_count> <total_count> <chats> <users>
    msg <id> <date> <out> <has_reply> <reply_to> <quote hex> <text hex>
    end
Entries are the text messages a reader shows, newest first; the text is as
written (a reader's formatting markers * _ ` ~ never occur in it), or the media
placeholder of a media message without text; the quote is cut to 95 bytes.
"""
import argparse
import random
import sys

import tl

MAX_DEPTH = 4
TEXT_ALPHABET = ("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?-"
                 "\u00e9\u00fc\u00df\u4e2d\U0001F600")
PLACEHOLDERS = {"messageMediaPhoto": "[Photo]", "messageMediaDocument": "[File]",
                "messageMediaGeo": "[Location]", "messageMediaGeoLive": "[Location]",
                "messageMediaVenue": "[Location]"}
QUOTE_LIMIT = 95


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        s = tl.schema()
        self.by_type = {}
        self.by_name = {}
        for c in s.types.values():
            if c.is_function:
                continue
            self.by_type.setdefault(c.result, []).append(c)
            self.by_name[c.name] = c
        for cs in self.by_type.values():
            cs.sort(key=lambda c: c.name)
        self.simplest = {t: min(cs, key=self._weight) for t, cs in self.by_type.items()}

    @staticmethod
    def _weight(c):
        return sum(1 for p in c.params if p.flag_field is None and not p.is_flags and
                   p.type not in ("int", "long", "double", "string", "bytes", "Bool", "true") and
                   not p.type.lower().startswith("vector"))

    # ---- values
    def text(self, lo=0, hi=40):
        return "".join(self.rng.choice(TEXT_ALPHABET) for _ in range(self.rng.randint(lo, hi)))

    def raw_bytes(self):
        n = self.rng.choice([0, 1, 3, 4, 17, 253, 254, 300])
        return bytes(self.rng.getrandbits(8) for _ in range(n))

    def value(self, t, depth, name=""):
        r = self.rng
        if t == "int":
            return r.randrange(0, 60) if name in ("offset", "length") else r.getrandbits(32)
        if t == "long":
            return r.getrandbits(64)
        if t == "double":
            return r.random() * 1000
        if t == "int128":
            return bytes(r.getrandbits(8) for _ in range(16))
        if t == "int256":
            return bytes(r.getrandbits(8) for _ in range(32))
        if t == "string":
            return self.text(0, 300 if r.random() < 0.1 else 20)
        if t == "bytes":
            return self.raw_bytes()
        if t == "Bool":
            return r.random() < 0.5
        if t == "true":
            return True
        inner = tl._inner(t)
        if inner is not None:
            n = r.randint(0, 2) if depth < MAX_DEPTH else 0
            return [self.value(inner, depth + 1, name) for _ in range(n)]
        if t.startswith("%"):
            return self.fields(self.by_name[self.by_type[t[1:]][0].name], depth)
        if t in self.by_name and tl._is_bare(t):
            return self.fields(self.by_name[t], depth)
        return self.obj(t, depth)

    def obj(self, t, depth):
        cs = self.by_type[t]
        c = self.simplest[t] if depth >= MAX_DEPTH else self.rng.choice(cs)
        return self.fields(c, depth)

    def fields(self, c, depth):
        d = {"_": c.name}
        bits = {}
        for p in c.params:
            if p.is_flags or p.flag_field is None:
                continue
            key = (p.flag_field, p.flag_bit)
            if key not in bits:
                bits[key] = depth < MAX_DEPTH and self.rng.random() < 0.5
        for p in c.params:
            if p.is_flags:
                continue
            if p.flag_field is not None:
                if not bits[(p.flag_field, p.flag_bit)]:
                    continue
                if p.type == "true":
                    d[p.name] = True
                    continue
            d[p.name] = self.value(p.type, depth + 1, p.name)
        return d

    # ---- message lists
    def message(self, mid):
        """A random message of any form; for a `message`, its expected entry."""
        r = self.rng
        form = r.choice(["message"] * 6 + ["messageService", "messageEmpty"])
        m = self.fields(self.by_name[form], 1)
        m["id"] = mid
        if form != "message":
            return m, None
        m["date"] = 1700000000 + mid
        m["out"] = r.random() < 0.5
        m["message"] = self.text(0, 60) if r.random() < 0.8 else ""
        m.pop("reply_to", None)
        has_reply, reply_to, quote = 0, 0, b""
        kind = r.random()
        if kind < 0.4:
            h = self.fields(self.by_name["messageReplyHeader"], 2)
            h.pop("reply_to_msg_id", None)
            h.pop("quote_text", None)
            if r.random() < 0.8:
                h["reply_to_msg_id"] = r.randrange(1, mid) if mid > 1 else 1
                reply_to = h["reply_to_msg_id"]
            if r.random() < 0.5:
                q = self.text(1, 150)
                h["quote_text"] = q
                quote = q.encode()[:QUOTE_LIMIT]
            m["reply_to"] = h
            has_reply = 1
        elif kind < 0.5:
            m["reply_to"] = self.fields(self.by_name["messageReplyStoryHeader"], 2)
        text = m["message"].encode()
        media = m.get("media")
        if not text and media is not None and media["_"] != "messageMediaEmpty":
            text = PLACEHOLDERS.get(media["_"], "[Media]").encode()
        if not text:
            return m, None
        return m, (mid, m["date"], 1 if m["out"] else 0, has_reply, reply_to, quote, text)

    def messages_result(self, count):
        r = self.rng
        kind = r.choice(["messages.messages", "messages.messagesSlice",
                         "messages.channelMessages"])
        res = self.fields(self.by_name[kind], 1)
        msgs, entries = [], []
        top = r.randint(count + 1, 100000)
        for i in range(count):
            m, e = self.message(top - i)
            msgs.append(m)
            if e is not None:
                entries.append(e)
        res["messages"] = msgs
        res["chats"] = [self.obj("Chat", 2) for _ in range(r.randint(0, 3))]
        res["users"] = [self.obj("User", 2) for _ in range(r.randint(0, 3))]
        total = count if kind == "messages.messages" else res["count"] & 0xFFFFFFFF
        return kind, res, entries, total

    def updates_result(self):
        """updates with random updates, new messages among them."""
        u = self.fields(self.by_name["updates"], 1)
        ups = [self.obj("Update", 1) for _ in range(self.rng.randint(0, 4))]
        for _ in range(self.rng.randint(0, 2)):
            m, _e = self.message(self.rng.randint(1, 1000))
            ups.append({"_": "updateNewMessage", "message": m, "pts": 1, "pts_count": 1})
        self.rng.shuffle(ups)
        u["updates"] = ups
        return u


def write_cases(seed, count, messages, out):
    g = Generator(seed)
    for i in range(count):
        if i % 4 == 3:
            data = tl.serialize(g.updates_result())
            out.write("case updates %s\nend\n" % data.hex())
            continue
        n = g.rng.randint(0, messages)
        kind, res, entries, total = g.messages_result(n)
        data = tl.serialize(res)
        out.write("case %s %s\n" % (kind, data.hex()))
        out.write("expect %d %d %d %d %d\n" % (len(entries), n, total, len(res["chats"]),
                                             len(res["users"])))
        for mid, date, o, has_reply, reply_to, quote, text in entries:
            out.write("msg %d %d %d %d %d %s %s\n" % (mid, date, o, has_reply, reply_to,
                                                     quote.hex() or "-", text.hex()))
        out.write("end\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--messages", type=int, default=40)
    ap.add_argument("--history", type=int, default=0)
    args = ap.parse_args()
    if args.history:
        g = Generator(args.seed)
        msgs, chats, users = [], [], []
        for i in range(args.history):
            m, _e = g.message(100000 - i)
            msgs.append(m)
        chats = [g.obj("Chat", 2) for _ in range(10)]
        users = [g.obj("User", 2) for _ in range(20)]
        res = {"_": "messages.messages", "messages": msgs, "chats": chats, "users": users}
        sys.stdout.write(tl.serialize(res).hex() + "\n")
        return 0
    write_cases(args.seed, args.count, args.messages, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())

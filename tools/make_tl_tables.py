#!/usr/bin/env python3
"""Writes the layer's constructor tables for the generic TL walker.

Reads the API schema (telegram-api.tl, constructors only) and writes
src/api/tg_tl_schema.h (type indexes) and src/api/tg_tl_schema_tables.cpp
(the tables). `--check` compares the checked-in files with a fresh generation
and exits 1 when they differ.

Table layout (all little arrays of small integers, no pointers):
  ctor_id[c]          constructor ids, sorted ascending (binary search)
  ctor_type[c]        the boxed type of constructor c
  ctor_field[c]       index of its first field; ctor_field[c + 1] ends it
  field_type[f]       a type reference (below)
  field_cond[f]       0: always present; else 0x80 | word << 5 | bit, where
                      word is the ordinal of the '#' field among the
                      constructor's flag words (flags.N?T, flags2.N?T)
  vector_elem[v]      the element type reference of vector v
  type_name[t]        offset of the type's name in the name pool
Type reference (16 bits): kind << 13 | index
  kind 0 builtin (index: see TG_TL_BUILTIN_*), 1 boxed type, 2 bare
  constructor, 3 boxed Vector<...> (index into vector_elem), 4 bare vector<...>.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SCHEMA = os.path.join(ROOT, "tools", "testdc", "schema", "telegram-api.tl")
OUT_H = os.path.join(ROOT, "src", "api", "tg_tl_schema.h")
OUT_CPP = os.path.join(ROOT, "src", "api", "tg_tl_schema_tables.cpp")

BUILTINS = ["int", "long", "double", "string", "bytes", "int128", "int256", "true", "#"]
KIND_BUILTIN, KIND_TYPE, KIND_BARE, KIND_VECTOR, KIND_BARE_VECTOR = range(5)

# Constructors whose ids and field positions the typed readers name.
NAMED = [
    "message", "messageEmpty", "messageService", "messageFwdHeader", "messageReplyHeader",
    "messageReplyStoryHeader", "messageMediaPhoto", "messageMediaDocument", "messageMediaGeo",
    "messageMediaGeoLive", "messageMediaVenue", "messageMediaContact", "messageMediaPoll",
    "messageMediaWebPage", "messageMediaDice", "messageMediaGame", "messageMediaInvoice",
    "messageMediaStory", "messageMediaGiveaway", "messageMediaGiveawayResults",
    "messageMediaPaidMedia", "messageMediaToDo", "messageMediaUnsupported", "messageMediaEmpty",
    "messages.messages", "messages.messagesSlice", "messages.channelMessages",
    "messages.messagesNotModified", "messages.dialogs", "messages.dialogsSlice",
    "messages.dialogsNotModified", "messages.peerDialogs", "contacts.found",
    "contacts.resolvedPeer", "dialog", "dialogFolder", "user", "userEmpty", "chat", "chatEmpty",
    "chatForbidden", "channel", "channelForbidden", "updates", "updatesCombined", "updateShort",
    "updateShortMessage", "updateShortChatMessage", "updateShortSentMessage", "updatesTooLong",
    "updateNewMessage", "updateNewChannelMessage", "updateEditMessage",
    "updateEditChannelMessage", "updateReadHistoryOutbox", "updateMessageID",
    "updates.difference", "updates.differenceSlice", "updates.differenceEmpty",
    "updates.differenceTooLong", "updates.channelDifference",
    "updates.channelDifferenceEmpty", "updates.channelDifferenceTooLong",
    "documentAttributeFilename", "documentAttributeImageSize", "photoSize", "photoCachedSize",
    "photoStrippedSize", "photoSizeProgressive", "photoPathSize", "photoSizeEmpty", "photo",
    "document",
    "userProfilePhoto", "chatPhoto", "replyKeyboardMarkup", "replyInlineMarkup",
    "messageReactions", "reactionCount",
]

# Older forms the service still writes to clients of this layer: they join
# their types under their own ids.
OLDER_FORMS = """
userStatusRecently_old#e26f42f1 = UserStatus;
userStatusLastWeek_old#07bf09fc = UserStatus;
userStatusLastMonth_old#77ebc742 = UserStatus;
messageEntityBlockquote_old#020df5d0 offset:int length:int = MessageEntity;
"""

LINE = re.compile(r"^([A-Za-z_][\w.]*)#([0-9a-fA-F]{1,8})\s*(.*?)\s*=\s*([^;]+);")


def parse(path):
    ctors = []
    functions = False
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for raw in (OLDER_FORMS + text).splitlines():
        if True:
            line = raw.split("//")[0].strip()
            if not line:
                continue
            if line.startswith("---"):
                functions = "functions" in line
                continue
            if functions:
                continue
            m = LINE.match(line)
            if not m or m.group(1) == "vector":
                continue
            fields = []
            for tok in m.group(3).split():
                if tok.startswith("{"):
                    continue
                name, _, t = tok.partition(":")
                fields.append((name, t))
            ctors.append((m.group(1), int(m.group(2), 16), fields, m.group(4).strip()))
    return ctors


def build(ctors):
    types = sorted({c[3] for c in ctors})
    type_index = {t: i for i, t in enumerate(types)}
    ctors = sorted(ctors, key=lambda c: c[1])
    ctor_index = {c[0]: i for i, c in enumerate(ctors)}
    vectors = []
    vector_index = {}

    def ref(t):
        if t.startswith("%"):
            t = t[1:]
            # %Type: the bare form of a single-constructor type
            only = [c for c in ctors if c[3] == t]
            if len(only) != 1:
                raise SystemExit("bare %s has %d constructors" % (t, len(only)))
            return KIND_BARE << 13 | ctor_index[only[0][0]]
        m = re.match(r"^([Vv])ector<(.+)>$", t)
        if m:
            inner = ref(m.group(2))
            kind = KIND_VECTOR if m.group(1) == "V" else KIND_BARE_VECTOR
            if inner not in vector_index:
                vector_index[inner] = len(vectors)
                vectors.append(inner)
            return kind << 13 | vector_index[inner]
        if t in BUILTINS:
            return KIND_BUILTIN << 13 | BUILTINS.index(t)
        if t in type_index:
            return KIND_TYPE << 13 | type_index[t]
        if t in ctor_index:
            return KIND_BARE << 13 | ctor_index[t]
        raise SystemExit("unknown field type %s" % t)

    field_type, field_cond, ctor_field = [], [], []
    for name, cid, fields, result in ctors:
        ctor_field.append(len(field_type))
        words = [n for n, t in fields if t == "#"]
        if len(words) > 4:
            raise SystemExit("%s: more than four flag words" % name)
        for fname, t in fields:
            cond = 0
            m = re.match(r"^(\w+)\.(\d+)\?(.+)$", t)
            if m:
                word, bit, t = m.group(1), int(m.group(2)), m.group(3)
                cond = 0x80 | words.index(word) << 5 | bit
            field_type.append(ref(t))
            field_cond.append(cond)
    ctor_field.append(len(field_type))
    for arr, limit in ((field_type, 0xFFFF), (ctor_field, 0xFFFF)):
        assert max(arr) <= limit
    assert len(types) < 1 << 13 and len(ctors) < 1 << 13 and len(vectors) < 1 << 13
    pool, offsets = [], []
    at = 0
    for t in types:
        offsets.append(at)
        pool.append(t)
        at += len(t) + 1
    return dict(types=types, ctors=ctors, field_type=field_type, field_cond=field_cond,
                ctor_field=ctor_field, vectors=vectors, pool=pool, offsets=offsets)


def c_ident(t):
    return re.sub(r"[^A-Za-z0-9]", "_", t)


def rows(values, fmt, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt % v for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def render(t):
    head = "// Generated by tools/make_tl_tables.py from tools/testdc/schema/telegram-api.tl;\n" \
           "// do not edit (a test compares it with a fresh generation).\n"
    h = [head, "#pragma once\n", "#include <cstdint>\n",
         "constexpr uint32_t TG_TL_TYPE_COUNT = %d;" % len(t["types"]),
         "constexpr uint32_t TG_TL_CTOR_COUNT = %d;" % len(t["ctors"]),
         "constexpr uint32_t TG_TL_FIELD_COUNT = %d;" % len(t["field_type"]),
         "constexpr uint32_t TG_TL_VECTOR_COUNT = %d;" % len(t["vectors"]),
         "constexpr uint32_t TG_TL_NAME_POOL_SIZE = %d;\n" % sum(len(p) + 1 for p in t["pool"]),
         "// Builtin type references (kind 0)."]
    for i, b in enumerate(BUILTINS):
        name = {"#": "FLAGS"}.get(b, b.upper())
        h.append("constexpr uint16_t TG_TL_BUILTIN_%s = %d;" % (name, i))
    h.append("")
    h.append("// Boxed types, by index (a type reference of kind 1 is 1 << 13 | index).")
    h.append("enum : uint16_t {")
    for i, name in enumerate(t["types"]):
        h.append("    TG_TL_TYPE_%s = %d," % (c_ident(name), i))
    h.append("};\n")
    byname = {x[0]: x for x in t["ctors"]}
    h.append("// Constructor ids and field positions (counting every field, flag words")
    h.append("// and `true` included) of the constructors the typed readers name.")
    h.append("enum : uint32_t {")
    for name in NAMED:
        h.append("    TG_TL_ID_%s = 0x%08x," % (c_ident(name), byname[name][1]))
    h.append("};")
    h.append("enum : uint16_t {")
    for name in NAMED:
        for i, (fname, _) in enumerate(byname[name][2]):
            h.append("    TG_TL_F_%s_%s = %d," % (c_ident(name), fname, i))
    h.append("};\n")
    h.append("extern const uint32_t tg_tl_ctor_id[TG_TL_CTOR_COUNT];")
    h.append("extern const uint16_t tg_tl_ctor_type[TG_TL_CTOR_COUNT];")
    h.append("extern const uint16_t tg_tl_ctor_field[TG_TL_CTOR_COUNT + 1];")
    h.append("extern const uint16_t tg_tl_field_type[TG_TL_FIELD_COUNT];")
    h.append("extern const uint8_t tg_tl_field_cond[TG_TL_FIELD_COUNT];")
    h.append("extern const uint16_t tg_tl_vector_elem[TG_TL_VECTOR_COUNT];")
    h.append("extern const uint16_t tg_tl_type_name[TG_TL_TYPE_COUNT];")
    h.append("extern const char tg_tl_name_pool[TG_TL_NAME_POOL_SIZE];")
    c = [head, '#include "tg_tl_schema.h"\n']
    c.append("const uint32_t tg_tl_ctor_id[TG_TL_CTOR_COUNT] = {")
    c.append(rows([x[1] for x in t["ctors"]], "0x%08x", 6))
    c.append("};\n")
    types = {n: i for i, n in enumerate(t["types"])}
    c.append("const uint16_t tg_tl_ctor_type[TG_TL_CTOR_COUNT] = {")
    c.append(rows([types[x[3]] for x in t["ctors"]], "%d", 12))
    c.append("};\n")
    c.append("const uint16_t tg_tl_ctor_field[TG_TL_CTOR_COUNT + 1] = {")
    c.append(rows(t["ctor_field"], "%d", 12))
    c.append("};\n")
    c.append("const uint16_t tg_tl_field_type[TG_TL_FIELD_COUNT] = {")
    c.append(rows(t["field_type"], "0x%04x", 10))
    c.append("};\n")
    c.append("const uint8_t tg_tl_field_cond[TG_TL_FIELD_COUNT] = {")
    c.append(rows(t["field_cond"], "0x%02x", 14))
    c.append("};\n")
    c.append("const uint16_t tg_tl_vector_elem[TG_TL_VECTOR_COUNT] = {")
    c.append(rows(t["vectors"], "0x%04x", 10))
    c.append("};\n")
    c.append("const uint16_t tg_tl_type_name[TG_TL_TYPE_COUNT] = {")
    c.append(rows(t["offsets"], "%d", 12))
    c.append("};\n")
    c.append("const char tg_tl_name_pool[TG_TL_NAME_POOL_SIZE] =")
    c.extend('    "%s\\0"' % name for name in t["pool"][:-1])
    c.append('    "%s";' % t["pool"][-1])
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def size_of(t):
    n = len(t["ctors"])
    return (n * 4 + n * 2 + (n + 1) * 2 + len(t["field_type"]) * 3 + len(t["vectors"]) * 2 +
            len(t["types"]) * 2 + sum(len(p) + 1 for p in t["pool"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="compare, write nothing")
    ap.add_argument("--size", action="store_true", help="print the tables' size in bytes")
    ap.add_argument("--schema", default=SCHEMA)
    args = ap.parse_args()
    tables = build(parse(args.schema))
    h, cpp = render(tables)
    if args.size:
        print(size_of(tables))
        return 0
    if args.check:
        stale = []
        for path, text in ((OUT_H, h), (OUT_CPP, cpp)):
            try:
                with open(path, encoding="utf-8") as f:
                    if f.read() != text:
                        stale.append(path)
            except OSError:
                stale.append(path)
        for path in stale:
            print("%s differs from a fresh generation (run tools/make_tl_tables.py)" %
                  os.path.relpath(path, ROOT), file=sys.stderr)
        return 1 if stale else 0
    for path, text in ((OUT_H, h), (OUT_CPP, cpp)):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    print("%d types, %d constructors, %d fields, %d bytes of tables" %
          (len(tables["types"]), len(tables["ctors"]), len(tables["field_type"]),
           size_of(tables)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""TL schema loading and (de)serialization for the test data centre.

Objects are plain dicts: {"_": "constructorName", field: value, ...}.
Flag words are computed from the optional fields that are present (not None;
for `true` fields, truthy).  Serialization can target an older API layer: the
legacy schema beside this file carries older forms of a few constructors,
each valid up to a layer, and the writer picks them for clients that declared
such a layer.
"""
import os
import re
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "schema")
CURRENT_LAYER = 214

VECTOR_ID = 0x1cb5c415
BOOL_TRUE = 0x997275b5
BOOL_FALSE = 0xbc799737

_LINE = re.compile(r"^([A-Za-z_][\w.]*)#([0-9a-fA-F]{1,8})\s*(.*?)\s*=\s*([^;]+);")
_PARAM = re.compile(r"^(\w+):(.+)$")
_FLAG = re.compile(r"^(\w+)\.(\d+)\?(.+)$")


class TLError(Exception):
    """Malformed or unknown TL data."""


class Param:
    __slots__ = ("name", "type", "flag_field", "flag_bit", "is_flags")

    def __init__(self, name, type_, flag_field=None, flag_bit=None, is_flags=False):
        self.name = name
        self.type = type_
        self.flag_field = flag_field
        self.flag_bit = flag_bit
        self.is_flags = is_flags


class Combinator:
    __slots__ = ("name", "id", "params", "result", "is_function", "max_layer")

    def __init__(self, name, cid, params, result, is_function, max_layer=None):
        self.name = name
        self.id = cid
        self.params = params
        self.result = result
        self.is_function = is_function
        self.max_layer = max_layer


def crc_of_line(line):
    """The constructor id a definition line implies (CRC32 of its normal form)."""
    line = line.split("//")[0].strip().rstrip(";").strip()
    m = re.match(r"^([\w.]+)#([0-9a-fA-F]+)(.*)$", line)
    rep = m.group(1) + m.group(3)
    rep = re.sub(r" \w+:flags\d*\.\d+\?true", "", rep)
    rep = rep.replace(":bytes ", ":string ").replace("?bytes ", "?string ")
    rep = rep.replace("<", " ").replace(">", "")
    rep = re.sub(r" +", " ", rep).strip()
    return zlib.crc32(rep.encode())


def parse_schema_text(text, max_layer=None):
    """Parses .tl text into Combinators.  `// @until N` lines set the layer up
    to which the following definitions apply (legacy file only)."""
    out = []
    functions = False
    until = max_layer
    for raw in text.splitlines():
        line = raw.strip()
        m_until = re.match(r"^//\s*@until\s+(\d+)", line)
        if m_until:
            until = int(m_until.group(1))
            continue
        if not line or line.startswith("//"):
            continue
        if line.startswith("---"):
            functions = "functions" in line
            continue
        m = _LINE.match(line)
        if not m:
            continue
        name, cid, body, result = m.group(1), int(m.group(2), 16), m.group(3), m.group(4).strip()
        if name in ("vector",):
            continue
        params = []
        ok = True
        for tok in body.split():
            if tok.startswith("{"):
                continue
            pm = _PARAM.match(tok)
            if not pm:
                ok = False
                break
            pname, ptype = pm.group(1), pm.group(2)
            if ptype == "#":
                params.append(Param(pname, "#", is_flags=True))
                continue
            fm = _FLAG.match(ptype)
            if fm:
                params.append(Param(pname, fm.group(3), fm.group(1), int(fm.group(2))))
            else:
                params.append(Param(pname, ptype))
        if ok:
            out.append(Combinator(name, cid, params, result, functions, until))
    return out


class Schema:
    def __init__(self):
        self.by_id = {}
        self.types = {}        # name -> current constructor
        self.functions = {}    # name -> current function
        self.legacy = {}       # name -> [Combinator] sorted by max_layer

    def add(self, combs, legacy=False):
        for c in combs:
            self.by_id.setdefault(c.id, c)
            if legacy:
                self.legacy.setdefault(c.name, []).append(c)
                self.legacy[c.name].sort(key=lambda x: x.max_layer)
            elif c.is_function:
                self.functions[c.name] = c
            else:
                self.types[c.name] = c

    def pick(self, name, layer):
        if layer is not None and layer < CURRENT_LAYER and name in self.legacy:
            for c in self.legacy[name]:
                if layer <= c.max_layer:
                    return c
        c = self.types.get(name) or self.functions.get(name)
        if c is None:
            raise TLError("unknown constructor %s" % name)
        return c


_SCHEMA = None


def schema():
    global _SCHEMA
    if _SCHEMA is None:
        s = Schema()
        for fname in ("telegram-mtproto.tl", "telegram-api.tl"):
            with open(os.path.join(SCHEMA_DIR, fname), encoding="utf-8") as f:
                combs = parse_schema_text(f.read())
            if fname == "telegram-mtproto.tl":
                # the key exchange's "string" fields carry binary numbers
                for c in combs:
                    if c.name != "rpc_error":
                        for p in c.params:
                            if p.type == "string":
                                p.type = "bytes"
            s.add(combs)
        with open(os.path.join(SCHEMA_DIR, "legacy.tl"), encoding="utf-8") as f:
            s.add(parse_schema_text(f.read(), max_layer=0), legacy=True)
        _SCHEMA = s
    return _SCHEMA


# ---------------------------------------------------------------- writing

def pack_bytes(data):
    n = len(data)
    if n < 254:
        head = bytes([n])
        total = 1 + n
    else:
        head = bytes([254]) + n.to_bytes(3, "little")
        total = 4 + n
    return head + data + b"\0" * ((-total) % 4)


def _is_bare(t):
    return t.startswith("%") or t.split(".")[-1][:1].islower()


def _inner(t):
    m = re.match(r"^[Vv]ector<(.+)>$", t)
    return m.group(1) if m else None


class Writer:
    def __init__(self, layer=CURRENT_LAYER):
        self.buf = bytearray()
        self.layer = layer
        self.s = schema()

    def int(self, v):
        self.buf += struct.pack("<I", v & 0xFFFFFFFF)

    def long(self, v):
        self.buf += struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)

    def raw(self, b):
        self.buf += b

    def bytes(self):
        return bytes(self.buf)

    def value(self, t, v):
        if t == "int":
            self.int(int(v))
        elif t == "long":
            self.long(int(v))
        elif t == "double":
            self.buf += struct.pack("<d", float(v))
        elif t == "int128":
            assert len(v) == 16
            self.raw(v)
        elif t == "int256":
            assert len(v) == 32
            self.raw(v)
        elif t in ("string", "bytes"):
            if isinstance(v, str):
                v = v.encode("utf-8")
            self.raw(pack_bytes(bytes(v)))
        elif t == "Bool":
            self.int(BOOL_TRUE if v else BOOL_FALSE)
        elif t == "true":
            pass
        elif _inner(t) is not None:
            inner = _inner(t)
            if t[0] == "V":
                self.int(VECTOR_ID)
            self.int(len(v))
            for e in v:
                self.value(inner, e)
        elif t.startswith("%"):
            self.obj(v, bare=True)
        elif _is_bare(t):
            # a bare constructor name used as a type, e.g. future_salt
            self.obj(v, bare=True)
        else:
            if isinstance(v, (bytes, bytearray)):
                self.raw(v)   # an already serialized boxed object
            else:
                self.obj(v)

    def obj(self, d, bare=False):
        c = self.s.pick(d["_"], self.layer)
        if not bare:
            self.int(c.id)
        flags = {}
        for p in c.params:
            if p.flag_field is not None:
                v = d.get(p.name)
                present = bool(v) if p.type == "true" else v is not None
                if present:
                    flags[p.flag_field] = flags.get(p.flag_field, 0) | (1 << p.flag_bit)
        for p in c.params:
            if p.is_flags:
                self.int(flags.get(p.name, 0) | int(d.get(p.name, 0) or 0))
                continue
            v = d.get(p.name)
            if p.flag_field is not None:
                if p.type == "true" or v is None:
                    continue
            elif v is None:
                v = _default(p.type)
            self.value(p.type, v)
        return self


def _default(t):
    if t in ("int", "long", "double"):
        return 0
    if t in ("string", "bytes"):
        return b""
    if t == "Bool":
        return False
    if _inner(t) is not None:
        return []
    raise TLError("missing required field of type %s" % t)


def serialize(d, layer=CURRENT_LAYER):
    w = Writer(layer)
    w.obj(d)
    return w.bytes()


# ---------------------------------------------------------------- reading

class Reader:
    def __init__(self, data, pos=0):
        self.data = bytes(data)
        self.pos = pos
        self.s = schema()

    def need(self, n):
        if self.pos + n > len(self.data):
            raise TLError("truncated at %d (+%d of %d)" % (self.pos, n, len(self.data)))

    def int(self):
        self.need(4)
        v = struct.unpack_from("<I", self.data, self.pos)[0]
        self.pos += 4
        return v

    def sint(self):
        v = self.int()
        return v - (1 << 32) if v & 0x80000000 else v

    def long(self):
        self.need(8)
        v = struct.unpack_from("<Q", self.data, self.pos)[0]
        self.pos += 8
        return v

    def raw(self, n):
        self.need(n)
        v = self.data[self.pos:self.pos + n]
        self.pos += n
        return v

    def tlbytes(self):
        self.need(1)
        n = self.data[self.pos]
        if n == 254:
            self.need(4)
            n = int.from_bytes(self.data[self.pos + 1:self.pos + 4], "little")
            head = 4
        elif n == 255:
            raise TLError("bad string length marker")
        else:
            head = 1
        self.pos += head
        v = self.raw(n)
        pad = (-(head + n)) % 4
        self.raw(pad)
        return v

    def value(self, t):
        if t == "int":
            return self.sint()
        if t == "long":
            v = self.long()
            return v - (1 << 64) if v >> 63 else v
        if t == "double":
            return struct.unpack("<d", self.raw(8))[0]
        if t == "int128":
            return self.raw(16)
        if t == "int256":
            return self.raw(32)
        if t == "bytes":
            return self.tlbytes()
        if t == "string":
            return self.tlbytes().decode("utf-8", "replace")
        if t == "Bool":
            v = self.int()
            if v == BOOL_TRUE:
                return True
            if v == BOOL_FALSE:
                return False
            raise TLError("bad Bool 0x%08x" % v)
        if t == "true":
            return True
        inner = _inner(t)
        if inner is not None:
            if t[0] == "V":
                vid = self.int()
                if vid != VECTOR_ID:
                    raise TLError("expected vector, got 0x%08x" % vid)
            n = self.int()
            if n > len(self.data):
                raise TLError("vector count too large")
            return [self.value(inner) for _ in range(n)]
        if _is_bare(t):
            name = t.lstrip("%")
            c = self.s.types.get(name)
            if c is None:
                raise TLError("unknown bare type %s" % t)
            return self.fields(c)
        return self.obj()

    def fields(self, c):
        d = {"_": c.name}
        flags = {}
        for p in c.params:
            if p.is_flags:
                flags[p.name] = self.int()
                d[p.name] = flags[p.name]
                continue
            if p.flag_field is not None:
                if not (flags.get(p.flag_field, 0) >> p.flag_bit) & 1:
                    if p.type == "true":
                        d[p.name] = False
                    continue
            d[p.name] = self.value(p.type)
        return d

    def obj(self):
        start = self.pos
        cid = self.int()
        c = self.s.by_id.get(cid)
        if c is None:
            raise TLError("unknown constructor 0x%08x at %d" % (cid, start))
        d = self.fields(c)
        d["_cid"] = cid
        return d


def parse(data):
    r = Reader(data)
    v = r.obj()
    return v, r.pos


def constructor_name(cid):
    c = schema().by_id.get(cid)
    return c.name if c else None


def jsonable(v, limit=256):
    """A JSON-friendly copy of a parsed object (bytes as hex, cut at `limit`)."""
    if isinstance(v, dict):
        return {k: jsonable(x, limit) for k, x in v.items()}
    if isinstance(v, list):
        return [jsonable(x, limit) for x in v]
    if isinstance(v, (bytes, bytearray)):
        h = bytes(v[:limit]).hex()
        return h + ("..." if len(v) > limit else "")
    return v

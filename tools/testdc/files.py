"""Files of the test data centre: uploads in parts (upload.saveFilePart,
upload.saveBigFilePart), sending them (messages.sendMedia), looking messages
up (messages.getMessages, channels.getMessages), downloads (upload.getFile)
with the service's size and offset rules, and the authorization transfer to
another data centre (auth.exportAuthorization, auth.importAuthorization).

Stored files are either uploaded bytes or, for the documents and photos of a
scenario, a keystream that can be read at any offset without holding the
file (so a scenario may carry a file of hundreds of megabytes):

    {"peer": "bob", "text": "caption", "media": {"type": "document",
     "file_name": "report.pdf", "mime": "application/pdf", "size": 3000000,
     "dc": 4}}
    {"peer": "bob", "media": {"type": "photo", "w": 1280, "h": 960,
     "size": 150000}}

Settings "getfile_drop_after" and "getfile_stall_after" (N) close the
connection, or stop answering on it, after N chunks of upload.getFile;
"getfile_delay" (seconds) answers every chunk that much later.

Every file a sendMedia reassembles is logged as {"kind": "file", "sha256",
"name", "mime", "caption", "size", "media", "parts", "big", "part_size"}."""
import hashlib
import secrets
import struct
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import api
from api import method
from world import RpcError, _hash64

PART_MAX = 524288                 # the largest upload part
SMALL_FILE_MAX = 10 * 1048576     # above this, saveBigFilePart
PARTS_MAX = 4000                  # 2000 MiB in 512 KiB parts
WINDOW = 1048576                  # a download request never crosses a 1 MiB boundary
CAPTION_MAX = 1024


class StoredFile:
    def __init__(self, fid, kind, name, mime, dc, size=None, data=None, w=0, h=0,
                 caption="", msg_id=0):
        self.id = fid
        self.access_hash = _hash64("file-ah", fid)
        self.file_reference = _hash64("file-ref", fid).to_bytes(8, "little")
        self.kind = kind            # "document" or "photo"
        self.name = name
        self.mime = mime
        self.dc = dc
        self.data = data
        self.size = len(data) if data is not None else int(size)
        self.w, self.h = w, h
        self.caption = caption
        self.msg_id = msg_id
        self._key = hashlib.sha256(b"kettlewire-testdc-file|%d" % fid).digest()

    def read(self, offset, n):
        n = max(0, min(n, self.size - offset))
        if n == 0:
            return b""
        if self.data is not None:
            return self.data[offset:offset + n]
        skip = offset % 16
        counter = (offset // 16).to_bytes(16, "big")
        enc = Cipher(algorithms.AES(self._key), modes.CTR(counter)).encryptor()
        return enc.update(bytes(skip + n))[skip:]

    def sha256(self):
        h = hashlib.sha256()
        for off in range(0, self.size, 4 * WINDOW):
            h.update(self.read(off, 4 * WINDOW))
        return h.hexdigest()

    def describe(self):
        return {"id": self.id, "kind": self.kind, "name": self.name, "mime": self.mime,
                "size": self.size, "dc": self.dc, "w": self.w, "h": self.h,
                "caption": self.caption, "msg_id": self.msg_id, "sha256": self.sha256()}


def _store(world):
    return world.__dict__.setdefault("stored_files", {})


def _uploads(world):
    return world.__dict__.setdefault("uploads", {})


def is_stored_media(media):
    """Media of a scenario or an upload that has real bytes behind it."""
    return isinstance(media, dict) and ("size" in media or "file_id" in media)


def _register(world, media, msg):
    """The stored file of a message's media, registered on first sight."""
    store = _store(world)
    fid = media.get("file_id")
    if fid is not None and fid in store:
        return store[fid]
    kind = media.get("type", "document")
    fid = _hash64("stored", kind, msg["id"], msg["date"], media.get("file_name", ""),
                  media.get("size", 0))
    media["file_id"] = fid
    if fid not in store:
        if kind == "photo":
            f = StoredFile(fid, "photo", media.get("file_name", "photo.jpg"), "image/jpeg",
                           int(media.get("dc", 2)), size=media["size"],
                           w=int(media.get("w", 1280)), h=int(media.get("h", 960)))
        else:
            f = StoredFile(fid, "document", media.get("file_name", "file.bin"),
                           media.get("mime", "application/octet-stream"),
                           int(media.get("dc", 2)), size=media["size"])
        f.caption = msg.get("text", "")
        f.msg_id = msg["id"]
        store[fid] = f
    return store[fid]


def media_obj(world, media, msg):
    f = _register(world, media, msg)
    date = msg["date"]
    if f.kind == "photo":
        from world import stripped_thumb, colour_of
        small = max(1, f.size // 16)
        return {"_": "messageMediaPhoto", "photo": {
            "_": "photo", "id": f.id, "access_hash": f.access_hash,
            "file_reference": f.file_reference, "date": date, "dc_id": f.dc,
            "sizes": [{"_": "photoStrippedSize", "type": "i",
                       "bytes": stripped_thumb(colour_of(f.id), 30, 40)},
                      {"_": "photoSize", "type": "m", "w": 320, "h": 240, "size": small},
                      {"_": "photoSizeProgressive", "type": "y", "w": f.w, "h": f.h,
                       "sizes": [small, f.size // 2, f.size]}]}}
    return {"_": "messageMediaDocument", "document": {
        "_": "document", "id": f.id, "access_hash": f.access_hash,
        "file_reference": f.file_reference, "date": date, "mime_type": f.mime,
        "size": f.size, "dc_id": f.dc,
        "attributes": [{"_": "documentAttributeFilename", "file_name": f.name}]}}


def describe_all(world):
    """Every stored file (scenario files registered on the way)."""
    boxes = list(world.boxes.values()) + list(world.channel_boxes.values())
    for box in boxes:
        for m in box["msgs"].values():
            if is_stored_media(m.get("media")):
                _register(world, m["media"], m)
    return [f.describe() for f in _store(world).values()]


# ---------------------------------------------------------------- uploads

def _part_args(a):
    part, data = int(a.get("file_part", -1)), a.get("bytes", b"")
    if part < 0 or part >= PARTS_MAX:
        raise RpcError(400, "FILE_PART_INVALID")
    if not data:
        raise RpcError(400, "FILE_PART_EMPTY")
    if len(data) > PART_MAX:
        raise RpcError(400, "FILE_PART_TOO_BIG")
    return part, data


@method("upload.saveFilePart")
def upload_save_file_part(ctx, a):
    part, data = _part_args(a)
    up = _uploads(ctx.world).setdefault((ctx.viewer, int(a["file_id"])),
                                        {"parts": {}, "total": None, "big": False})
    if up["big"]:
        raise RpcError(400, "FILE_PARTS_INVALID")
    up["parts"][part] = bytes(data)
    return True


@method("upload.saveBigFilePart")
def upload_save_big_file_part(ctx, a):
    part, data = _part_args(a)
    total = int(a.get("file_total_parts", 0))
    if total < 1 or total > PARTS_MAX or part >= total:
        raise RpcError(400, "FILE_PARTS_INVALID")
    up = _uploads(ctx.world).setdefault((ctx.viewer, int(a["file_id"])),
                                        {"parts": {}, "total": total, "big": True})
    if not up["big"] or up["total"] != total:
        raise RpcError(400, "FILE_PARTS_INVALID")
    up["parts"][part] = bytes(data)
    return True


def _reassemble(ctx, input_file):
    """The bytes of an uploaded InputFile under the service's part rules."""
    t = input_file.get("_")
    big = t == "inputFileBig"
    if t not in ("inputFile", "inputFileBig"):
        raise RpcError(400, "FILE_ID_INVALID")
    key = (ctx.viewer, int(input_file["id"]))
    up = _uploads(ctx.world).get(key)
    n = int(input_file.get("parts", 0))
    if up is None or up["big"] != big or n < 1 or (big and up["total"] != n):
        raise RpcError(400, "FILE_PARTS_INVALID")
    for i in range(n):
        if i not in up["parts"]:
            raise RpcError(400, "FILE_PART_%d_MISSING" % i)
    if len(up["parts"]) != n:
        raise RpcError(400, "FILE_PARTS_INVALID")
    sizes = [len(up["parts"][i]) for i in range(n)]
    size = sizes[0]
    if n > 1 and (size % 1024 or PART_MAX % size or any(s != size for s in sizes[:-1])
                  or sizes[-1] > size):
        raise RpcError(400, "FILE_PART_SIZE_INVALID")
    data = b"".join(up["parts"][i] for i in range(n))
    if not big and len(data) > SMALL_FILE_MAX:
        raise RpcError(400, "FILE_PARTS_INVALID")
    md5 = input_file.get("md5_checksum", "")
    if md5 and hashlib.md5(data).hexdigest() != md5.lower():
        raise RpcError(400, "MD5_CHECKSUM_INVALID")
    del _uploads(ctx.world)[key]
    return data, n, big, size


def _image_size(data):
    """Width and height of a PNG or a baseline/progressive JPEG, else 0, 0."""
    if data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) >= 24:
        return struct.unpack(">II", data[16:24])
    i = 2
    while data[:2] == b"\xff\xd8" and i + 9 < len(data):
        if data[i] != 0xFF:
            break
        marker, seg = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + seg
    return 0, 0


@method("messages.sendMedia")
def messages_send_media(ctx, a):
    w, v = ctx.world, ctx.viewer
    kind, pid = w.input_peer(a["peer"], v)
    media = a.get("media", {})
    caption = a.get("message", "")
    if len(caption) > CAPTION_MAX:
        raise RpcError(400, "MEDIA_CAPTION_TOO_LONG")
    t = media.get("_")
    if t not in ("inputMediaUploadedDocument", "inputMediaUploadedPhoto"):
        raise RpcError(400, "MEDIA_INVALID")
    if kind == "channel":
        c = w.chats[pid]
        if c["kind"] == "channel" and (not c["members"] or c["members"][0] != v):
            raise RpcError(403, "CHAT_WRITE_FORBIDDEN")
    seen = w.__dict__.setdefault("random_ids", {})
    rid = a.get("random_id")
    if (v, rid) in seen:
        raise RpcError(400, "RANDOM_ID_DUPLICATE")
    data, parts, big, part_size = _reassemble(ctx, media["file"])
    name = media["file"].get("name", "")
    fid = secrets.randbits(62)
    if t == "inputMediaUploadedPhoto":
        iw, ih = _image_size(data)
        if not iw or not ih:
            raise RpcError(400, "PHOTO_INVALID_DIMENSIONS")
        f = StoredFile(fid, "photo", name, "image/jpeg", ctx.dc_num, data=data, w=iw, h=ih)
    else:
        for attr in media.get("attributes", []):
            if attr.get("_") == "documentAttributeFilename":
                name = attr.get("file_name", name)
        f = StoredFile(fid, "document", name, media.get("mime_type", ""), ctx.dc_num,
                       data=data)
    f.caption = caption
    _store(w)[fid] = f
    m = w.store_message(v, kind, pid, v, caption, extra={"media": {"type": f.kind,
                                                                   "file_id": fid}})
    f.msg_id = m["id"]
    seen[(v, rid)] = m["id"]
    ctx.conn.server.log_request({
        "kind": "file", "sha256": hashlib.sha256(data).hexdigest(), "name": name,
        "mime": f.mime, "caption": caption, "size": len(data), "media": f.kind,
        "parts": parts, "big": big, "part_size": part_size, "w": f.w, "h": f.h,
        "msg_id": m["id"]})
    upd = w.new_message_updates(v, m, "updates")
    upd["updates"].insert(0, {"_": "updateMessageID", "id": m["id"], "random_id": rid})
    return upd


# ---------------------------------------------------------------- lookups

def _looked_up(w, v, box, ids, kind=None, pid=None):
    msgs, empty = [], []
    for im in ids:
        if im.get("_") != "inputMessageID":
            raise RpcError(400, "MESSAGE_IDS_EMPTY")
        m = box["msgs"].get(int(im["id"]))
        if m is None or m.get("deleted") or (kind is not None and m["peer"] != (kind, pid)):
            empty.append({"_": "messageEmpty", "id": int(im["id"])})
        else:
            msgs.append(m)
    chats, users = w.peers_for(v, msgs)
    return [w.message_obj(m, v) for m in msgs] + empty, chats, users


@method("messages.getMessages")
def messages_get_messages(ctx, a):
    w, v = ctx.world, ctx.viewer
    ids = a.get("id", [])
    if not ids:
        raise RpcError(400, "MESSAGE_IDS_EMPTY")
    msgs, chats, users = _looked_up(w, v, w._box(v), ids)
    return {"_": "messages.messages", "messages": msgs, "chats": chats, "users": users}


@method("channels.getMessages")
def channels_get_messages(ctx, a):
    w, v = ctx.world, ctx.viewer
    kind, pid = w.input_peer(a["channel"], v)
    ids = a.get("id", [])
    if not ids:
        raise RpcError(400, "MESSAGE_IDS_EMPTY")
    box = w.channel_boxes[pid]
    msgs, chats, users = _looked_up(w, v, box, ids, kind, pid)
    return {"_": "messages.channelMessages", "pts": box["pts"], "count": len(box["msgs"]),
            "messages": msgs, "topics": [], "chats": chats, "users": users}


# ---------------------------------------------------------------- downloads

def _check_window(offset, limit, precise):
    if offset < 0:
        raise RpcError(400, "OFFSET_INVALID")
    if precise:
        if limit <= 0 or limit % 1024 or limit > WINDOW:
            raise RpcError(400, "LIMIT_INVALID")
        if offset % 1024:
            raise RpcError(400, "OFFSET_INVALID")
    else:
        if limit <= 0 or limit % 4096 or WINDOW % limit:
            raise RpcError(400, "LIMIT_INVALID")
        if offset % 4096:
            raise RpcError(400, "OFFSET_INVALID")
    if offset // WINDOW != (offset + limit - 1) // WINDOW:
        raise RpcError(400, "LIMIT_INVALID")


# The handler of profile photos and of the photos the scenarios' messages
# carry; this one serves the files kept in the store.
_avatar_get_file = api.HANDLERS["upload.getFile"][0]


@method("upload.getFile")
def upload_get_file(ctx, a):
    loc = a.get("location", {})
    t = loc.get("_")
    if t == "inputPeerPhotoFileLocation":
        return _avatar_get_file(ctx, a)
    if t == "inputPhotoFileLocation" and \
            _store(ctx.world).get(int(loc.get("id", 0))) is None:
        return _avatar_get_file(ctx, a)  # a photo of the scenario's messages
    offset, limit = int(a.get("offset", 0)), int(a.get("limit", 0))
    _check_window(offset, limit, bool(a.get("precise")))
    if t not in ("inputDocumentFileLocation", "inputPhotoFileLocation"):
        raise RpcError(400, "LOCATION_INVALID")
    f = _store(ctx.world).get(int(loc.get("id", 0)))
    if f is None or f.access_hash != loc.get("access_hash") or \
            (t == "inputPhotoFileLocation") != (f.kind == "photo"):
        raise RpcError(400, "FILE_ID_INVALID")
    if bytes(loc.get("file_reference", b"")) != f.file_reference:
        raise RpcError(400, "FILE_REFERENCE_EXPIRED")
    if t == "inputPhotoFileLocation" and loc.get("thumb_size") != "y":
        raise RpcError(400, "LOCATION_INVALID")
    if f.dc != ctx.dc_num:
        raise RpcError(303, "FILE_MIGRATE_%d" % f.dc)
    # A connection dropped, or gone silent, after N chunks.
    settings = ctx.conn.server.settings
    n = settings["getfile_calls"] = settings.get("getfile_calls", 0) + 1
    drop_after, stall_after = settings.get("getfile_drop_after"), settings.get("getfile_stall_after")
    if drop_after is not None and n > int(drop_after):
        ctx.conn.close()
    if settings.get("getfile_delay"):
        time.sleep(float(settings["getfile_delay"]))  # a slow link (the whole server waits)
    if stall_after is not None and n > int(stall_after):
        ctx.conn.stalled = True
        ctx.conn.server.log_request({"kind": "getfile-stalled", "call": n})
    return {"_": "upload.file", "type": {"_": "storage.filePartial"},
            "mtime": ctx.world.start, "bytes": f.read(offset, limit)}


# ---------------------------------------------------------------- other data centres

@method("auth.exportAuthorization")
def auth_export_authorization(ctx, a):
    dc_id = int(a.get("dc_id", 0))
    if dc_id == ctx.dc_num or dc_id not in [d % 10000 for d in ctx.conn.server.dc_ports]:
        raise RpcError(400, "DC_ID_INVALID")
    exported = ctx.world.__dict__.setdefault("exported_auths", {})
    eid, token = secrets.randbits(63), secrets.token_bytes(128)
    exported[eid] = (ctx.viewer, dc_id, token)
    return {"_": "auth.exportedAuthorization", "id": eid, "bytes": token}


@method("auth.importAuthorization", auth=False)
def auth_import_authorization(ctx, a):
    exported = ctx.world.__dict__.setdefault("exported_auths", {})
    e = exported.pop(int(a.get("id", 0)), None)
    if e is None or e[1] != ctx.dc_num or bytes(a.get("bytes", b"")) != e[2]:
        raise RpcError(400, "AUTH_BYTES_INVALID")
    ctx.key.user_id = e[0]
    ctx.conn.server.log_request({"kind": "auth-import", "dc": ctx.dc_num, "user_id": e[0]})
    return api._authorization(ctx, e[0])

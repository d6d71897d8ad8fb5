"""The simulated Telegram world: accounts, users, chats, channels, message
boxes and update state, built from a scenario, plus the API methods."""
import hashlib
import json
import os
import secrets
import time

import dccrypto


# The published JPEG header that stripped thumbnails are expanded with
# (byte 164 takes the height, byte 166 the width).
STRIPPED_HEADER = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300281c1e231e19282321232d2b28303c64413c37373c7b58"
    "5d4964918099968f808c8aa0b4e6c3a0aadaad8a8cc8ffcbdaeef5ffffff9bc1fffffffaffe6fdfff8ffdb0043012b2d"
    "2d3c353c76414176f8a58ca5f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8"
    "f8f8f8f8f8f8f8f8f8f8f8f8f8f8ffc00011080000000003012200021101031101ffc4001f0000010501010101010100"
    "000000000000000102030405060708090a0bffc400b5100002010303020403050504040000017d010203000411051221"
    "31410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a"
    "434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a9293949596979899"
    "9aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1"
    "f2f3f4f5f6f7f8f9faffc4001f0100030101010101010101010000000000000102030405060708090a0bffc400b51100"
    "020102040403040705040400010277000102031104052131061241510761711322328108144291a1b1c109233352f015"
    "6272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455565758595a63646566676869"
    "6a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4"
    "c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda000c03010002110311003f00")


SENT_CODE_TYPES = {
    "app": lambda n: {"_": "auth.sentCodeTypeApp", "length": n},
    "sms": lambda n: {"_": "auth.sentCodeTypeSms", "length": n},
    "call": lambda n: {"_": "auth.sentCodeTypeCall", "length": n},
    "flash_call": lambda n: {"_": "auth.sentCodeTypeFlashCall", "pattern": "+1555*"},
    "missed_call": lambda n: {"_": "auth.sentCodeTypeMissedCall", "prefix": "+1555", "length": n},
    "email": lambda n: {"_": "auth.sentCodeTypeEmailCode", "email_pattern": "a***@example.org",
                        "length": n},
    "fragment_sms": lambda n: {"_": "auth.sentCodeTypeFragmentSms", "url": "https://fragment.com",
                               "length": n},
}

ENTITY_TYPES = {
    "bold": "messageEntityBold", "italic": "messageEntityItalic", "code": "messageEntityCode",
    "pre": "messageEntityPre", "strike": "messageEntityStrike", "underline": "messageEntityUnderline",
    "url": "messageEntityUrl", "text_url": "messageEntityTextUrl", "mention": "messageEntityMention",
    "hashtag": "messageEntityHashtag", "spoiler": "messageEntitySpoiler",
    "blockquote": "messageEntityBlockquote", "custom_emoji": "messageEntityCustomEmoji",
    "email": "messageEntityEmail", "bot_command": "messageEntityBotCommand",
}


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__("%d %s" % (code, message))
        self.code = code
        self.message = message


def _hash64(*parts):
    h = hashlib.sha256(b"|".join(str(p).encode() for p in parts)).digest()
    return int.from_bytes(h[:8], "little") & 0x7FFFFFFFFFFFFFFF


def peer_obj(kind, pid):
    return {"_": {"user": "peerUser", "chat": "peerChat", "channel": "peerChannel"}[kind],
            ("user_id" if kind == "user" else "chat_id" if kind == "chat" else "channel_id"): pid}


class Account:
    def __init__(self, d, user_id):
        self.phone = "".join(ch for ch in str(d["phone"]) if ch.isdigit())
        self.dc = int(d.get("dc", 2))
        self.code = str(d.get("code", "12345"))
        self.password = d.get("password")
        self.hint = d.get("hint", "")
        self.user_id = user_id
        self.sent_code_type = d.get("sent_code_type", "app")
        self.code_expired = bool(d.get("code_expired", False))
        self.signup_required = bool(d.get("signup_required", False))
        self.iterations = int(d.get("srp_iterations", 100000))
        self._verifier = None

    def verifier(self):
        if self.password and self._verifier is None:
            self._verifier = dccrypto.SrpVerifier(self.password, iterations=self.iterations)
        return self._verifier


class World:
    def __init__(self, scenario, log=None):
        self.sc = scenario
        self.log = log or (lambda *a: None)
        st = scenario.get("settings", {})
        self.settings = st
        self.start = int(time.time())
        self.users = {}
        self.chats = {}
        self.keys = {}          # scenario key -> (kind, id)
        self.accounts = []
        self.code_hashes = {}   # phone_code_hash -> (phone, issued)
        self.boxes = {}         # owner user id -> {"next": int, "msgs": {id: msg}}
        self.channel_boxes = {}  # channel id -> same
        self.pts = {}           # owner user id -> pts
        self.events = {}        # owner user id -> [(pts, pts_count, update-builder)]
        self.read_outbox = {}   # (owner, kind, id) -> max_id
        self.read_inbox = {}
        self.photos = {}        # photo_id -> jpeg bytes
        self.listeners = []     # callables(user_id, updates_obj) for live pushes
        self._load()

    # ------------------------------------------------------------ scenario
    def _load(self):
        sc = self.sc
        next_id = [1000001]

        def new_id():
            next_id[0] += 1
            return next_id[0]

        for u in sc.get("users", []):
            uid = int(u.get("id") or new_id())
            rec = dict(u)
            rec["id"] = uid
            # raw bytes (hex), for names that are not well-formed UTF-8
            for k in ("first_name", "last_name"):
                if k + "_hex" in u:
                    rec[k] = bytes.fromhex(u[k + "_hex"])
            rec.setdefault("access_hash", _hash64("user", uid))
            self.users[uid] = rec
            self.keys[u.get("key", str(uid))] = ("user", uid)
        for a in sc.get("accounts", []):
            ukey = a.get("user")
            if ukey is None:
                uid = new_id()
                self.users[uid] = {"id": uid, "first_name": a.get("first_name", "User"),
                                   "access_hash": _hash64("user", uid)}
                self.keys[str(uid)] = ("user", uid)
            else:
                uid = self.keys[ukey][1]
            self.users[uid].setdefault("phone", "".join(c for c in str(a["phone"]) if c.isdigit()))
            self.accounts.append(Account(a, uid))
        for c in sc.get("chats", []):
            kind = c.get("kind", "group")
            cid = int(c.get("id") or new_id())
            rec = dict(c)
            rec["id"] = cid
            rec["kind"] = kind
            rec["members"] = [self.keys[m][1] for m in c.get("members", [])]
            rec.setdefault("date", self.start - 86400 * 30)
            if kind != "group":
                rec.setdefault("access_hash", _hash64("channel", cid))
                self.channel_boxes[cid] = {"next": 1, "msgs": {}, "pts": 1}
            self.chats[cid] = rec
            self.keys[c.get("key", str(cid))] = ("chat" if kind == "group" else "channel", cid)
        for a in self.accounts:
            self._box(a.user_id)
        owner0 = self.accounts[0].user_id if self.accounts else None
        for m in sc.get("messages", []):
            owner = self.keys[m["owner"]][1] if "owner" in m else owner0
            kind, pid = self.keys[m["peer"]]
            sender = self.keys[m["from"]][1] if "from" in m else owner
            date = int(m.get("date", self.start - int(m.get("ago", 60))))
            # "text_hex": raw bytes, for a text that is not well-formed UTF-8
            text = bytes.fromhex(m["text_hex"]) if "text_hex" in m else m.get("text", "")
            self.store_message(owner, kind, pid, sender, text, date=date,
                               extra=self._message_extra(m), count_event=False)
        for key, mx in sc.get("read_outbox", {}).items():
            kind, pid = self.keys[key]
            self.read_outbox[(owner0, kind, pid)] = int(mx)

    def _message_extra(self, m):
        extra = {}
        for k in ("entities", "media", "reactions", "reply_to", "quote", "fwd_from", "views",
                  "edit_date", "post_author"):
            if k in m:
                extra[k] = m[k]
        return extra

    def _box(self, owner):
        if owner not in self.boxes:
            self.boxes[owner] = {"next": 1, "msgs": {}}
            self.pts[owner] = 1
            self.events[owner] = []
        return self.boxes[owner]

    def account_by_phone(self, phone):
        phone = "".join(c for c in str(phone) if c.isdigit())
        for a in self.accounts:
            if a.phone == phone:
                return a
        return None

    def account_by_user(self, uid):
        for a in self.accounts:
            if a.user_id == uid:
                return a
        return None

    def resolve_key(self, key):
        if isinstance(key, int):
            if key in self.users:
                return ("user", key)
            if key in self.chats:
                return ("chat" if self.chats[key]["kind"] == "group" else "channel", key)
        return self.keys[str(key)]

    # ------------------------------------------------------------ objects
    def stripped(self, given, owner_id):
        if given in (None, False):
            return None
        if isinstance(given, str) and given != "auto":
            return bytes.fromhex(given)
        return stripped_thumb(colour_of(owner_id))

    def photo_id_of(self, rec):
        ph = rec.get("photo")
        if not ph:
            return None
        return int(ph.get("id", _hash64("photo", rec["id"])) if isinstance(ph, dict) else
                   _hash64("photo", rec["id"]))

    def user_obj(self, uid, viewer):
        u = self.users[uid]
        d = {"_": "user", "id": uid, "access_hash": u["access_hash"],
             "first_name": u.get("first_name"), "last_name": u.get("last_name"),
             "username": u.get("username"), "self": uid == viewer,
             "bot": bool(u.get("bot")), "contact": bool(u.get("contact", uid != viewer)),
             "premium": bool(u.get("premium")), "lang_code": u.get("lang_code")}
        if u.get("bot"):
            d["bot_info_version"] = 1
            d["bot_inline_placeholder"] = u.get("bot_inline_placeholder")
        if uid == viewer or u.get("phone_visible"):
            d["phone"] = u.get("phone")
        if u.get("photo"):
            ph = u["photo"] if isinstance(u["photo"], dict) else {}
            d["photo"] = {"_": "userProfilePhoto", "photo_id": self.photo_id_of(u),
                          "stripped_thumb": self.stripped(ph.get("stripped", "auto"), uid),
                          "dc_id": int(ph.get("dc", self.home_dc(uid)))}
        status = u.get("status", "recently")
        if status:
            d["status"] = self.status_obj(status)
        if u.get("emoji_status"):
            d["emoji_status"] = {"_": "emojiStatus", "document_id": int(u["emoji_status"])}
        if u.get("color") is not None:
            d["color"] = {"_": "peerColor", "color": int(u["color"]),
                          "background_emoji_id": u.get("background_emoji_id")}
        if u.get("usernames"):
            d["usernames"] = [{"_": "username", "active": True, "username": n}
                              for n in u["usernames"]]
        if u.get("restricted"):
            d["restricted"] = True
            d["restriction_reason"] = [{"_": "restrictionReason", "platform": "ios",
                                        "reason": "porn", "text": "restricted"}]
        return d

    def status_obj(self, status):
        now = int(time.time())
        if status == "online":
            return {"_": "userStatusOnline", "expires": now + 300}
        if status == "offline":
            return {"_": "userStatusOffline", "was_online": now - 3600}
        if status == "last_week":
            return {"_": "userStatusLastWeek"}
        if status == "last_month":
            return {"_": "userStatusLastMonth"}
        if status == "empty":
            return {"_": "userStatusEmpty"}
        return {"_": "userStatusRecently"}

    def home_dc(self, uid):
        a = self.account_by_user(uid)
        return a.dc if a else 2

    def chat_obj(self, cid, viewer):
        c = self.chats[cid]
        photo = {"_": "chatPhotoEmpty"}
        if c.get("photo"):
            ph = c["photo"] if isinstance(c["photo"], dict) else {}
            photo = {"_": "chatPhoto", "photo_id": self.photo_id_of(c),
                     "stripped_thumb": self.stripped(ph.get("stripped", "auto"), cid),
                     "dc_id": int(ph.get("dc", 2))}
        if c["kind"] == "group":
            return {"_": "chat", "id": cid, "title": c.get("title", ""), "photo": photo,
                    "participants_count": len(c["members"]), "date": c["date"], "version": 1,
                    "creator": bool(c["members"]) and c["members"][0] == viewer}
        d = {"_": "channel", "id": cid, "access_hash": c["access_hash"],
             "title": c.get("title", ""), "username": c.get("username"), "photo": photo,
             "date": c["date"], "broadcast": c["kind"] == "channel",
             "megagroup": c["kind"] == "supergroup",
             "participants_count": len(c["members"]),
             "creator": bool(c["members"]) and c["members"][0] == viewer,
             "left": viewer not in c["members"]}
        if c.get("color") is not None:
            d["color"] = {"_": "peerColor", "color": int(c["color"])}
        if c.get("emoji_status"):
            d["emoji_status"] = {"_": "emojiStatus", "document_id": int(c["emoji_status"])}
        if c.get("level"):
            d["level"] = int(c["level"])
        return d

    def entity_objs(self, ents):
        out = []
        for e in ents or []:
            name = ENTITY_TYPES[e["type"]]
            d = {"_": name, "offset": int(e["offset"]), "length": int(e["length"])}
            if name == "messageEntityPre":
                d["language"] = e.get("language", "")
            if name == "messageEntityTextUrl":
                d["url"] = e.get("url", "https://example.org")
            if name == "messageEntityCustomEmoji":
                d["document_id"] = int(e.get("document_id", 5368324170671202286))
            out.append(d)
        return out

    def media_obj(self, media, msg):
        import files
        if files.is_stored_media(media):
            return files.media_obj(self, media, msg)
        kind = media if isinstance(media, str) else media.get("type")
        now = msg["date"]
        if kind == "photo":
            pid = _hash64("mphoto", msg["id"], now)
            return {"_": "messageMediaPhoto", "photo": {
                "_": "photo", "id": pid, "access_hash": _hash64("ah", pid),
                "file_reference": b"\x01" * 8, "date": now, "dc_id": 2,
                "sizes": [{"_": "photoStrippedSize", "type": "i",
                           "bytes": stripped_thumb(colour_of(pid), 30, 40)},
                          {"_": "photoSize", "type": "m", "w": 320, "h": 240, "size": 12000}]}}
        if kind == "document":
            did = _hash64("doc", msg["id"], now)
            fname = media.get("file_name", "notes.pdf") if isinstance(media, dict) else "notes.pdf"
            return {"_": "messageMediaDocument", "document": {
                "_": "document", "id": did, "access_hash": _hash64("ah", did),
                "file_reference": b"\x02" * 8, "date": now, "mime_type": "application/pdf",
                "size": 48213, "dc_id": 2,
                "attributes": [{"_": "documentAttributeFilename", "file_name": fname}]}}
        if kind == "geo":
            return {"_": "messageMediaGeo", "geo": {"_": "geoPoint", "long": 13.4, "lat": 52.5,
                                                    "access_hash": 77}}
        return {"_": "messageMediaUnsupported"}

    def message_obj(self, m, viewer):
        kind, pid = m["peer"]
        out = m["from"] == viewer
        peer = peer_obj(kind, pid)
        d = {"_": "message", "id": m["id"], "out": out, "peer_id": peer, "date": m["date"],
             "message": m["text"]}
        is_broadcast = kind == "channel" and self.chats[pid]["kind"] == "channel"
        if kind != "user" and not is_broadcast:
            d["from_id"] = peer_obj("user", m["from"])
        if is_broadcast:
            d["post"] = True
            d["views"] = int(m.get("views", 42))
            d["forwards"] = 1
            if m.get("post_author"):
                d["post_author"] = m["post_author"]
        if m.get("entities"):
            d["entities"] = self.entity_objs(m["entities"])
        if m.get("media"):
            d["media"] = self.media_obj(m["media"], m)
        if m.get("reply_to"):
            rh = {"_": "messageReplyHeader", "reply_to_msg_id": int(m["reply_to"])}
            if m.get("quote"):
                rh["quote"] = True
                rh["quote_text"] = m["quote"]
                rh["quote_offset"] = 0
            d["reply_to"] = rh
        if m.get("fwd_from"):
            fk, fid = self.resolve_key(m["fwd_from"])
            d["fwd_from"] = {"_": "messageFwdHeader", "from_id": peer_obj(fk, fid),
                             "date": m["date"] - 3600}
        if m.get("reactions"):
            d["reactions"] = {"_": "messageReactions", "results": [
                {"_": "reactionCount", "reaction": {"_": "reactionEmoji", "emoticon": e},
                 "count": int(n)} for e, n in m["reactions"].items()]}
        if m.get("edit_date"):
            d["edit_date"] = int(m["edit_date"])
        return d

    # ------------------------------------------------------------ messages
    def store_message(self, owner, kind, pid, sender, text, date=None, extra=None,
                      count_event=True):
        """Stores a new message in the owner's view (and the other side's when
        that side is an account too); returns the stored record for owner."""
        date = int(date or time.time())
        if kind == "channel":
            box = self.channel_boxes[pid]
        else:
            box = self._box(owner)
        mid = box["next"]
        box["next"] += 1
        m = {"id": mid, "owner": owner if kind != "channel" else None, "peer": (kind, pid),
             "from": sender, "text": text, "date": date}
        m.update(extra or {})
        box["msgs"][mid] = m
        if kind == "channel":
            box["pts"] += 1
        if count_event:
            self.add_event(owner, "new", m, kind)
        return m

    def add_event(self, owner, what, payload, kind="user"):
        if kind == "channel":
            return
        self._box(owner)
        self.pts[owner] += 1
        self.events[owner].append((self.pts[owner], what, payload))

    def box_for(self, viewer, kind, pid):
        if kind == "channel":
            return self.channel_boxes[pid]
        return self._box(viewer)

    def history(self, viewer, kind, pid):
        box = self.box_for(viewer, kind, pid)
        return sorted((m for m in box["msgs"].values() if m["peer"] == (kind, pid)
                       and not m.get("deleted")), key=lambda m: -m["id"])

    def dialog_peers(self, viewer):
        peers = {}
        for m in self._box(viewer)["msgs"].values():
            if m.get("deleted"):
                continue
            peers.setdefault(m["peer"], 0)
            peers[m["peer"]] = max(peers[m["peer"]], m["id"])
        for cid, c in self.chats.items():
            if viewer in c["members"]:
                kind = "chat" if c["kind"] == "group" else "channel"
                hist = self.history(viewer, kind, cid)
                if kind == "channel" or (kind, cid) not in peers:
                    peers[(kind, cid)] = hist[0]["id"] if hist else 0
        out = []
        for peer, top in peers.items():
            hist = self.history(viewer, *peer)
            date = hist[0]["date"] if hist else 0
            out.append((date, peer, top))
        out.sort(key=lambda x: (-x[0], x[1]))
        return out

    def unread_count(self, viewer, kind, pid):
        mx = self.read_inbox.get((viewer, kind, pid), 0)
        return sum(1 for m in self.history(viewer, kind, pid)
                   if m["id"] > mx and m["from"] != viewer)

    def dialog_obj(self, viewer, peer, top):
        kind, pid = peer
        hist = self.history(viewer, kind, pid)
        d = {"_": "dialog", "peer": peer_obj(kind, pid), "top_message": top,
             "read_inbox_max_id": self.read_inbox.get((viewer, kind, pid), 0),
             "read_outbox_max_id": self.read_outbox.get((viewer, kind, pid), 0),
             "unread_count": self.unread_count(viewer, kind, pid),
             "unread_mentions_count": 0, "unread_reactions_count": 0,
             "notify_settings": {"_": "peerNotifySettings", "show_previews": True,
                                 "silent": False,
                                 "other_sound": {"_": "notificationSoundDefault"}}}
        if kind == "channel":
            d["pts"] = self.channel_boxes[pid]["pts"]
        if self.chats.get(pid, {}).get("pinned") or self.users.get(pid, {}).get("pinned"):
            d["pinned"] = True
        del hist
        return d

    def peers_for(self, viewer, msgs, extra_peers=()):
        uids, cids = {viewer}, set()
        for m in msgs:
            uids.add(m["from"])
            kind, pid = m["peer"]
            (uids if kind == "user" else cids).add(pid)
            if m.get("fwd_from"):
                fk, fid = self.resolve_key(m["fwd_from"])
                (uids if fk == "user" else cids).add(fid)
        for kind, pid in extra_peers:
            (uids if kind == "user" else cids).add(pid)
        return ([self.chat_obj(c, viewer) for c in sorted(cids) if c in self.chats],
                [self.user_obj(u, viewer) for u in sorted(uids) if u in self.users])

    # ------------------------------------------------------------ input peers
    def input_peer(self, ip, viewer):
        t = ip["_"]
        if t == "inputPeerSelf":
            return ("user", viewer)
        if t == "inputPeerUser":
            uid = ip["user_id"]
            if uid not in self.users or self.users[uid]["access_hash"] != ip["access_hash"]:
                raise RpcError(400, "PEER_ID_INVALID")
            return ("user", uid)
        if t == "inputPeerChat":
            cid = ip["chat_id"]
            if cid not in self.chats or self.chats[cid]["kind"] != "group":
                raise RpcError(400, "PEER_ID_INVALID")
            return ("chat", cid)
        if t in ("inputPeerChannel", "inputChannel"):
            cid = ip["channel_id"]
            if (cid not in self.chats or self.chats[cid]["kind"] == "group"
                    or self.chats[cid]["access_hash"] != ip["access_hash"]):
                raise RpcError(400, "CHANNEL_INVALID")
            return ("channel", cid)
        if t == "inputPeerEmpty":
            return None
        raise RpcError(400, "PEER_ID_INVALID")

    def input_user(self, iu, viewer):
        if iu["_"] == "inputUserSelf":
            return viewer
        if iu["_"] == "inputUser":
            uid = iu["user_id"]
            if uid in self.users and self.users[uid]["access_hash"] == iu["access_hash"]:
                return uid
        return None

    def now(self):
        return int(time.time())

    def state_obj(self, viewer):
        self._box(viewer)
        return {"_": "updates.state", "pts": self.pts[viewer], "qts": 0, "date": self.now(),
                "seq": 1, "unread_count": sum(self.unread_count(viewer, *p)
                                              for _, p, _ in self.dialog_peers(viewer))}

    def notify(self, uid, updates_obj):
        for fn in list(self.listeners):
            fn(uid, updates_obj)

    # ------------------------------------------------------------ pushes
    def push_message(self, to_key, from_key, text, peer_key=None, form="updates",
                     entities=None):
        """A new incoming message for the account user `to_key` from `from_key`
        (in the chat `peer_key` when given).  form: short, updates."""
        viewer = self.resolve_key(to_key)[1]
        sender = self.resolve_key(from_key)[1]
        kind, pid = self.resolve_key(peer_key) if peer_key else ("user", sender)
        extra = {"entities": entities} if entities else {}
        m = self.store_message(viewer, kind, pid, sender, text, extra=extra)
        self.notify(viewer, self.new_message_updates(viewer, m, form))
        return m

    def new_message_updates(self, viewer, m, form="updates"):
        kind, pid = m["peer"]
        pts = self.pts.get(viewer, 1)
        if form == "short" and kind == "user" and not m.get("media"):
            d = {"_": "updateShortMessage", "id": m["id"], "user_id": pid if m["from"] == viewer
                 else m["from"], "message": m["text"], "pts": pts, "pts_count": 1,
                 "date": m["date"], "out": m["from"] == viewer}
            if m.get("entities"):
                d["entities"] = self.entity_objs(m["entities"])
            return d
        if form == "short" and kind == "chat":
            return {"_": "updateShortChatMessage", "id": m["id"], "from_id": m["from"],
                    "chat_id": pid, "message": m["text"], "pts": pts, "pts_count": 1,
                    "date": m["date"], "out": m["from"] == viewer}
        upd_name = "updateNewChannelMessage" if kind == "channel" else "updateNewMessage"
        upd = {"_": upd_name, "message": self.message_obj(m, viewer),
               "pts": self.channel_boxes[pid]["pts"] if kind == "channel" else pts,
               "pts_count": 1}
        chats, users = self.peers_for(viewer, [m])
        return {"_": "updates", "updates": [upd], "users": users, "chats": chats,
                "date": m["date"], "seq": 0}

    def push_typing(self, to_key, from_key, peer_key=None):
        viewer = self.resolve_key(to_key)[1]
        sender = self.resolve_key(from_key)[1]
        action = {"_": "sendMessageTypingAction"}
        if peer_key:
            kind, pid = self.resolve_key(peer_key)
            if kind == "chat":
                upd = {"_": "updateChatUserTyping", "chat_id": pid,
                       "from_id": peer_obj("user", sender), "action": action}
            else:
                upd = {"_": "updateChannelUserTyping", "channel_id": pid,
                       "from_id": peer_obj("user", sender), "action": action}
        else:
            upd = {"_": "updateUserTyping", "user_id": sender, "action": action}
        self.notify(viewer, {"_": "updateShort", "update": upd, "date": self.now()})

    def push_read_outbox(self, to_key, peer_key, max_id=None):
        viewer = self.resolve_key(to_key)[1]
        kind, pid = self.resolve_key(peer_key)
        if max_id is None:
            hist = self.history(viewer, kind, pid)
            max_id = hist[0]["id"] if hist else 0
        self.read_outbox[(viewer, kind, pid)] = int(max_id)
        self.add_event(viewer, "read_outbox", (kind, pid, int(max_id)))
        upd = {"_": "updateReadHistoryOutbox", "peer": peer_obj(kind, pid),
               "max_id": int(max_id), "pts": self.pts[viewer], "pts_count": 1}
        chats, users = self.peers_for(viewer, [], [(kind, pid)])
        self.notify(viewer, {"_": "updates", "updates": [upd], "users": users, "chats": chats,
                             "date": self.now(), "seq": 0})

    def event_update(self, viewer, ev):
        pts, what, payload = ev
        if what == "new":
            return None
        if what == "edit":
            return {"_": "updateEditMessage", "message": self.message_obj(payload, viewer),
                    "pts": pts, "pts_count": 1}
        if what == "delete":
            return {"_": "updateDeleteMessages", "messages": payload, "pts": pts,
                    "pts_count": len(payload)}
        if what == "read_outbox":
            kind, pid, mx = payload
            return {"_": "updateReadHistoryOutbox", "peer": peer_obj(kind, pid), "max_id": mx,
                    "pts": pts, "pts_count": 1}
        return None

    def save_photo(self, pid):
        return self.photos.get(pid)


def load_scenario(path_or_dict):
    if isinstance(path_or_dict, dict):
        return path_or_dict
    with open(path_or_dict, encoding="utf-8") as f:
        return json.load(f)


def random_code_hash():
    return secrets.token_hex(9)


def _huff_codes(bits, vals):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[vals[k]] = (code, length)
            k += 1
            code += 1
        code <<= 1
    return codes


_DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
_DC_VALS = list(range(12))
_AC_BITS = [1] + [0] * 15
_AC_VALS = [0]


def _template_tables():
    """DC/AC Huffman codes and DC quantizers of the stripped-thumbnail header."""
    h = STRIPPED_HEADER
    tables, quant, i = {}, {}, 2
    while i < len(h) and h[i] == 0xFF and h[i + 1] != 0xDA:
        marker, n = h[i + 1], int.from_bytes(h[i + 2:i + 4], "big")
        seg = h[i + 4:i + 2 + n]
        if marker == 0xDB:
            quant[seg[0] & 15] = seg[1]
        if marker == 0xC4:
            j = 0
            while j < len(seg):
                tc_th, bits = seg[j], list(seg[j + 1:j + 17])
                vals = list(seg[j + 17:j + 17 + sum(bits)])
                tables[tc_th] = _huff_codes(bits, vals)
                j += 17 + sum(bits)
        i += 2 + n
    return tables, quant


def stripped_thumb(rgb, height=8, width=8):
    """A stripped thumbnail (version byte 1, height, width, scan data) of one
    solid colour that expands with the published header into a valid JPEG."""
    tables, quant = _template_tables()
    r, g, b = rgb
    ycc = (0.299 * r + 0.587 * g + 0.114 * b,
           128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
           128 + 0.5 * r - 0.418688 * g - 0.081312 * b)
    q = [quant[0], quant[1], quant[1]]
    dcs = [int(round(8 * (v - 128) / q[c])) for c, v in enumerate(ycc)]
    bits = []

    def put(code, length):
        bits.extend((code >> (length - 1 - i)) & 1 for i in range(length))

    def block(c, diff):
        dc_t, ac_t = (tables[0x00], tables[0x10]) if c == 0 else (tables[0x01], tables[0x11])
        cat = abs(diff).bit_length()
        put(*dc_t[cat])
        if cat:
            put(diff if diff > 0 else diff + (1 << cat) - 1, cat)
        put(*ac_t[0])

    prev = [0, 0, 0]
    for _ in range(((height + 15) // 16) * ((width + 15) // 16)):
        for k in range(4):
            block(0, dcs[0] - prev[0])
            prev[0] = dcs[0]
        for c in (1, 2):
            block(c, dcs[c] - prev[c])
            prev[c] = dcs[c]
    while len(bits) % 8:
        bits.append(1)
    scan = bytearray()
    for i in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[i:i + 8])), 2)
        scan.append(byte)
        if byte == 0xFF:
            scan.append(0)
    return bytes([1, height, width]) + bytes(scan)


def expand_stripped(stripped):
    h = bytearray(STRIPPED_HEADER)
    h[164], h[166] = stripped[1], stripped[2]
    return bytes(h) + stripped[3:] + b"\xff\xd9"


def solid_jpeg(rgb, size=16):
    """A baseline JPEG of one solid colour, size x size pixels (a multiple of 8)."""
    r, g, b = rgb
    ycc = (0.299 * r + 0.587 * g + 0.114 * b,
           128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
           128 + 0.5 * r - 0.418688 * g - 0.081312 * b)
    dcs = [int(round(8 * (v - 128))) for v in ycc]
    dc_codes = _huff_codes(_DC_BITS, _DC_VALS)
    ac_codes = _huff_codes(_AC_BITS, _AC_VALS)
    bits = []

    def put(code, length):
        bits.extend((code >> (length - 1 - i)) & 1 for i in range(length))

    prev = [0, 0, 0]
    for _ in range((size // 8) ** 2):
        for c in range(3):
            diff = dcs[c] - prev[c]
            prev[c] = dcs[c]
            cat = abs(diff).bit_length()
            put(*dc_codes[cat])
            if cat:
                put(diff if diff > 0 else diff + (1 << cat) - 1, cat)
            put(*ac_codes[0])
    while len(bits) % 8:
        bits.append(1)
    scan = bytearray()
    for i in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[i:i + 8])), 2)
        scan.append(byte)
        if byte == 0xFF:
            scan.append(0)

    def seg(marker, body):
        return bytes([0xFF, marker]) + (len(body) + 2).to_bytes(2, "big") + body

    out = b"\xff\xd8"
    out += seg(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    out += seg(0xDB, b"\x00" + b"\x01" * 64)
    out += seg(0xC0, b"\x08" + size.to_bytes(2, "big") * 2 + b"\x03"
               + b"\x01\x11\x00" + b"\x02\x11\x00" + b"\x03\x11\x00")
    out += seg(0xC4, b"\x00" + bytes(_DC_BITS) + bytes(_DC_VALS))
    out += seg(0xC4, b"\x10" + bytes(_AC_BITS) + bytes(_AC_VALS))
    out += seg(0xDA, b"\x03" + b"\x01\x00" + b"\x02\x00" + b"\x03\x00" + b"\x00\x3f\x00")
    return out + bytes(scan) + b"\xff\xd9"


def colour_of(peer_id):
    h = hashlib.sha256(b"avatar%d" % peer_id).digest()
    return (64 + h[0] % 160, 64 + h[1] % 160, 64 + h[2] % 160)


def avatar_jpeg(peer_id):
    """The profile picture served for a peer: a solid colour derived from its id."""
    return solid_jpeg(colour_of(peer_id))

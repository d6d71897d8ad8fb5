"""API methods of the test data centre.  Each handler takes the call context
and the parsed arguments and returns a TL object dict, or raises RpcError."""
import secrets
import time

import dccrypto
from world import RpcError, peer_obj, random_code_hash, avatar_jpeg
import world as world_mod

HANDLERS = {}


def method(*names, auth=True):
    def deco(fn):
        for n in names:
            HANDLERS[n] = (fn, auth)
        return fn
    return deco


class CallContext:
    """What a handler may know about the caller."""

    def __init__(self, world, dc, key_state, conn=None):
        self.world = world
        self.dc = dc                 # the DC this port serves (1..5 or a test id)
        self.key = key_state         # the auth key record (user_id, layer ...)
        self.conn = conn

    @property
    def dc_num(self):
        return self.dc % 10000

    @property
    def viewer(self):
        return self.key.user_id


def dispatch(ctx, name, args):
    entry = HANDLERS.get(name)
    if entry is None:
        raise RpcError(400, "INPUT_METHOD_INVALID")
    fn, needs_auth = entry
    if needs_auth and ctx.viewer is None:
        raise RpcError(401, "AUTH_KEY_UNREGISTERED")
    return fn(ctx, args)


# ---------------------------------------------------------------- help

@method("help.getConfig", auth=False)
def help_get_config(ctx, a):
    w = ctx.world
    now = int(time.time())
    opts = []
    for dc_id, port in sorted(ctx.conn.server.dc_ports.items()):
        opts.append({"_": "dcOption", "id": dc_id % 10000, "ip_address": ctx.conn.server.host,
                     "port": port, "static": False})
    return {"_": "config", "date": now, "expires": now + 3600,
            "test_mode": ctx.dc >= 10000, "this_dc": ctx.dc_num,
            "dc_options": [o for o in opts if (o["id"] != ctx.dc_num) or True],
            "dc_txt_domain_name": "localhost", "chat_size_max": 200,
            "megagroup_size_max": 200000, "forwarded_count_max": 100,
            "online_update_period_ms": 210000, "offline_blur_timeout_ms": 5000,
            "offline_idle_timeout_ms": 30000, "online_cloud_timeout_ms": 300000,
            "notify_cloud_delay_ms": 30000, "notify_default_delay_ms": 1500,
            "push_chat_period_ms": 60000, "push_chat_limit": 2, "saved_gifs_limit": 200,
            "edit_time_limit": 172800, "revoke_time_limit": 2147483647,
            "revoke_pm_time_limit": 2147483647, "rating_e_decay": 2419200,
            "stickers_recent_limit": 200, "stickers_faved_limit": 5,
            "channels_read_media_period": 604800, "pinned_dialogs_count_max": 5,
            "pinned_infolder_count_max": 100, "call_receive_timeout_ms": 20000,
            "call_ring_timeout_ms": 90000, "call_connect_timeout_ms": 30000,
            "call_packet_timeout_ms": 10000, "me_url_prefix": "https://t.me/",
            "caption_length_max": 1024, "message_length_max": 4096, "webfile_dc_id": 4,
            "tmp_sessions": None, "suggested_lang_code": "en", "lang_pack_version": 1,
            "base_lang_pack_version": 1, "default_p2p_contacts": True,
            "reactions_default": {"_": "reactionEmoji", "emoticon": "\U0001f44d"}}
    del w


@method("help.getNearestDc", auth=False)
def help_get_nearest_dc(ctx, a):
    return {"_": "nearestDc", "country": "DE", "this_dc": ctx.dc_num, "nearest_dc": ctx.dc_num}


# ---------------------------------------------------------------- login

def _check_phone(ctx, phone):
    digits = "".join(c for c in str(phone) if c.isdigit())
    if not digits:
        raise RpcError(400, "PHONE_NUMBER_INVALID")
    acc = ctx.world.account_by_phone(digits)
    if acc is None:
        raise RpcError(400, "PHONE_NUMBER_INVALID")
    if acc.dc % 10000 != ctx.dc_num:
        raise RpcError(303, "PHONE_MIGRATE_%d" % (acc.dc % 10000))
    return acc


@method("auth.sendCode", auth=False)
def auth_send_code(ctx, a):
    if not a.get("api_hash") or not a.get("api_id"):
        raise RpcError(400, "API_ID_INVALID")
    acc = _check_phone(ctx, a.get("phone_number", ""))
    h = random_code_hash()
    ctx.world.code_hashes[h] = (acc.phone, time.time())
    ctx.key.pending_phone = acc.phone
    types = ctx.world.settings.get("sent_code_types", {})
    kind = types.get(acc.phone, acc.sent_code_type)
    if kind == "success":
        ctx.key.user_id = acc.user_id
        return {"_": "auth.sentCodeSuccess",
                "authorization": _authorization(ctx, acc.user_id)}
    ctype = world_code_type(kind, len(acc.code))
    return {"_": "auth.sentCode", "type": ctype, "phone_code_hash": h,
            "next_type": {"_": "auth.codeTypeSms"}, "timeout": 60}


def world_code_type(kind, n):
    from world import SENT_CODE_TYPES
    return SENT_CODE_TYPES.get(kind, SENT_CODE_TYPES["app"])(n)


def _authorization(ctx, uid):
    return {"_": "auth.authorization", "user": ctx.world.user_obj(uid, uid)}


def _code_step(ctx, a):
    acc = _check_phone(ctx, a.get("phone_number", ""))
    code = a.get("phone_code")
    h = a.get("phone_code_hash", "")
    if h not in ctx.world.code_hashes or ctx.world.code_hashes[h][0] != acc.phone:
        raise RpcError(400, "PHONE_CODE_HASH_EMPTY" if not h else "PHONE_CODE_EXPIRED")
    if not code:
        raise RpcError(400, "PHONE_CODE_EMPTY")
    if acc.code_expired:
        raise RpcError(400, "PHONE_CODE_EXPIRED")
    if code != acc.code:
        raise RpcError(400, "PHONE_CODE_INVALID")
    return acc


@method("auth.signIn", auth=False)
def auth_sign_in(ctx, a):
    acc = _code_step(ctx, a)
    if acc.signup_required:
        ctx.key.pending_phone = acc.phone
        return {"_": "auth.authorizationSignUpRequired"}
    if acc.password:
        ctx.key.pending_phone = acc.phone
        ctx.key.password_user = acc.user_id
        raise RpcError(401, "SESSION_PASSWORD_NEEDED")
    ctx.key.user_id = acc.user_id
    return _authorization(ctx, acc.user_id)


@method("auth.signUp", auth=False)
def auth_sign_up(ctx, a):
    acc = _check_phone(ctx, a.get("phone_number", ""))
    h = a.get("phone_code_hash", "")
    if h not in ctx.world.code_hashes:
        raise RpcError(400, "PHONE_CODE_EXPIRED")
    if not a.get("first_name"):
        raise RpcError(400, "FIRSTNAME_INVALID")
    u = ctx.world.users[acc.user_id]
    u["first_name"] = a["first_name"]
    u["last_name"] = a.get("last_name") or None
    acc.signup_required = False
    ctx.key.user_id = acc.user_id
    return _authorization(ctx, acc.user_id)


def _password_user(ctx):
    uid = ctx.key.user_id or getattr(ctx.key, "password_user", None)
    if uid is None:
        raise RpcError(401, "AUTH_KEY_UNREGISTERED")
    return ctx.world.account_by_user(uid)


@method("account.getPassword", auth=False)
def account_get_password(ctx, a):
    acc = _password_user(ctx)
    new_algo = {"_": dccrypto.SRP_ALGO, "salt1": secrets.token_bytes(40),
                "salt2": secrets.token_bytes(16), "g": dccrypto.DH_G,
                "p": dccrypto.i2b(dccrypto.DH_PRIME, 256)}
    d = {"_": "account.password", "new_algo": new_algo,
         "new_secure_algo": {"_": "securePasswordKdfAlgoPBKDF2HMACSHA512iter100000",
                             "salt": secrets.token_bytes(8)},
         "secure_random": secrets.token_bytes(32)}
    v = acc.verifier() if acc else None
    if v is not None:
        v.new_challenge()
        d.update({"has_password": True, "has_recovery": False, "hint": acc.hint or None,
                  "current_algo": {"_": dccrypto.SRP_ALGO, "salt1": v.salt1, "salt2": v.salt2,
                                   "g": v.g, "p": dccrypto.i2b(v.p, 256)},
                  "srp_B": dccrypto.i2b(v.B, 256), "srp_id": v.srp_id})
    return d


@method("auth.checkPassword", auth=False)
def auth_check_password(ctx, a):
    acc = _password_user(ctx)
    v = acc.verifier() if acc else None
    pw = a.get("password", {})
    if v is None:
        raise RpcError(400, "PASSWORD_EMPTY")
    if pw.get("_") != "inputCheckPasswordSRP":
        raise RpcError(400, "PASSWORD_HASH_INVALID")
    if pw["srp_id"] & 0xFFFFFFFFFFFFFFFF != v.srp_id:
        raise RpcError(400, "SRP_ID_INVALID")
    if not v.verify(v.srp_id, pw["A"], pw["M1"]):
        v.new_challenge()
        raise RpcError(400, "PASSWORD_HASH_INVALID")
    v.new_challenge()
    ctx.key.user_id = acc.user_id
    return _authorization(ctx, acc.user_id)


@method("auth.logOut")
def auth_log_out(ctx, a):
    ctx.key.user_id = None
    return {"_": "auth.loggedOut"}


# ---------------------------------------------------------------- users

@method("users.getUsers")
def users_get_users(ctx, a):
    out = []
    for iu in a.get("id", []):
        uid = ctx.world.input_user(iu, ctx.viewer)
        if uid is not None:
            out.append(ctx.world.user_obj(uid, ctx.viewer))
    return out


@method("users.getFullUser")
def users_get_full_user(ctx, a):
    uid = ctx.world.input_user(a["id"], ctx.viewer)
    if uid is None:
        raise RpcError(400, "USER_ID_INVALID")
    w = ctx.world
    full = {"_": "userFull", "id": uid, "settings": {"_": "peerSettings"},
            "notify_settings": {"_": "peerNotifySettings"}, "common_chats_count": 0}
    about = w.users[uid].get("about")
    if about:
        full["about"] = about
    return {"_": "users.userFull", "full_user": full, "chats": [],
            "users": [w.user_obj(uid, ctx.viewer)]}


# ---------------------------------------------------------------- language packs

LANG_STRINGS = {"lng_chats": "Chats", "lng_settings": "Settings", "lng_send_button": "Send"}


@method("langpack.getLangPack", auth=False)
def langpack_get_lang_pack(ctx, a):
    code = a.get("lang_code") or "en"
    if code != "en":
        raise RpcError(400, "LANG_CODE_NOT_SUPPORTED")
    return {"_": "langPackDifference", "lang_code": code, "from_version": 0, "version": 1,
            "strings": [{"_": "langPackString", "key": k, "value": v}
                        for k, v in sorted(LANG_STRINGS.items())]}


@method("langpack.getLanguages", auth=False)
def langpack_get_languages(ctx, a):
    return [{"_": "langPackLanguage", "official": True, "name": "English",
             "native_name": "English", "lang_code": "en", "plural_code": "en",
             "strings_count": len(LANG_STRINGS), "translated_count": len(LANG_STRINGS),
             "translations_url": "https://translations.telegram.org/en/"}]


@method("updates.getState")
def updates_get_state(ctx, a):
    return ctx.world.state_obj(ctx.viewer)


@method("updates.getDifference")
def updates_get_difference(ctx, a):
    w, v = ctx.world, ctx.viewer
    w._box(v)
    cur = w.pts[v]
    pts = int(a.get("pts", 0))
    limit = int(a.get("pts_total_limit") or w.settings.get("difference_limit", 100))
    too_long = int(w.settings.get("difference_too_long", 1000))
    if pts >= cur:
        return {"_": "updates.differenceEmpty", "date": w.now(), "seq": 1}
    if cur - pts > too_long:
        return {"_": "updates.differenceTooLong", "pts": cur}
    evs = [e for e in w.events[v] if e[0] > pts]
    sliced = len(evs) > limit
    evs = evs[:limit]
    new_msgs, other, raw_msgs = [], [], []
    for ev in evs:
        if ev[1] == "new":
            m = ev[2]
            if m.get("deleted"):
                continue
            raw_msgs.append(m)
            new_msgs.append(w.message_obj(m, v))
        else:
            u = w.event_update(v, ev)
            if u is not None:
                other.append(u)
                if ev[1] == "edit":
                    raw_msgs.append(ev[2])
    chats, users = w.peers_for(v, raw_msgs)
    end_pts = evs[-1][0] if evs else cur
    state = {"_": "updates.state", "pts": end_pts, "qts": 0, "date": w.now(), "seq": 1,
             "unread_count": 0}
    d = {"new_messages": new_msgs, "new_encrypted_messages": [], "other_updates": other,
         "chats": chats, "users": users}
    if sliced:
        d.update({"_": "updates.differenceSlice", "intermediate_state": state})
    else:
        d.update({"_": "updates.difference", "state": state})
    return d


# ---------------------------------------------------------------- dialogs

@method("messages.getDialogs")
def messages_get_dialogs(ctx, a):
    w, v = ctx.world, ctx.viewer
    allp = w.dialog_peers(v)
    offset_id = int(a.get("offset_id", 0))
    offset_peer = w.input_peer(a.get("offset_peer", {"_": "inputPeerEmpty"}), v)
    offset_date = int(a.get("offset_date", 0))
    limit = max(0, min(int(a.get("limit", 20)), 100))
    start = 0
    if offset_peer is not None or offset_id or offset_date:
        for i, (date, peer, top) in enumerate(allp):
            if (offset_peer is not None and peer == offset_peer) or \
               (offset_peer is None and offset_id and top == offset_id):
                start = i + 1
                break
        else:
            if offset_date:
                start = next((i for i, x in enumerate(allp) if x[0] < offset_date), len(allp))
    page = allp[start:start + limit]
    dialogs = [w.dialog_obj(v, peer, top) for _, peer, top in page]
    msgs = []
    for _, (kind, pid), top in page:
        m = w.box_for(v, kind, pid)["msgs"].get(top)
        if m:
            msgs.append(m)
    chats, users = w.peers_for(v, msgs, [p for _, p, _ in page])
    body = {"dialogs": dialogs, "messages": [w.message_obj(m, v) for m in msgs],
            "chats": chats, "users": users}
    if len(page) < len(allp):
        body.update({"_": "messages.dialogsSlice", "count": len(allp)})
    else:
        body["_"] = "messages.dialogs"
    return body


@method("messages.getPeerDialogs")
def messages_get_peer_dialogs(ctx, a):
    w, v = ctx.world, ctx.viewer
    dialogs, msgs, peers = [], [], []
    for ip in a.get("peers", []):
        peer = w.input_peer(ip["peer"], v)
        hist = w.history(v, *peer)
        top = hist[0]["id"] if hist else 0
        dialogs.append(w.dialog_obj(v, peer, top))
        if hist:
            msgs.append(hist[0])
        peers.append(peer)
    chats, users = w.peers_for(v, msgs, peers)
    return {"_": "messages.peerDialogs", "dialogs": dialogs,
            "messages": [w.message_obj(m, v) for m in msgs], "chats": chats, "users": users,
            "state": w.state_obj(v)}


@method("messages.getHistory")
def messages_get_history(ctx, a):
    w, v = ctx.world, ctx.viewer
    kind, pid = w.input_peer(a["peer"], v)
    hist = w.history(v, kind, pid)      # newest first
    offset_id = int(a.get("offset_id", 0))
    add_offset = int(a.get("add_offset", 0))
    limit = max(0, min(int(a.get("limit", 20)), 100))
    max_id, min_id = int(a.get("max_id", 0)), int(a.get("min_id", 0))
    start = 0
    if offset_id:
        start = next((i for i, m in enumerate(hist) if m["id"] < offset_id), len(hist))
    start = max(0, start + add_offset)
    sel = [m for m in hist[start:start + limit]
           if (not max_id or m["id"] < max_id) and (not min_id or m["id"] > min_id)]
    chats, users = w.peers_for(v, sel, [(kind, pid)])
    body = {"messages": [w.message_obj(m, v) for m in sel], "chats": chats, "users": users}
    if kind == "channel":
        body.update({"_": "messages.channelMessages", "pts": w.channel_boxes[pid]["pts"],
                     "count": len(hist), "topics": [], "offset_id_offset": start or None})
    elif len(sel) < len(hist):
        body.update({"_": "messages.messagesSlice", "count": len(hist),
                     "offset_id_offset": start or None})
    else:
        body["_"] = "messages.messages"
    return body


# ---------------------------------------------------------------- sending

def _random_id_seen(ctx, rid):
    seen = ctx.world.__dict__.setdefault("random_ids", {})
    return seen.get((ctx.viewer, rid))


@method("messages.sendMessage")
def messages_send_message(ctx, a):
    w, v = ctx.world, ctx.viewer
    kind, pid = w.input_peer(a["peer"], v)
    text = a.get("message", "")
    if not text.strip():
        raise RpcError(400, "MESSAGE_EMPTY")
    if len(text) > 4096:
        raise RpcError(400, "MESSAGE_TOO_LONG")
    if kind == "channel":
        c = w.chats[pid]
        if c["kind"] == "channel" and (not c["members"] or c["members"][0] != v):
            raise RpcError(403, "CHAT_WRITE_FORBIDDEN")
    seen = w.__dict__.setdefault("random_ids", {})
    rid = a.get("random_id")
    if (v, rid) in seen:
        raise RpcError(400, "RANDOM_ID_DUPLICATE")
    extra = {}
    if a.get("entities"):
        extra["entities"] = [{"type": _entity_type(e), "offset": e["offset"],
                              "length": e["length"]} for e in a["entities"]
                             if _entity_type(e)]
    rt = a.get("reply_to")
    if rt and rt.get("_") == "inputReplyToMessage":
        extra["reply_to"] = rt["reply_to_msg_id"]
        if rt.get("quote_text"):
            extra["quote"] = rt["quote_text"]
    m = w.store_message(v, kind, pid, v, text, extra=extra)
    seen[(v, rid)] = m["id"]
    # the other side sees it too when it is an account of this world
    if kind == "user" and pid != v and w.account_by_user(pid):
        m2 = w.store_message(pid, "user", v, v, text, extra=extra)
        w.notify(pid, w.new_message_updates(pid, m2, "short"))
    elif kind == "chat":
        for member in w.chats[pid]["members"]:
            if member != v and w.account_by_user(member):
                m2 = w.store_message(member, "chat", pid, v, text, extra=extra)
                w.notify(member, w.new_message_updates(member, m2, "updates"))
    if kind == "user" and not w.settings.get("send_as_updates"):
        return {"_": "updateShortSentMessage", "out": True, "id": m["id"], "pts": w.pts[v],
                "pts_count": 1, "date": m["date"],
                "entities": w.entity_objs(m.get("entities")) or None}
    upd_id = {"_": "updateMessageID", "id": m["id"], "random_id": rid}
    upd = w.new_message_updates(v, m, "updates")
    upd["updates"].insert(0, upd_id)
    return upd


def _entity_type(e):
    from world import ENTITY_TYPES
    rev = {val: k for k, val in ENTITY_TYPES.items()}
    return rev.get(e["_"])


@method("messages.editMessage")
def messages_edit_message(ctx, a):
    w, v = ctx.world, ctx.viewer
    kind, pid = w.input_peer(a["peer"], v)
    box = w.box_for(v, kind, pid)
    m = box["msgs"].get(int(a["id"]))
    if m is None or m.get("deleted") or m["peer"] != (kind, pid):
        raise RpcError(400, "MESSAGE_ID_INVALID")
    if m["from"] != v:
        raise RpcError(403, "MESSAGE_AUTHOR_REQUIRED")
    if a.get("message") is None:
        raise RpcError(400, "MESSAGE_EMPTY")
    if a["message"] == m["text"]:
        raise RpcError(400, "MESSAGE_NOT_MODIFIED")
    if not a["message"].strip() and not m.get("media"):
        raise RpcError(400, "MESSAGE_EMPTY")
    m["text"] = a["message"]
    m["edit_date"] = w.now()
    m.pop("entities", None)
    if kind == "channel":
        w.channel_boxes[pid]["pts"] += 1
        upd = {"_": "updateEditChannelMessage", "message": w.message_obj(m, v),
               "pts": w.channel_boxes[pid]["pts"], "pts_count": 1}
    else:
        w.add_event(v, "edit", m)
        upd = {"_": "updateEditMessage", "message": w.message_obj(m, v), "pts": w.pts[v],
               "pts_count": 1}
    chats, users = w.peers_for(v, [m])
    return {"_": "updates", "updates": [upd], "users": users, "chats": chats, "date": w.now(),
            "seq": 0}


@method("messages.deleteMessages")
def messages_delete_messages(ctx, a):
    w, v = ctx.world, ctx.viewer
    box = w._box(v)
    gone = []
    for mid in a.get("id", []):
        m = box["msgs"].get(int(mid))
        if m and not m.get("deleted"):
            m["deleted"] = True
            gone.append(int(mid))
    if gone:
        w.add_event(v, "delete", gone)
    return {"_": "messages.affectedMessages", "pts": w.pts[v], "pts_count": len(gone)}


@method("channels.deleteMessages")
def channels_delete_messages(ctx, a):
    w, v = ctx.world, ctx.viewer
    kind, pid = w.input_peer(a["channel"], v)
    box = w.channel_boxes[pid]
    gone = []
    for mid in a.get("id", []):
        m = box["msgs"].get(int(mid))
        if m and not m.get("deleted"):
            if m["from"] != v and w.chats[pid]["members"][:1] != [v]:
                raise RpcError(403, "MESSAGE_DELETE_FORBIDDEN")
            m["deleted"] = True
            gone.append(int(mid))
    box["pts"] += len(gone)
    return {"_": "messages.affectedMessages", "pts": box["pts"], "pts_count": len(gone)}


@method("messages.readHistory")
def messages_read_history(ctx, a):
    w, v = ctx.world, ctx.viewer
    kind, pid = w.input_peer(a["peer"], v)
    w.read_inbox[(v, kind, pid)] = int(a.get("max_id", 0)) or \
        max([m["id"] for m in w.history(v, kind, pid)] or [0])
    w.add_event(v, "read_inbox", None)
    return {"_": "messages.affectedMessages", "pts": w.pts[v], "pts_count": 1}


@method("messages.setTyping")
def messages_set_typing(ctx, a):
    ctx.world.input_peer(a["peer"], ctx.viewer)
    return True


# ---------------------------------------------------------------- contacts

def _resolved(ctx, peers):
    return ctx.world.peers_for(ctx.viewer, [], peers)


@method("contacts.resolveUsername")
def contacts_resolve_username(ctx, a):
    w = ctx.world
    name = a.get("username", "").lstrip("@").lower()
    if not name:
        raise RpcError(400, "USERNAME_INVALID")
    for uid, u in w.users.items():
        names = [u.get("username") or ""] + list(u.get("usernames", []))
        if name in [n.lower() for n in names if n]:
            chats, users = _resolved(ctx, [("user", uid)])
            return {"_": "contacts.resolvedPeer", "peer": peer_obj("user", uid),
                    "chats": chats, "users": users}
    for cid, c in w.chats.items():
        if (c.get("username") or "").lower() == name and c["kind"] != "group":
            chats, users = _resolved(ctx, [("channel", cid)])
            return {"_": "contacts.resolvedPeer", "peer": peer_obj("channel", cid),
                    "chats": chats, "users": users}
    raise RpcError(400, "USERNAME_NOT_OCCUPIED")


@method("contacts.search")
def contacts_search(ctx, a):
    w, v = ctx.world, ctx.viewer
    q = a.get("q", "").lower()
    if len(q) < 1:
        raise RpcError(400, "QUERY_TOO_SHORT")
    limit = int(a.get("limit", 10)) or 10
    mine, others = [], []
    contacts = {p for _, p, _ in w.dialog_peers(v)}
    for uid, u in sorted(w.users.items()):
        if uid == v:
            continue
        hay = " ".join(str(u.get(k) or "") for k in ("first_name", "last_name", "username"))
        if q in hay.lower():
            (mine if ("user", uid) in contacts else others).append(("user", uid))
    for cid, c in sorted(w.chats.items()):
        hay = "%s %s" % (c.get("title", ""), c.get("username") or "")
        if q in hay.lower():
            kind = "chat" if c["kind"] == "group" else "channel"
            if (kind, cid) in contacts:
                mine.append((kind, cid))
            elif c.get("username"):
                others.append((kind, cid))
    mine, others = mine[:limit], others[:limit]
    chats, users = _resolved(ctx, mine + others)
    return {"_": "contacts.found", "my_results": [peer_obj(*p) for p in mine],
            "results": [peer_obj(*p) for p in others], "chats": chats, "users": users}


@method("channels.getParticipants")
def channels_get_participants(ctx, a):
    w, v = ctx.world, ctx.viewer
    kind, pid = w.input_peer(a["channel"], v)
    c = w.chats[pid]
    if c["kind"] == "channel" and c["members"][:1] != [v]:
        raise RpcError(400, "CHAT_ADMIN_REQUIRED")
    offset, limit = int(a.get("offset", 0)), int(a.get("limit", 100))
    members = c["members"][offset:offset + limit]
    parts = []
    for i, uid in enumerate(members):
        if offset + i == 0:
            parts.append({"_": "channelParticipantCreator", "user_id": uid,
                          "admin_rights": {"_": "chatAdminRights", "change_info": True}})
        elif uid == v:
            parts.append({"_": "channelParticipantSelf", "user_id": uid, "inviter_id":
                          c["members"][0], "date": c["date"]})
        else:
            parts.append({"_": "channelParticipant", "user_id": uid, "date": c["date"]})
    chats, users = w.peers_for(v, [], [("user", u) for u in members])
    return {"_": "channels.channelParticipants", "count": len(c["members"]),
            "participants": parts, "chats": [], "users": users}


# ---------------------------------------------------------------- files

def photo_file(ctx, loc, offset, limit):
    """A message photo's size: the photo's colour as a baseline JPEG of 64 x 64
    (the size asked for is not told apart), for photos the viewer can see."""
    w, v = ctx.world, ctx.viewer
    boxes = [w._box(v)] + list(w.channel_boxes.values())
    for box in boxes:
        for m in box["msgs"].values():
            media = m.get("media")
            kind = media if isinstance(media, str) else (media or {}).get("type")
            if kind != "photo":
                continue
            pid = world_mod._hash64("mphoto", m["id"], m["date"])
            if pid != loc["id"]:
                continue
            if world_mod._hash64("ah", pid) != loc["access_hash"] or not loc.get("thumb_size"):
                raise RpcError(400, "FILE_REFERENCE_INVALID")
            if ctx.dc_num != 2:
                raise RpcError(303, "FILE_MIGRATE_2")
            data = world_mod.solid_jpeg(world_mod.colour_of(pid), 64)[offset:offset + limit]
            return {"_": "upload.file", "type": {"_": "storage.fileJpeg"}, "mtime": w.start,
                    "bytes": data}
    raise RpcError(400, "LOCATION_INVALID")


@method("upload.getFile")
def upload_get_file(ctx, a):
    w, v = ctx.world, ctx.viewer
    loc = a.get("location", {})
    offset, limit = int(a.get("offset", 0)), int(a.get("limit", 0))
    if limit <= 0 or limit % 4096 or 1048576 % limit or offset % 4096:
        raise RpcError(400, "LIMIT_INVALID")
    if loc.get("_") == "inputPhotoFileLocation":
        return photo_file(ctx, loc, offset, limit)
    if loc.get("_") != "inputPeerPhotoFileLocation":
        raise RpcError(400, "LOCATION_INVALID")
    kind, pid = w.input_peer(loc["peer"], v)
    rec = w.users.get(pid) if kind == "user" else w.chats.get(pid)
    if not rec or not rec.get("photo") or w.photo_id_of(rec) != loc["photo_id"]:
        raise RpcError(400, "LOCATION_INVALID")
    ph = rec["photo"] if isinstance(rec["photo"], dict) else {}
    photo_dc = int(ph.get("dc", w.home_dc(pid) if kind == "user" else 2))
    if photo_dc % 10000 != ctx.dc_num:
        raise RpcError(303, "FILE_MIGRATE_%d" % photo_dc)
    data = avatar_jpeg(pid)[offset:offset + limit]
    return {"_": "upload.file", "type": {"_": "storage.fileJpeg"}, "mtime": w.start,
            "bytes": data}

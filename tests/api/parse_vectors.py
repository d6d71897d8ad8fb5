#!/usr/bin/python3
"""Writes parse_vectors.txt: real layer-214 replies for the response parser
tests, produced by the test data centre's own handlers (tools/testdc/api.py)
over a "rich" world and serialized by its TL writer (tools/testdc/tl.py). A
few replies are edited before serializing to carry what the world does not
produce by itself (a service message in a history, recent reactions, a reply
header with a forwarded-from block, the older ids of user statuses and of
the blockquote entity). The C++ parser test reads the file;
tests/e2e/test_api_parse_vectors.py checks that it still matches.

    /usr/bin/python3 tests/api/parse_vectors.py

Line: name hex-of-the-whole-result (constructor word first), or
      hash user|channel id access-hash (16 hex digits), the world's values
"""
import os
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "testdc"))
import tl  # noqa: E402
import world as world_mod  # noqa: E402
import api  # noqa: E402

OUT = os.path.join(HERE, "parse_vectors.txt")
NOW = 1700000000

ME, BOB, CAROL, DAVE, ERIN, FRANK, HELPER = (777000100, 777000101, 777000102, 777000103,
                                             777000104, 777000105, 777000106)
CLUB, NEWS, LOUNGE = 888000201, 1999000301, 1999000302
FILLER_FIRST, FILLERS = 600000000, 130
HISTORY = 70
OLD_BLOCKQUOTE = 0x020df5d0
OLD_STATUS = {"recently": 0xe26f42f1, "last_week": 0x07bf09fc, "last_month": 0x77ebc742}


def scenario():
    users = [
        {"key": "me", "id": ME, "first_name": "Ada", "last_name": "Lovelace",
         "username": "ada_kw", "photo": {"stripped": "auto"}, "status": "online", "color": 2},
        {"key": "bob", "id": BOB, "first_name": "Bob", "last_name": "Builder",
         "username": "bob_builder", "photo": {"stripped": "auto"}, "status": "offline",
         "emoji_status": 5368324170671202286, "color": 4, "usernames": ["bob_builder", "bobby"]},
        {"key": "carol", "id": CAROL, "first_name": "Carol", "status": "recently",
         "photo": {"stripped": "auto"}},
        {"key": "dave", "id": DAVE, "first_name": "Dave", "last_name": "Tab\tName",
         "status": "last_week"},
        {"key": "erin", "id": ERIN, "username": "erin_only", "status": "last_month"},
        {"key": "frank", "id": FRANK, "first_name": "Frank", "status": "empty",
         "restricted": True},
        {"key": "helper", "id": HELPER, "first_name": "Kettle Helper",
         "username": "kettle_helper_bot", "bot": True, "bot_inline_placeholder": "Search...",
         "lang_code": "en"},
    ]
    for i in range(FILLERS):
        users.append({"key": "f%d" % i, "id": FILLER_FIRST + i, "first_name": "Filler%03d" % i})
    chats = [
        {"key": "club", "kind": "group", "id": CLUB, "title": "Retro Computing Club",
         "members": ["me", "bob", "carol", "dave"], "photo": {"stripped": "auto"}},
        {"key": "news", "kind": "channel", "id": NEWS, "title": "Kettlewire News",
         "username": "kettle_news", "members": ["me", "bob"], "photo": {"stripped": "auto"},
         "color": 5, "level": 2, "emoji_status": 5368324170671202286},
        {"key": "lounge", "kind": "supergroup", "id": LOUNGE, "title": "MorphOS Lounge",
         "username": "morphos_lounge", "members": ["carol", "me", "bob"]},
    ]
    msgs = []
    for i in range(HISTORY):
        msgs.append({"peer": "bob", "from": "bob" if i % 2 else "me",
                     "text": "history %02d" % i, "ago": 100000 - i * 100})
    msgs += [
        {"peer": "bob", "from": "bob", "text": "", "media": "photo", "ago": 900},
        {"peer": "bob", "from": "bob", "text": "Here is the boot log",
         "media": {"type": "document", "file_name": "boot.log"}, "ago": 890},
        {"peer": "bob", "from": "bob", "text": "", "media": "geo", "ago": 880},
        {"peer": "bob", "from": "bob", "text": "Nice \U0001F600 bold here", "ago": 870,
         "entities": [{"type": "bold", "offset": 8, "length": 4},
                      {"type": "custom_emoji", "offset": 5, "length": 2},
                      {"type": "blockquote", "offset": 0, "length": 4}]},
        {"peer": "bob", "from": "me", "text": "old quote block", "ago": 860,
         "entities": [{"type": "underline", "offset": 0, "length": 3},
                      {"type": "italic", "offset": 4, "length": 5}]},
        {"peer": "bob", "from": "bob", "text": "replying with a quote", "ago": 850,
         "reply_to": 2, "quote": "history 01", "reactions": {"\U0001F44D": 2}},
        {"peer": "bob", "from": "bob", "text": "forwarded words", "fwd_from": "carol", "ago": 840,
         "edit_date": NOW - 100},
        {"peer": "bob", "from": "bob", "text": "recent reactions here", "ago": 830,
         "reactions": {"\u2764": 1}},
        {"peer": "bob", "from": "bob", "text": "reply from a forward", "ago": 820, "reply_to": 3},
        {"peer": "bob", "from": "me", "text": "newest", "ago": 810,
         "entities": [{"type": "pre", "offset": 0, "length": 6, "language": "c"},
                      {"type": "text_url", "offset": 0, "length": 3}]},
        {"peer": "club", "from": "carol", "text": "Welcome to the club!", "ago": 4000},
        {"peer": "news", "from": "me", "text": "Kettlewire 0.1 is out", "ago": 5000,
         "post_author": "Ada"},
        {"peer": "lounge", "from": "carol", "text": "Anyone here?", "ago": 2500},
        {"peer": "carol", "from": "carol", "text": "hi from carol", "ago": 3000},
        {"peer": "dave", "from": "dave", "text": "hi from dave", "ago": 3100},
        {"peer": "erin", "from": "erin", "text": "hi from erin", "ago": 3200},
        {"peer": "frank", "from": "frank", "text": "hi from frank", "ago": 3300},
        {"peer": "helper", "from": "helper", "text": "/start to begin", "ago": 3400,
         "entities": [{"type": "bot_command", "offset": 0, "length": 6}]},
    ]
    for i in range(FILLERS):
        msgs.append({"peer": "f%d" % i, "from": "f%d" % i, "text": "filler %d" % i,
                     "ago": 200000 + i})
    return {"settings": {}, "accounts": [{"phone": "15550100", "dc": 2, "code": "11111",
                                          "user": "me"}],
            "users": users, "chats": chats, "messages": msgs, "read_outbox": {"bob": 3}}


class _Key:
    user_id = ME


def _world():
    fake = types.SimpleNamespace(time=lambda: NOW)
    world_mod.time = fake
    return world_mod.World(world_mod.load_scenario(scenario()))


def _ctx(w):
    return api.CallContext(w, 2, _Key())


def _sub(data, old_id, new_id, count=1):
    old = old_id.to_bytes(4, "little")
    assert data.count(old) >= count, hex(old_id)
    return data.replace(old, new_id.to_bytes(4, "little"), count)


def _find(msgs, text):
    return next(m for m in msgs if m.get("message") == text)


def _history(w, peer, limit=100, offset_id=0):
    return api.messages_get_history(_ctx(w), {"peer": peer, "limit": limit,
                                              "offset_id": offset_id})


def cases():
    """(name, bytes) of every vector."""
    w = _world()
    ctx = _ctx(w)
    out = []
    bob_peer = {"_": "inputPeerUser", "user_id": BOB, "access_hash": w.users[BOB]["access_hash"]}
    news_peer = {"_": "inputPeerChannel", "channel_id": NEWS,
                 "access_hash": w.chats[NEWS]["access_hash"]}

    # dialogs: the first page (a slice), every dialog, a small page
    out.append(("dialogs_page", tl.serialize(api.messages_get_dialogs(ctx, {"limit": 20}))))
    full = api.messages_get_dialogs(ctx, {"limit": 100})
    out.append(("dialogs_slice_100", tl.serialize(full)))
    small = api.messages_get_dialogs(ctx, {"limit": 100})
    small["dialogs"] = small["dialogs"][:8]
    keep = {(d["peer"]["_"], list(d["peer"].values())[1]) for d in small["dialogs"]}
    small["messages"] = [m for m in small["messages"]
                         if (m["peer_id"]["_"], list(m["peer_id"].values())[1]) in keep
                         and not m.get("media")]
    small["users"] = [u for u in small["users"]
                      if u["id"] in (ME, BOB, CAROL, DAVE, ERIN, FRANK, HELPER)]
    small["chats"] = [c for c in small["chats"] if c["id"] in (CLUB, LOUNGE)]
    small["_"] = "messages.dialogs"
    small.pop("count", None)
    out.append(("dialogs_small", tl.serialize(small)))
    # the same with chat objects only as forbidden and empty forms, so the walk reaches users
    forb = dict(small)
    forb["chats"] = [{"_": "chatForbidden", "id": CLUB, "title": "Gone\r\nClub"},
                     {"_": "channelForbidden", "id": LOUNGE, "access_hash": 0x1122334455667788,
                      "title": "Closed Lounge", "until_date": NOW, "megagroup": True},
                     {"_": "chatEmpty", "id": 42}]
    out.append(("dialogs_forbidden", tl.serialize(forb)))
    out.append(("dialogs_not_modified",
                tl.serialize({"_": "messages.dialogsNotModified", "count": 7})))
    pd = api.messages_get_peer_dialogs(ctx, {"peers": [{"_": "inputDialogPeer", "peer": bob_peer},
                                                       {"_": "inputDialogPeer",
                                                        "peer": news_peer}]})
    out.append(("peer_dialogs", tl.serialize(pd)))

    # users with every status form, the older ids by substitution
    users = [w.user_obj(u, ME) for u in (ME, BOB, CAROL, DAVE, ERIN, FRANK, HELPER)]
    vec = {"_": "messages.dialogs", "dialogs": [], "messages": [], "chats": [], "users": users}
    out.append(("users_all_status", tl.serialize(vec)))
    old = dict(vec)
    old["users"] = [dict(u) for u in users]
    for u in old["users"]:
        if u["id"] in (CAROL, DAVE, ERIN):
            u["status"] = {"_": "userStatusEmpty"}
    data = tl.serialize(old)
    for name in ("recently", "last_week", "last_month"):
        data = _sub(data, 0x09d05049, OLD_STATUS[name])  # the first three empty statuses
    out.append(("users_old_status", data))

    # the history with bob: more than 64 messages, every message part
    hist = _history(w, bob_peer)
    msgs = hist["messages"]
    recent = _find(msgs, "recent reactions here")
    recent["reactions"]["recent_reactions"] = [
        {"_": "messagePeerReaction", "peer_id": {"_": "peerUser", "user_id": BOB},
         "date": NOW - 10, "reaction": {"_": "reactionEmoji", "emoticon": "\u2764"}}]
    fwd_reply = _find(msgs, "reply from a forward")
    fwd_reply["reply_to"]["reply_from"] = {"_": "messageFwdHeader", "from_name": "Someone",
                                           "date": NOW - 5000}
    idx = msgs.index(_find(msgs, "history 40"))
    msgs.insert(idx, {"_": "messageService", "id": 5000, "out": True,
                      "peer_id": {"_": "peerUser", "user_id": BOB},
                      "from_id": {"_": "peerUser", "user_id": ME}, "date": NOW - 7000,
                      "action": {"_": "messageActionChatEditTitle", "title": "svc"}})
    old_quote = _find(msgs, "old quote block")
    data = tl.serialize(hist)
    assert len(old_quote["entities"]) == 2
    data = _sub(data, 0x9c4e7e8b, OLD_BLOCKQUOTE)  # the underline becomes the older blockquote
    out.append(("history_bob", data))
    out.append(("history_bob_page", tl.serialize(_history(w, bob_peer, limit=10))))
    out.append(("history_news", tl.serialize(_history(w, news_peer))))
    out.append(("history_not_modified",
                tl.serialize({"_": "messages.messagesNotModified", "count": 3})))
    # a saved-messages message (saved_peer_id) and one sent with an effect
    saved = {"_": "messages.messages", "chats": [], "users": [], "messages": [
        {"_": "message", "id": 12, "peer_id": {"_": "peerUser", "user_id": ME},
         "saved_peer_id": {"_": "peerUser", "user_id": BOB}, "date": NOW, "message": "saved one",
         "fwd_from": {"_": "messageFwdHeader", "from_id": {"_": "peerUser", "user_id": BOB},
                      "date": NOW - 10, "saved_from_peer": {"_": "peerUser", "user_id": BOB},
                      "saved_from_msg_id": 3}},
        {"_": "message", "id": 11, "peer_id": {"_": "peerUser", "user_id": ME}, "date": NOW,
         "message": "with effect", "effect": 5104841245755180586, "views": 3, "forwards": 1,
         "ttl_period": 60, "entities": [{"_": "messageEntityBold", "offset": 0, "length": 4}]},
        {"_": "messageEmpty", "id": 10, "peer_id": {"_": "peerUser", "user_id": ME}},
        {"_": "message", "id": 9, "peer_id": {"_": "peerUser", "user_id": ME}, "date": NOW,
         "message": "x" * 5000}]}
    out.append(("history_saved", tl.serialize(saved)))

    # resolve and search
    out.append(("resolved_bob", tl.serialize(api.contacts_resolve_username(
        ctx, {"username": "bobby"}))))
    out.append(("resolved_news", tl.serialize(api.contacts_resolve_username(
        ctx, {"username": "kettle_news"}))))
    out.append(("search_o", tl.serialize(api.contacts_search(ctx, {"q": "o", "limit": 10}))))

    # more users than the cache holds
    many = {"_": "messages.dialogs", "dialogs": [], "messages": [], "chats": [],
            "users": [w.user_obj(u, ME) for u in [ME] + sorted(set(w.users) - {ME})]}
    out.append(("users_many", tl.serialize(many)))

    # forged bytes: a complete serialised message inside a field the sender
    # controls must never become an entry
    for name, data in forged_cases():
        out.append((name, data))

    # sent message, read outbox, state
    out.append(("short_sent", tl.serialize({"_": "updateShortSentMessage", "out": True, "id": 81,
                                            "pts": 90, "pts_count": 1, "date": NOW})))
    out.append(("read_outbox", tl.serialize({"_": "updateReadHistoryOutbox",
                                             "peer": {"_": "peerChannel", "channel_id": NEWS},
                                             "max_id": 77, "pts": 5, "pts_count": 1})))
    return out


FORGED_ID = 999
UNKNOWN_MEDIA = 0x12345678


def _msg(mid, text, **extra):
    m = {"_": "message", "id": mid, "peer_id": {"_": "peerUser", "user_id": BOB},
         "date": NOW + mid, "message": text}
    m.update(extra)
    return m


def forged_cases():
    """messages.messages of three messages (50, 49, 48); message 49 carries a
    whole serialised message (id 999, outgoing) in a field its sender
    controls. The last case gives 49 a media object of an unknown
    constructor, so that 49 and 48 cannot be read."""
    forged = tl.serialize(_msg(FORGED_ID, "forged words", out=True))
    carriers = {
        "callback": _msg(49, "pick one", reply_markup={
            "_": "replyInlineMarkup", "rows": [{"_": "keyboardButtonRow", "buttons": [
                {"_": "keyboardButtonCallback", "text": "ok", "data": forged}]}]}),
        "poll": _msg(49, "", media={"_": "messageMediaPoll", "poll": {
            "_": "poll", "id": 5, "question": {"_": "textWithEntities", "text": "q?",
                                               "entities": []},
            "answers": [{"_": "pollAnswer", "text": {"_": "textWithEntities", "text": "a",
                                                     "entities": []}, "option": forged}]},
            "results": {"_": "pollResults"}}),
        "filename": _msg(49, "a file", media={"_": "messageMediaDocument", "document": {
            "_": "document", "id": 7, "access_hash": 8, "file_reference": b"", "date": NOW,
            "mime_type": "text/plain", "size": 3, "dc_id": 2,
            "attributes": [{"_": "documentAttributeFilename", "file_name": forged}]}}),
        "text": _msg(49, forged),
        "unknown": _msg(49, "", media={"_": "messageMediaDocument", "document": {
            "_": "document", "id": 7, "access_hash": 8, "file_reference": forged, "date": NOW,
            "mime_type": "text/plain", "size": 3, "dc_id": 2, "attributes": []}}),
    }
    out = []
    for name, carrier in carriers.items():
        result = {"_": "messages.messages", "chats": [], "users": [],
                  "messages": [_msg(50, "real newest"), carrier, _msg(48, "real older")]}
        data = tl.serialize(result)
        if name == "unknown":
            data = _sub(data, 0x52d8ccd9, UNKNOWN_MEDIA)
        out.append(("forged_" + name, data))
    return out


def render():
    lines = ["# generated by parse_vectors.py with tools/testdc (layer %d)" % tl.CURRENT_LAYER]
    for name, data in cases():
        lines.append("%s %s" % (name, data.hex()))
    w = _world()
    for uid in (BOB, CAROL, HELPER):
        lines.append("hash user %d %016x" % (uid, w.users[uid]["access_hash"]))
    for cid in (NEWS, LOUNGE):
        lines.append("hash channel %d %016x" % (cid, w.chats[cid]["access_hash"]))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    with open(OUT, "w", encoding="ascii") as f:
        f.write(render())
    print("wrote", OUT)

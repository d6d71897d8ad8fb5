// Response parsers, first half: the readers that need no peer cache. They read
// the results of the API functions the program calls (layer 214) into small
// fixed records: dialog lists, message texts with their formatting markers,
// summaries of result headers, sent-message and read-outbox updates. Only the
// fields the console and the window show are kept; everything else is stepped
// over by the generic walker (tg_tl_walk.h), which knows every constructor of
// the layer. An object the walker does not know ends the read of its list;
// nothing is ever looked for inside the bytes of another object.
//
// Everything read here comes from the server and is treated as hostile: no
// read goes past the body, a wire count never drives a loop or a copy beyond
// the caller's capacity (a vector count is checked against the bytes left),
// and every kept text is cut to its field and NUL-terminated. Kept texts are
// the server's bytes: whoever prints them passes them through the display
// printers (tg_mtproto_display.h), which filter control characters.
//
// Parsers take the result's constructor id (the first word of the result,
// already unwrapped from rpc_result and gzip_packed), the bytes that follow
// it and their length, and an output record they clear first. Status (TL
// status names): ok; invalid-argument for a missing body or output;
// invalid-data for an unexpected top-level constructor or a broken header. A
// bad element deep in a reply ends the walk with what was gathered and ok.
// Lower-level readers take a reader and return ok, invalid-argument or
// invalid-data (a field running past the end is invalid-data too); on
// failure the reader's position is unspecified (inside the object).
//
// Parse results never point into the body: texts are copied.
#pragma once

#include "tg_mtproto_builders.h"
#include "tg_mtproto_display.h"
#include "tg_mtproto_login_api.h"
#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>

// Constructors the parsers understand (layer 214, older forms where noted).
enum : uint32_t {
    TG_MTPROTO_PARSE_VECTOR = 0x1cb5c415,
    // results
    TG_MTPROTO_MESSAGES_DIALOGS = 0x15ba6c40,
    TG_MTPROTO_MESSAGES_DIALOGS_SLICE = 0x71e094f3,
    TG_MTPROTO_MESSAGES_DIALOGS_NOT_MODIFIED = 0xf0e3e596,
    TG_MTPROTO_MESSAGES_PEER_DIALOGS = 0x3371c354,
    TG_MTPROTO_MESSAGES_MESSAGES = 0x8c718e87,
    TG_MTPROTO_MESSAGES_MESSAGES_SLICE = 0x762b263d,
    TG_MTPROTO_MESSAGES_CHANNEL_MESSAGES = 0xc776ba4e,
    TG_MTPROTO_MESSAGES_MESSAGES_NOT_MODIFIED = 0x74535f21,
    TG_MTPROTO_CONTACTS_FOUND = 0xb3134d9d,
    TG_MTPROTO_CONTACTS_RESOLVED_PEER = 0x7f077ad9,
    TG_MTPROTO_UPDATE_SHORT_SENT_MESSAGE = 0x9015e101,
    TG_MTPROTO_UPDATE_READ_HISTORY_OUTBOX = 0x2f2f21bf,
    TG_MTPROTO_SEARCH_POSTS_FLOOD = 0x3e0b5b6a,
    // dialogs
    TG_MTPROTO_DIALOG = 0xd58a08c6,
    TG_MTPROTO_DIALOG_FOLDER = 0x71bd134c,
    TG_MTPROTO_FOLDER = 0xff544e65,
    TG_MTPROTO_PEER_NOTIFY_SETTINGS = 0x99622c0c,
    TG_MTPROTO_BOOL_TRUE = 0x997275b5,
    TG_MTPROTO_BOOL_FALSE = 0xbc799737,
    TG_MTPROTO_NOTIFICATION_SOUND_DEFAULT = 0x97e8bebe,
    TG_MTPROTO_NOTIFICATION_SOUND_NONE = 0x6f0c34df,
    TG_MTPROTO_NOTIFICATION_SOUND_LOCAL = 0x830b9ae4,
    TG_MTPROTO_NOTIFICATION_SOUND_RINGTONE = 0xff6c8049,
    TG_MTPROTO_DRAFT_MESSAGE_EMPTY = 0x1b0c841a,
    TG_MTPROTO_DRAFT_MESSAGE = 0x96eaa5eb,
    // messages
    TG_MTPROTO_MESSAGE = 0x9815cec8,
    TG_MTPROTO_MESSAGE_EMPTY = 0x90a6ca84,
    TG_MTPROTO_MESSAGE_SERVICE = 0x7a800e0a,
    TG_MTPROTO_MESSAGE_FWD_HEADER = 0x4e4df4bb,
    TG_MTPROTO_MESSAGE_REPLY_HEADER = 0x6917560b,
    TG_MTPROTO_MESSAGE_REPLIES = 0x83d60fc2,
    TG_MTPROTO_MESSAGE_REACTIONS = 0x0a339f0b,
    TG_MTPROTO_REACTION_COUNT = 0xa3d1cb80,
    TG_MTPROTO_REACTION_EMPTY = 0x79f5d419,
    TG_MTPROTO_REACTION_EMOJI = 0x1b2286b8,
    TG_MTPROTO_REACTION_CUSTOM_EMOJI = 0x8935fc73,
    TG_MTPROTO_REACTION_PAID = 0x523da4eb,
    TG_MTPROTO_RESTRICTION_REASON = 0xd072acb4,
    TG_MTPROTO_MESSAGE_MEDIA_GEO = 0x56e0d474,
    TG_MTPROTO_MESSAGE_MEDIA_PHOTO = 0x695150d7,
    TG_MTPROTO_MESSAGE_MEDIA_DOCUMENT = 0x52d8ccd9,
    // users
    // user 0x020b1422: TG_MTPROTO_USER (tg_mtproto_login_api.h)
    TG_MTPROTO_USER_PROFILE_PHOTO_EMPTY = 0x4f11bae1,
    TG_MTPROTO_USER_PROFILE_PHOTO = 0x82d1f706,
    TG_MTPROTO_USER_STATUS_EMPTY = 0x09d05049,
    TG_MTPROTO_USER_STATUS_ONLINE = 0xedb93949,
    TG_MTPROTO_USER_STATUS_OFFLINE = 0x008c703f,
    TG_MTPROTO_USER_STATUS_RECENTLY = 0x7b197dc8,   // flags word
    TG_MTPROTO_USER_STATUS_LAST_WEEK = 0x541a1d1a,  // flags word
    TG_MTPROTO_USER_STATUS_LAST_MONTH = 0x65899777, // flags word
    TG_MTPROTO_USER_STATUS_RECENTLY_OLD = 0xe26f42f1,   // older form, no fields
    TG_MTPROTO_USER_STATUS_LAST_WEEK_OLD = 0x07bf09fc,  // older form, no fields
    TG_MTPROTO_USER_STATUS_LAST_MONTH_OLD = 0x77ebc742, // older form, no fields
    TG_MTPROTO_EMOJI_STATUS_EMPTY = 0x2de11aae,
    TG_MTPROTO_EMOJI_STATUS = 0xe7ff068a,
    TG_MTPROTO_EMOJI_STATUS_COLLECTIBLE = 0x7184603b,
    TG_MTPROTO_USERNAME = 0xb4073647,
    TG_MTPROTO_PEER_COLOR = 0xb54b5acf,
    // chats
    TG_MTPROTO_CHAT = 0x41cbf256,
    TG_MTPROTO_CHANNEL = 0xfe685355,
    TG_MTPROTO_CHAT_EMPTY = 0x29562865,
    TG_MTPROTO_CHAT_FORBIDDEN = 0x6592a1a7,
    TG_MTPROTO_CHANNEL_FORBIDDEN = 0x17d493d5,
    TG_MTPROTO_CHAT_PHOTO_EMPTY = 0x37c1011c,
    TG_MTPROTO_CHAT_PHOTO = 0x1c6e1c11,
    TG_MTPROTO_CHAT_ADMIN_RIGHTS = 0x5fb224d5,
    TG_MTPROTO_CHAT_BANNED_RIGHTS = 0x9f120418,
    TG_MTPROTO_INPUT_CHANNEL_EMPTY = 0xee8c1e86,
    // entities
    TG_MTPROTO_ENTITY_BOLD = 0xbd610bc9,
    TG_MTPROTO_ENTITY_ITALIC = 0x826f8b60,
    TG_MTPROTO_ENTITY_CODE = 0x28a20571,
    TG_MTPROTO_ENTITY_PRE = 0x73924be0,
    TG_MTPROTO_ENTITY_STRIKE = 0xbf0693d4,
    TG_MTPROTO_ENTITY_TEXT_URL = 0x76a6d327,
    TG_MTPROTO_ENTITY_MENTION_NAME = 0xdc7b1140,
    TG_MTPROTO_ENTITY_CUSTOM_EMOJI = 0xc8cf05f8,
    TG_MTPROTO_ENTITY_MENTION = 0xfa04579d,
    TG_MTPROTO_ENTITY_HASHTAG = 0x6f635b0d,
    TG_MTPROTO_ENTITY_BOT_COMMAND = 0x6cef8ac7,
    TG_MTPROTO_ENTITY_URL = 0x6ed02538,
    TG_MTPROTO_ENTITY_EMAIL = 0x64e475c2,
    TG_MTPROTO_ENTITY_CASHTAG = 0x4c4e743f,
    TG_MTPROTO_ENTITY_UNDERLINE = 0x9c4e7e8b,
    TG_MTPROTO_ENTITY_PHONE = 0x9b69e34b,
    TG_MTPROTO_ENTITY_BANK_CARD = 0x761e6af4,
    TG_MTPROTO_ENTITY_SPOILER = 0x32ca960f,
    TG_MTPROTO_ENTITY_UNKNOWN = 0xbb92ba95,
    TG_MTPROTO_ENTITY_BLOCKQUOTE = 0xf1ccaaac,     // flags word, offset, length
    TG_MTPROTO_ENTITY_BLOCKQUOTE_OLD = 0x020df5d0, // older form: offset, length
};

constexpr uint32_t TG_MTPROTO_DIALOG_PEER_LIST_MAX = 32;
constexpr uint32_t TG_MTPROTO_MESSAGE_TEXT_LIST_MAX = 64;
constexpr size_t TG_MTPROTO_QUOTE_TEXT_SIZE = 96; // at most 95 bytes plus NUL
// The media placeholders a message without a caption gets.
constexpr const char *TG_MTPROTO_MEDIA_TEXT_GEO = "[Location]";
constexpr const char *TG_MTPROTO_MEDIA_TEXT_PHOTO = "[Photo]";
constexpr const char *TG_MTPROTO_MEDIA_TEXT_DOCUMENT = "[File]";
constexpr const char *TG_MTPROTO_MEDIA_TEXT_OTHER = "[Media]";

// ---- records --------------------------------------------------------------------

// The headers of a messages.Dialogs result: the vector lengths, each vector
// walked to reach the next (one that does not walk leaves the later ones 0).
struct tg_mtproto_dialogs_summary {
    uint32_t constructor;
    uint32_t total_count; // dialogsSlice and dialogsNotModified only
    uint32_t dialogs;
    uint32_t messages;
    uint32_t chats;
    uint32_t users;
    uint32_t slice;        // 1 for dialogsSlice
    uint32_t not_modified; // 1 for dialogsNotModified
};

// The headers of a messages.Messages result, by the same rule.
struct tg_mtproto_messages_summary {
    uint32_t constructor;
    uint32_t flags;       // messagesSlice and channelMessages
    uint32_t total_count; // all but messages.messages
    uint32_t messages;
    uint32_t chats;
    uint32_t users;
    uint32_t slice;        // 1 for messagesSlice
    uint32_t not_modified; // 1 for messagesNotModified
    uint32_t channel;      // 1 for channelMessages
};

// The result of messages.sendMessage as far as the program needs it.
struct tg_mtproto_updates_summary {
    uint32_t constructor;
    uint32_t flags;
    uint32_t message_id;
    uint32_t date;
    uint32_t short_sent; // 1 for updateShortSentMessage
};

struct tg_mtproto_dialog_peer_entry {
    tg_mtproto_peer_ref peer; // no access hash
    uint32_t top_message;
    uint32_t unread_count;
    uint32_t read_outbox_max_id;
};

struct tg_mtproto_dialog_peer_list {
    uint32_t count;       // entries filled, at most 32
    uint32_t total_count; // dialogsSlice: its count; otherwise the vector length
    uint32_t truncated;   // 1 when more than 32 peers were listed
    tg_mtproto_dialog_peer_entry entries[TG_MTPROTO_DIALOG_PEER_LIST_MAX];
};

// One message as the chat views show it.
struct tg_mtproto_message_text {
    uint32_t id;
    uint32_t date;
    uint32_t flags;           // the message's flags word
    tg_mtproto_peer_ref from; // from_id; type 0 when absent; no access hash
    uint32_t out;             // flags bit 1
    uint32_t has_text;        // text not empty
    char text[TG_MTPROTO_MESSAGE_TEXT_SIZE]; // first 4095 bytes, markers applied
    uint32_t has_reply;
    uint32_t reply_to_msg_id;
    char quote[TG_MTPROTO_QUOTE_TEXT_SIZE]; // first 95 bytes of the quoted text
};

struct tg_mtproto_message_text_list {
    uint32_t count;              // entries filled, at most 64
    uint32_t total_count;        // the result's count, or the vector length
    uint32_t truncated;          // 1 when more messages were sent than kept
    uint32_t first_failed;       // the unknown constructor that ended the read (0: none)
    uint32_t vector_count;       // messages in the vector (as the server says)
    uint32_t failed;             // messages that could not be read (the rest of the vector)
    tg_mtproto_message_text entries[TG_MTPROTO_MESSAGE_TEXT_LIST_MAX];
};

// ---- lower-level readers ------------------------------------------------------------

// Peer: peerUser, peerChat or peerChannel and its 64-bit id (access hash 0,
// has_access_hash 0). Anything else is invalid-data.
[[nodiscard]] tg_mtproto_tl_status tg_read_peer_ref(tg_mtproto_tl_reader *r,
                                                   tg_mtproto_peer_ref *peer);

// One Dialog. dialog: its peer, top_message, unread_count and
// read_outbox_max_id are kept; notify settings, a draft (draftMessageEmpty,
// or a draftMessage without reply, media or suggested post) and the optional
// ints are stepped over. dialogFolder is stepped over whole and yields peer
// type 0. Outputs may be null (then nothing is stored there).
[[nodiscard]] tg_mtproto_tl_status tg_read_dialog_peer(tg_mtproto_tl_reader *r,
                                                      tg_mtproto_peer_ref *peer,
                                                      uint32_t *top_message,
                                                      uint32_t *unread_count,
                                                      uint32_t *read_outbox_max_id);

// One Message from a reader at its constructor; the reader ends after it.
// The record (may be null: then nothing is stored, the message is only read)
// is cleared first. message: id, date, flags, from_id, out, the reply
// header's id and quote (messageReplyHeader; a story reply header sets no
// reply), the text (the caption of a media message) with its formatting
// entities as markers; a media message without text gets its placeholder
// ("[Photo]", "[File]", "[Location]", "[Media]"); every other field is
// stepped over by the walker. messageService and messageEmpty: id (and
// date, from_id) with has_text 0. `peer` (may be null) receives peer_id. A
// message that does not read: invalid-data, with *unknown (may be null) the
// unknown constructor that stopped it (0 for a broken field).
[[nodiscard]] tg_mtproto_tl_status tg_read_message(tg_mtproto_tl_reader *r,
                                                  tg_mtproto_message_text *text,
                                                  tg_mtproto_peer_ref *peer, uint32_t *unknown);
// The same; *complete (may be null) is 1 on success (the reader always ends
// after a message that reads).
[[nodiscard]] tg_mtproto_tl_status tg_read_common_message_text(tg_mtproto_tl_reader *r,
                                                              tg_mtproto_message_text *text,
                                                              tg_mtproto_peer_ref *peer,
                                                              int *complete = nullptr);

// MessageReplyHeader: reply_to_msg_id (0 when absent) and the quote text (at
// most min(95, capacity - 1) bytes; `quote` may be null); reply_from,
// reply_media, quote entities and the rest are stepped over; a story reply
// header gives 0 and no quote.
[[nodiscard]] tg_mtproto_tl_status tg_read_message_reply_header(tg_mtproto_tl_reader *r,
                                                               uint32_t *reply_to_msg_id,
                                                               char *quote,
                                                               size_t quote_capacity);

// A Vector<MessageEntity>. Bold, italic, code, pre, strike are kept as
// (style, offset, length) in order up to `capacity` (entities may be null
// with capacity 0); every other entity of the layer is stepped over; an
// unknown constructor is invalid-data.
// *kept (may be null) gets the number kept.
[[nodiscard]] tg_mtproto_tl_status tg_read_message_entity_vector(tg_mtproto_tl_reader *r,
                                                                tg_mtproto_entity *entities,
                                                                uint32_t capacity,
                                                                uint32_t *kept);

// Skip routines: each steps over one object of its type (or the vector) with
// the walker, or fails with invalid-data.
// One boxed object of a schema type (TG_TL_TYPE_... of tg_tl_schema.h).
[[nodiscard]] tg_mtproto_tl_status tg_skip_object(tg_mtproto_tl_reader *r, uint16_t type);
// MessageFwdHeader.
[[nodiscard]] tg_mtproto_tl_status tg_skip_message_fwd_header(tg_mtproto_tl_reader *r);
// messageReplies.
[[nodiscard]] tg_mtproto_tl_status tg_skip_message_replies(tg_mtproto_tl_reader *r);
// MessageReactions.
[[nodiscard]] tg_mtproto_tl_status tg_skip_message_reactions(tg_mtproto_tl_reader *r);
// Vector<RestrictionReason>.
[[nodiscard]] tg_mtproto_tl_status tg_skip_restriction_reason_vector(tg_mtproto_tl_reader *r);
// NotificationSound.
[[nodiscard]] tg_mtproto_tl_status tg_skip_notification_sound(tg_mtproto_tl_reader *r);
// UserStatus.
[[nodiscard]] tg_mtproto_tl_status tg_skip_user_status(tg_mtproto_tl_reader *r);
// ChatPhoto (chatPhotoEmpty or chatPhoto).
[[nodiscard]] tg_mtproto_tl_status tg_skip_chat_photo(tg_mtproto_tl_reader *r);

// A vector header: the vector constructor and a count that the bytes left
// could hold at `min_element_size` bytes per element (at least 4).
[[nodiscard]] tg_mtproto_tl_status tg_read_vector_header(tg_mtproto_tl_reader *r,
                                                        uint32_t min_element_size,
                                                        uint32_t *count);

// ---- parsers ---------------------------------------------------------------------------

// messages.dialogs, dialogsSlice, dialogsNotModified.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_dialogs_summary(uint32_t constructor, const uint8_t *body, uint32_t length,
                                 tg_mtproto_dialogs_summary *summary);

// messages.dialogs, dialogsSlice, peerDialogs (dialogsNotModified: an empty
// list). Dialogs are read until one fails (ok); peers beyond 32 set truncated.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_dialog_peer_list(uint32_t constructor, const uint8_t *body, uint32_t length,
                                  tg_mtproto_dialog_peer_list *list);

// messages.messages, messagesSlice, channelMessages, messagesNotModified:
// the counters and the lengths of the messages, chats and users vectors
// (each vector is walked to reach the next; one that does not walk leaves
// the later lengths 0).
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_messages_summary(uint32_t constructor, const uint8_t *body, uint32_t length,
                                  tg_mtproto_messages_summary *summary);

// messages.messages, messagesSlice, channelMessages (messagesNotModified: an
// empty list). Messages with text are kept in order (at most 64, more set
// truncated). A message that does not read ends the list (ok): what was read
// before it is kept, `failed` counts it and every message after it, and
// first_failed is the unknown constructor that stopped it (0 when a field
// was broken).
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_message_text_list(uint32_t constructor, const uint8_t *body, uint32_t length,
                                   tg_mtproto_message_text_list *list);

// updateShortSentMessage: flags, id, date kept (pts dropped), short_sent 1.
// Any other constructor: only the constructor is recorded, ok.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_updates_summary(uint32_t constructor, const uint8_t *body, uint32_t length,
                                 tg_mtproto_updates_summary *summary);

// The id of the message sent with this random_id: the id of an
// updateShortSentMessage answer, else of the updateMessageID carrying the
// random_id inside an updates answer (wherever the schema puts one: the
// walker visits every update). 0 when neither is there.
[[nodiscard]] uint32_t tg_mtproto_find_sent_message_id(uint32_t constructor, const uint8_t *body,
                                                       uint32_t length, uint32_t random_high,
                                                       uint32_t random_low);

// updateReadHistoryOutbox from a body starting at its constructor: the peer
// and max_id (pts and pts_count are read and dropped, so a reader ends after
// the update). Outputs are cleared first.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_update_read_history_outbox(const uint8_t *body, uint32_t length,
                                            tg_mtproto_peer_ref *peer, uint32_t *max_id);
// The same from a reader already past the constructor.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_read_update_read_history_outbox(tg_mtproto_tl_reader *r, tg_mtproto_peer_ref *peer,
                                           uint32_t *max_id);

// One Message of an update (tg_read_common_message_text under the name the
// update collector uses).
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_read_update_message_text(
    tg_mtproto_tl_reader *r, tg_mtproto_message_text *text, tg_mtproto_peer_ref *peer);

// The line a list with unreadable messages shows, e.g. "2 messages could not
// be shown (unknown 0x12345678)" (without the parenthesis when no unknown
// constructor stopped it); "" when every message was read. Returns its
// length (cut to capacity - 1).
size_t tg_mtproto_format_not_shown(const tg_mtproto_message_text_list *list, char *out,
                                   size_t capacity);

// ---- shared with the peer-cache parsers ------------------------------------------------

// Copies a TL string from the reader into `out` (at most min(limit,
// capacity - 1) bytes, NUL-terminated; `out` may be null to drop it).
[[nodiscard]] tg_mtproto_tl_status tg_read_string_into(tg_mtproto_tl_reader *r, char *out,
                                                      size_t capacity, size_t limit);
// Steps over one Message with the walker; *complete (may be null) 1 on
// success.
[[nodiscard]] tg_mtproto_tl_status tg_skip_message(tg_mtproto_tl_reader *r, int *complete);

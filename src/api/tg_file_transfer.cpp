/*
 * Moves files over an MTProto connection. It uploads a local file in parts and posts it as a photo
 * or document, finds the media of one message, downloads that media in chunks to a new file, and
 * carries an authorization from one session to another. Each request is serialised with a TL
 * writer, then wrapped into the shared g_query buffer by wrap and sent by send_query. send_query
 * maps transport failures, rpc_error answers and FILE_MIGRATE redirects to transfer statuses, and
 * closes the connection after any failed exchange. Answers are read with plain TL reads, or with
 * the schema walker, whose typed readers fill a tg_transfer_media record that tg_transfer_download
 * turns back into a file location. Because g_query is shared, one exchange must finish before the
 * next is built.
 */
#include "tg_file_transfer.h"

#include "tg_file.h"
#include "tg_mtproto_engine.h"
#include "tg_mtproto_parse.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_wipe.h"
#include "tg_platform.h"
#include "tg_report.h"
#include "tg_tl_walk.h"

#include <cstring>

namespace {

using tl = tg_mtproto_tl_status;
constexpr tl OK = TG_MTPROTO_TL_OK;
constexpr tl BAD = TG_MTPROTO_TL_INVALID_DATA;

// Packets an exchange may read before its answer.
constexpr uint32_t kPackets = 64;

// Constructors of the layer-214 schema.
enum : uint32_t {
    kVector = 0x1cb5c415,
    kBoolTrue = 0x997275b5,
    kSaveFilePart = 0xb304a621,
    kSaveBigFilePart = 0xde7b673d,
    kInputFile = 0xf52ff27f,
    kInputFileBig = 0xfa4f0bb5,
    kSendMedia = 0xac55d9c1,
    kInputMediaUploadedPhoto = 0x1e287d04,
    kInputMediaUploadedDocument = 0x037c9330,
    kAttributeFilename = 0x15590068,
    kGetMessages = 0x63c66506,
    kChannelsGetMessages = 0xad8c9a23,
    kInputMessageId = 0xa676a322,
    kInputChannel = 0xf35aec28,
    kGetFile = 0xbe5335be,
    kInputDocumentFileLocation = 0xbad07584,
    kInputPhotoFileLocation = 0x40181ffe,
    kUploadFile = 0x096a18d5,
    kExportAuthorization = 0xe5bfffcd,
    kExportedAuthorization = 0xb434e2b8,
    kImportAuthorization = 0xa57a7dad,
    kAuthorization = 0x2ea2c0d4,
};

// The one query buffer: a 512 KiB part with its call and wrappers.
uint8_t g_query[TG_MTPROTO_QUERY_MAX];

// ---- reading ----------------------------------------------------------------------------
//
// Typed readers on the schema walker's object cursor: each reads the fields
// the file needs and leaves every other field (and every other constructor
// of its type) to the walker. Whatever the walker or a reader cannot read
// ends the read with invalid-data; nothing is taken from an object the
// cursor did not open.

tl u32(tg_mtproto_tl_reader *r, uint32_t *v) { return tg_mtproto_tl_read_u32(r, v); }

// Any walker status other than success becomes invalid data.
tl walked(tg_tl_walk_status st) { return st == TG_TL_WALK_OK ? OK : BAD; }

// Hands every present field of `o` to `each` (which reads it whole or leaves
// it to the walker); the reader ends after the object.
template <typename Each>
tl each_field(tg_tl_object *o, Each each)
{
    uint16_t f;
    tg_tl_walk_status st;
    // A non-OK result from the callback ends the walk at once and is returned as it is.
    while ((st = tg_tl_object_next(o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END)
        TG_TL_TRY(each(f));
    return walked(st);
}

// A boxed Vector whose elements `each` reads; *count (may be null) gets its
// count.
template <typename Each>
tl each_element(tg_mtproto_tl_reader *r, tg_tl_walk *w, uint32_t *count, Each each)
{
    uint32_t n = 0;
    TG_TL_TRY(walked(tg_tl_vector_header(r, &n, w)));
    for (uint32_t i = 0; i < n; ++i)
        TG_TL_TRY(each());
    // *count is written only when every element was read.
    if (count != nullptr)
        *count = n;
    return OK;
}

// A string into a field of the record (cut to fit, NUL-terminated).
template <size_t N>
tl text_into(tg_mtproto_tl_reader *r, char (&out)[N])
{
    return tg_read_string_into(r, out, N, N - 1);
}

tl read_reference(tg_mtproto_tl_reader *r, tg_transfer_media *m)
{
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    TG_TL_TRY(tg_mtproto_tl_read_bytes(r, &p, &n));
    // A reference longer than the record holds fails the read; it is not cut.
    if (n > sizeof m->file_reference)
        return BAD;
    std::memcpy(m->file_reference, p, n);
    m->file_reference_length = n;
    return OK;
}

// One PhotoSize. photoSize and photoSizeProgressive (the last of its sizes
// is the whole picture's) name a file to fetch; the largest picture wins
// (a later one of the same area too). Stripped, cached, path and empty sizes
// are thumbnails carried inline, never fetched.
tl read_photo_size(tg_mtproto_tl_reader *r, tg_tl_walk *w, tg_transfer_media *best)
{
    // Both fetchable constructors are read through the photoSize field ids, which this check shows
    // coincide for type, w and h.
    static_assert(TG_TL_F_photoSize_type == TG_TL_F_photoSizeProgressive_type &&
                  TG_TL_F_photoSize_w == TG_TL_F_photoSizeProgressive_w &&
                  TG_TL_F_photoSize_h == TG_TL_F_photoSizeProgressive_h);
    tg_tl_object o;
    TG_TL_TRY(walked(tg_tl_object_open(r, TG_TL_TYPE_PhotoSize, &o, w)));
    const bool plain = o.id == TG_TL_ID_photoSize;
    const bool progressive = o.id == TG_TL_ID_photoSizeProgressive;
    char type[sizeof best->thumb_size] = "";
    uint32_t width = 0, height = 0, size = 0;
    const tl read = each_field(&o, [&](uint16_t f) -> tl {
        // Any other PhotoSize constructor is walked with none of its fields read, so it never
        // reaches best.
        if (!plain && !progressive)
            return OK;
        switch (f) {
        case TG_TL_F_photoSize_type: return text_into(r, type);
        case TG_TL_F_photoSize_w: return u32(r, &width);
        case TG_TL_F_photoSize_h: return u32(r, &height);
        default: break;
        }
        if (plain && f == TG_TL_F_photoSize_size)
            return u32(r, &size);
        if (progressive && f == TG_TL_F_photoSizeProgressive_sizes) {
            uint32_t n = 0;
            // size ends as the last element, the whole picture's byte count; an empty list fails
            // the read.
            TG_TL_TRY(each_element(r, w, &n, [&] { return u32(r, &size); }));
            return n > 0 ? OK : BAD;
        }
        return OK;
    });
    if (read != OK)
        return read;
    // best starts cleared, so the first fetchable size always wins, and a later one wins on equal
    // or larger area. E.g. 90x90, then 320x320, then 800x600: each replaces the one before (8100,
    // 102400, 480000). The areas are computed in 64 bits, so two 32-bit sides cannot overflow.
    if ((plain || progressive) && size > 0 && type[0] != '\0' &&
        uint64_t{width} * height >= uint64_t{best->width} * best->height) {
        best->width = width;
        best->height = height;
        best->size = size;
        // type has the size of thumb_size and is NUL-terminated, so the whole array is copied.
        std::memcpy(best->thumb_size, type, sizeof type);
    }
    return OK;
}

// A DocumentAttribute: the file name and an image's size are kept.
tl read_attribute(tg_mtproto_tl_reader *r, tg_tl_walk *w, tg_transfer_media *m)
{
    tg_tl_object o;
    TG_TL_TRY(walked(tg_tl_object_open(r, TG_TL_TYPE_DocumentAttribute, &o, w)));
    const bool name = o.id == TG_TL_ID_documentAttributeFilename;
    const bool image = o.id == TG_TL_ID_documentAttributeImageSize;
    // Fields of other attributes are left to the walker; a later image-size attribute overwrites
    // an earlier width and height.
    return each_field(&o, [&](uint16_t f) -> tl {
        if (name && f == TG_TL_F_documentAttributeFilename_file_name)
            return text_into(r, m->file_name);
        if (image && f == TG_TL_F_documentAttributeImageSize_w)
            return u32(r, &m->width);
        if (image && f == TG_TL_F_documentAttributeImageSize_h)
            return u32(r, &m->height);
        return OK;
    });
}

// A Document; documentEmpty leaves the kind none.
tl read_document(tg_mtproto_tl_reader *r, tg_tl_walk *w, tg_transfer_media *m)
{
    tg_tl_object o;
    TG_TL_TRY(walked(tg_tl_object_open(r, TG_TL_TYPE_Document, &o, w)));
    // documentEmpty is finished unread, so m keeps whatever the caller cleared it to, with kind
    // none.
    if (o.id != TG_TL_ID_document)
        return walked(tg_tl_object_finish(&o));
    uint32_t size_hi = 0, size_lo = 0;
    const tl read = each_field(&o, [&](uint16_t f) -> tl {
        switch (f) {
        case TG_TL_F_document_id: return tg_mtproto_tl_read_u64(r, &m->id_high, &m->id_low);
        case TG_TL_F_document_access_hash:
            return tg_mtproto_tl_read_u64(r, &m->access_hash_high, &m->access_hash_low);
        case TG_TL_F_document_file_reference: return read_reference(r, m);
        case TG_TL_F_document_mime_type: return text_into(r, m->mime_type);
        case TG_TL_F_document_size:
            TG_TL_TRY(tg_mtproto_tl_read_u64(r, &size_hi, &size_lo));
            // A size with its top bit set is refused; the 64-bit size is assembled only after
            // every field has been read.
            return size_hi < 0x80000000u ? OK : BAD;
        case TG_TL_F_document_dc_id: return u32(r, &m->dc_id);
        case TG_TL_F_document_attributes:
            return each_element(r, w, nullptr, [&] { return read_attribute(r, w, m); });
        default: return OK; // thumbnails, video thumbnails, the date
        }
    });
    if (read != OK)
        return read;
    m->size = (uint64_t{size_hi} << 32) | size_lo;
    m->kind = TG_TRANSFER_MEDIA_DOCUMENT;
    return OK;
}

// A Photo; photoEmpty, or a photo without a size to fetch, leaves the kind
// none (and the record clear).
tl read_photo(tg_mtproto_tl_reader *r, tg_tl_walk *w, tg_transfer_media *m)
{
    tg_tl_object o;
    TG_TL_TRY(walked(tg_tl_object_open(r, TG_TL_TYPE_Photo, &o, w)));
    if (o.id != TG_TL_ID_photo)
        return walked(tg_tl_object_finish(&o));
    const tl read = each_field(&o, [&](uint16_t f) -> tl {
        switch (f) {
        case TG_TL_F_photo_id: return tg_mtproto_tl_read_u64(r, &m->id_high, &m->id_low);
        case TG_TL_F_photo_access_hash:
            return tg_mtproto_tl_read_u64(r, &m->access_hash_high, &m->access_hash_low);
        case TG_TL_F_photo_file_reference: return read_reference(r, m);
        case TG_TL_F_photo_sizes:
            return each_element(r, w, nullptr, [&] { return read_photo_size(r, w, m); });
        case TG_TL_F_photo_dc_id: return u32(r, &m->dc_id);
        default: return OK; // the date, video sizes
        }
    });
    if (read != OK)
        return read;
    // With no fetchable size there is no location to ask for, so the whole record is cleared, ids
    // and reference included.
    if (m->thumb_size[0] == '\0')
        *m = tg_transfer_media{};
    else
        m->kind = TG_TRANSFER_MEDIA_PHOTO;
    return OK;
}

// A MessageMedia: the photo of messageMediaPhoto or the document of
// messageMediaDocument lands in `m`; everything else (other media, a
// document's alternatives and video cover) is stepped over.
tl read_media(tg_mtproto_tl_reader *r, tg_tl_walk *w, tg_transfer_media *m)
{
    tg_tl_object o;
    TG_TL_TRY(walked(tg_tl_object_open(r, TG_TL_TYPE_MessageMedia, &o, w)));
    // Only the one named field of each of the two constructors is opened; read_photo and
    // read_document fill m directly.
    return each_field(&o, [&](uint16_t f) -> tl {
        if (o.id == TG_TL_ID_messageMediaPhoto && f == TG_TL_F_messageMediaPhoto_photo)
            return read_photo(r, w, m);
        if (o.id == TG_TL_ID_messageMediaDocument && f == TG_TL_F_messageMediaDocument_document)
            return read_document(r, w, m);
        return OK;
    });
}

// One Message, read whole: *id gets its id, *empty is set for messageEmpty,
// and the media of a message with id `wanted` lands in `m` when `m` is set
// (any other media is stepped over).
tl read_message_media(tg_mtproto_tl_reader *r, tg_tl_walk *w, uint32_t wanted, uint32_t *id,
                      int *empty, tg_transfer_media *m)
{
    tg_tl_object o;
    TG_TL_TRY(walked(tg_tl_object_open(r, TG_TL_TYPE_Message, &o, w)));
    *empty = o.id == TG_TL_ID_messageEmpty ? 1 : 0;
    return each_field(&o, [&](uint16_t f) -> tl {
        // messageEmpty and messageService give only their id, so a service message never supplies
        // media.
        switch (o.id) {
        case TG_TL_ID_messageEmpty: return f == TG_TL_F_messageEmpty_id ? u32(r, id) : OK;
        case TG_TL_ID_messageService: return f == TG_TL_F_messageService_id ? u32(r, id) : OK;
        default: break;
        }
        if (f == TG_TL_F_message_id)
            return u32(r, id);
        // The media is taken only if the id field came earlier in the walk and matched wanted;
        // otherwise it is stepped over.
        if (f == TG_TL_F_message_media && m != nullptr && *id == wanted)
            return read_media(r, w, m);
        return OK;
    });
}

// The field of a messages.Messages constructor that holds its messages, or
// TG_TL_FIELD_END (messagesNotModified).
uint16_t messages_field(uint32_t constructor)
{
    // Any constructor not listed, messagesNotModified among them, gives the end marker, which no
    // walked field equals, so no messages are read.
    switch (constructor) {
    case TG_TL_ID_messages_messages: return TG_TL_F_messages_messages_messages;
    case TG_TL_ID_messages_messagesSlice: return TG_TL_F_messages_messagesSlice_messages;
    case TG_TL_ID_messages_channelMessages: return TG_TL_F_messages_channelMessages_messages;
    default: return TG_TL_FIELD_END;
    }
}

// ---- writing ----------------------------------------------------------------------------

tl write_input_file(tg_mtproto_tl_writer *w, uint32_t id_hi, uint32_t id_lo, uint32_t parts,
                    bool big, const char *name)
{
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, big ? kInputFileBig : kInputFile));
    TG_TL_TRY(tg_mtproto_tl_write_u64(w, id_hi, id_lo));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, parts));
    // The name is written without its NUL.
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, name, static_cast<uint32_t>(std::strlen(name))));
    if (!big)
        TG_TL_TRY(tg_mtproto_tl_write_bytes(w, "", 0)); // no MD5: the transport is checked
    return OK;
}

tl write_location(tg_mtproto_tl_writer *w, const tg_transfer_media *m)
{
    const bool photo = m->kind == TG_TRANSFER_MEDIA_PHOTO;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, photo ? kInputPhotoFileLocation
                                               : kInputDocumentFileLocation));
    TG_TL_TRY(tg_mtproto_tl_write_u64(w, m->id_high, m->id_low));
    TG_TL_TRY(tg_mtproto_tl_write_u64(w, m->access_hash_high, m->access_hash_low));
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, m->file_reference, m->file_reference_length));
    // A document location carries an empty thumbnail size; a photo's names the size chosen by
    // read_photo_size.
    const char *thumb = photo ? m->thumb_size : "";
    return tg_mtproto_tl_write_bytes(w, thumb, static_cast<uint32_t>(std::strlen(thumb)));
}

// ---- exchanges --------------------------------------------------------------------------

// Wraps `inner` into g_query.
bool wrap(tg_transfer_session *s, const uint8_t *inner, uint32_t n, uint32_t *length)
{
    // The wrapped query starts at g_query and *length gets its full size; a query that does not
    // fit is reported and ends the exchange.
    if (tg_mtproto_build_initialized_query(g_query, sizeof g_query, length, s->api_id, inner,
                                           n) != 0) {
        tg_report(s->diag, s->label, "query-build-failed");
        return false;
    }
    return true;
}

// Sends g_query[0, length) and reads its answer: ok with a result that is
// not an rpc_error (gzip unpacked), else the failure.
tg_transfer_status send_query(tg_transfer_session *s, uint32_t length,
                              tg_mtproto_rpc_result *result)
{
    // The rpc fields are reset first, so a caller never reads the previous answer's error.
    s->rpc_code = 0;
    s->rpc_message[0] = '\0';
    const int rc = tg_mtproto_send_encrypted_query_limited(s->ctx, g_query, length, result,
                                                           s->diag, s->label, kPackets);
    if (rc != TG_MTPROTO_QUERY_OK) {
        // The connection may be out of step: it is closed, as after any
        // failed query, and the next one connects afresh.
        tg_mtproto_close_auth_context(s->ctx);
        if (rc == TG_MTPROTO_QUERY_NO_ANSWER)
            return TG_TRANSFER_NO_ANSWER;
        // A failure while a break is pending counts as interrupted, not as a failed exchange.
        return tg_platform_break_pending() ? TG_TRANSFER_INTERRUPTED : TG_TRANSFER_EXCHANGE_FAILED;
    }
    // answered counts every answer received, rpc errors included.
    ++s->answered;
    if (result->constructor == TG_MTPROTO_RPC_ERROR) {
        if (tg_mtproto_rpc_error_text(result, &s->rpc_code, s->rpc_message,
                                      sizeof s->rpc_message) != 0) {
            tg_report(s->diag, s->label, "rpc-error-parse-failed");
            return TG_TRANSFER_BAD_ANSWER;
        }
        static constexpr char kMigrate[] = "FILE_MIGRATE_";
        const size_t k = sizeof kMigrate - 1;
        // Only code 303 with FILE_MIGRATE_ followed by one digit from 1 to 5 that ends the message
        // redirects. FILE_MIGRATE_4 sets migrate_dc to 4; FILE_MIGRATE_10 and a bare FILE_MIGRATE_
        // fail the digit test and are printed as ordinary rpc errors.
        if (s->rpc_code == 303 && std::strncmp(s->rpc_message, kMigrate, k) == 0 &&
            s->rpc_message[k] >= '1' && s->rpc_message[k] <= '5' && s->rpc_message[k + 1] == '\0') {
            s->migrate_dc = static_cast<uint32_t>(s->rpc_message[k] - '0');
            return TG_TRANSFER_MIGRATE;
        }
        (void)tg_mtproto_print_rpc_error(s->label, result, s->diag);
        // Other errors leave their code and message in the session for the caller.
        return TG_TRANSFER_RPC_ERROR;
    }
    // A gzip-packed result is unpacked before it is returned, so callers read plain TL.
    if (tg_mtproto_unpack_gzip_result(result, s->diag, s->label) != 0)
        return TG_TRANSFER_BAD_ANSWER;
    return TG_TRANSFER_OK;
}

tg_transfer_status exchange(tg_transfer_session *s, const tg_mtproto_tl_writer &inner,
                            tg_mtproto_rpc_result *result)
{
    uint32_t length = 0;
    // A query that cannot be wrapped counts as an invalid argument and touches no connection.
    if (!wrap(s, inner.data, inner.position, &length))
        return TG_TRANSFER_INVALID_ARGUMENT;
    return send_query(s, length, result);
}

tg_transfer_status bad_answer(tg_transfer_session *s, const char *what, uint32_t constructor)
{
    tg_reportf(s->diag, s->label, "%s constructor 0x%08lx", what,
               static_cast<unsigned long>(constructor));
    return TG_TRANSFER_BAD_ANSWER;
}

bool ends_with_ci(const char *name, const char *suffix)
{
    const size_t n = std::strlen(name), k = std::strlen(suffix);
    if (n < k)
        return false;
    for (size_t i = 0; i < k; ++i) {
        // Only the name is lowercased, so every suffix passed in must be lowercase; e.g. Photo.JPG
        // ends with .jpg.
        char c = name[n - k + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// One upload part: the call's head is wrapped, the file's bytes are read
// straight after it into the query buffer.
tg_transfer_status send_part(tg_transfer_session *s, tg_file_reader *reader, uint32_t id_hi,
                             uint32_t id_lo, uint32_t part, uint32_t parts, bool big,
                             uint32_t n)
{
    // 32 bytes hold the largest head: constructor, id, part, part count and a four-byte length
    // prefix, 24 bytes in all.
    uint8_t head[32];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, head, sizeof head);
    bool ok = tg_mtproto_tl_write_u32(&w, big ? kSaveBigFilePart : kSaveFilePart) == OK &&
              tg_mtproto_tl_write_u64(&w, id_hi, id_lo) == OK &&
              tg_mtproto_tl_write_u32(&w, part) == OK &&
              (!big || tg_mtproto_tl_write_u32(&w, parts) == OK);
    // The bytes' length prefix: one byte below 254, else 0xfe and three bytes.
    const uint32_t prefix = n < 254 ? 1 : 4;
    if (n < 254) {
        ok = ok && tg_mtproto_tl_write_u8(&w, n) == OK;
    } else {
        // 0xfe lands in the low byte and n in the next three, as the little-endian u32 lays them
        // out, so n must stay below 2^24.
        ok = ok && tg_mtproto_tl_write_u32(&w, 0xFEu | (n << 8)) == OK;
    }
    uint32_t length = 0;
    // The head ends with the length prefix, so after wrapping, g_query from length onward is where
    // the bytes belong; they are read straight into place rather than copied through head.
    if (!ok || !wrap(s, head, w.position, &length))
        return TG_TRANSFER_INVALID_ARGUMENT;
    // Bytes are padded to 4 counting the prefix: n = 100 gives (1 + 100) % 4 = 1 and so 3 zero
    // bytes; n = 1000 gives (4 + 1000) % 4 = 0, so no padding.
    const uint32_t pad = (4 - (prefix + n) % 4) % 4;
    if (length + n + pad > sizeof g_query)
        return TG_TRANSFER_INVALID_ARGUMENT;
    size_t got = 0;
    // A short read means the file shrank since its size was taken.
    if (tg_file_reader_read(reader, g_query + length, n, &got) != TG_FILE_OK || got != n) {
        tg_report(s->diag, s->label, "file-read-failed (the file changed or cannot be read)");
        return TG_TRANSFER_FILE_UNREADABLE;
    }
    std::memset(g_query + length + n, 0, pad);
    tg_mtproto_rpc_result result;
    const tg_transfer_status st = send_query(s, length + n + pad, &result);
    if (st != TG_TRANSFER_OK)
        return st;
    // Any answer other than boolTrue counts as a refusal of the part.
    if (result.constructor != kBoolTrue)
        return bad_answer(s, "file-part-refused", result.constructor);
    return TG_TRANSFER_OK;
}

} // namespace

const char *tg_transfer_status_name(unsigned status)
{
    static constexpr const char *kNames[] = {
        "ok",          "invalid-argument", "file-unreadable", "file-too-large",
        "file-empty",  "exchange-failed",  "no-answer",       "rpc-error",
        "bad-answer",  "no-message",       "no-media",        "file-migrate",
        "out-exists",  "out-failed",       "size-mismatch",   "interrupted"};
    // A status is looked up by its numeric value; anything past the table reads unknown.
    return status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "unknown";
}

const char *tg_transfer_mime_type(const char *name)
{
    struct entry {
        const char *extension;
        const char *mime;
    };
    static constexpr entry kTypes[] = {
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".png", "image/png"},         {".gif", "image/gif"},
        {".webp", "image/webp"},       {".bmp", "image/bmp"},
        {".svg", "image/svg+xml"},     {".pdf", "application/pdf"},
        {".txt", "text/plain"},        {".md", "text/markdown"},
        {".html", "text/html"},        {".htm", "text/html"},
        {".csv", "text/csv"},          {".json", "application/json"},
        {".xml", "application/xml"},   {".zip", "application/zip"},
        {".gz", "application/gzip"},   {".tar", "application/x-tar"},
        {".7z", "application/x-7z-compressed"},
        {".lha", "application/x-lha"}, {".lzh", "application/x-lha"},
        {".mp3", "audio/mpeg"},        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},         {".flac", "audio/flac"},
        {".mp4", "video/mp4"},         {".webm", "video/webm"},
        {".mkv", "video/x-matroska"},  {".avi", "video/x-msvideo"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".odt", "application/vnd.oasis.opendocument.text"},
    };
    // The first entry whose extension ends the name wins, case aside: Report.PDF gives
    // application/pdf, and backup.tar.gz gives application/gzip because only the end is tested. A
    // null or unmatched name gives octet-stream.
    if (name != nullptr)
        for (const entry &e : kTypes)
            if (ends_with_ci(name, e.extension))
                return e.mime;
    return "application/octet-stream";
}

int tg_transfer_is_photo_name(const char *name)
{
    // Only these three extensions are sent as photos; every other name goes as a document.
    return name != nullptr && (ends_with_ci(name, ".jpg") || ends_with_ci(name, ".jpeg") ||
                               ends_with_ci(name, ".png"))
               ? 1
               : 0;
}

const char *tg_transfer_base_name(const char *path)
{
    if (path == nullptr)
        return "";
    // Only a slash separates; a path ending in one gives the empty name, which send_file refuses.
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

tg_transfer_status tg_transfer_check_file(const char *path, uint64_t *size)
{
    // *size reads 0 on each failure that comes before the open.
    if (size != nullptr)
        *size = 0;
    if (path == nullptr || path[0] == '\0' || size == nullptr)
        return TG_TRANSFER_INVALID_ARGUMENT;
    tg_file_reader reader;
    if (tg_file_reader_open(path, &reader) != TG_FILE_OK)
        return TG_TRANSFER_FILE_UNREADABLE;
    *size = reader.size;
    // One byte read proves the file is readable, not just there.
    uint8_t probe[1];
    size_t got = 0;
    const bool readable = tg_file_reader_read(&reader, probe, 1, &got) == TG_FILE_OK;
    tg_file_reader_close(&reader);
    if (!readable)
        return TG_TRANSFER_FILE_UNREADABLE;
    // Emptiness is checked before the size limit; a file whose size is nonzero but whose first
    // read returned nothing also counts as empty.
    if (*size == 0 || got == 0)
        return TG_TRANSFER_FILE_EMPTY;
    if (*size > TG_TRANSFER_FILE_MAX)
        return TG_TRANSFER_FILE_TOO_LARGE;
    return TG_TRANSFER_OK;
}

tg_transfer_status tg_transfer_send_file(tg_transfer_session *s, const tg_mtproto_peer_ref *peer,
                                         const char *path, const char *caption,
                                         tg_transfer_progress progress, void *user,
                                         uint32_t *message_id_out)
{
    if (message_id_out != nullptr)
        *message_id_out = 0;
    if (s == nullptr || s->ctx == nullptr || s->diag == nullptr || peer == nullptr ||
        path == nullptr)
        return TG_TRANSFER_INVALID_ARGUMENT;
    if (caption == nullptr)
        caption = "";
    if (std::strlen(caption) > TG_TRANSFER_CAPTION_MAX)
        return TG_TRANSFER_INVALID_ARGUMENT;
    uint64_t size = 0;
    const tg_transfer_status checked = tg_transfer_check_file(path, &size);
    if (checked != TG_TRANSFER_OK)
        return checked;
    const char *name = tg_transfer_base_name(path);
    // The base name is what the server is given as the file name; empty names and names over 255
    // bytes are refused.
    if (std::strlen(name) > 255 || name[0] == '\0')
        return TG_TRANSFER_INVALID_ARGUMENT;

    tg_file_reader reader;
    // The file is opened again for the upload; a size different from the checked one means it
    // changed in between.
    if (tg_file_reader_open(path, &reader) != TG_FILE_OK || reader.size != size) {
        tg_file_reader_close(&reader);
        return TG_TRANSFER_FILE_UNREADABLE;
    }
    // big picks both the save constructor of every part and the InputFile form in sendMedia, so
    // the two always agree.
    const bool big = size > TG_TRANSFER_SMALL_FILE_MAX;
    // Rounds up: a size of two parts and one byte gives three parts, the last one byte long.
    const uint32_t parts =
        static_cast<uint32_t>((size + TG_TRANSFER_PART_SIZE - 1) / TG_TRANSFER_PART_SIZE);
    // One random id names the file across all its parts and in sendMedia.
    uint32_t id_hi = 0, id_lo = 0;
    (void)tg_mtproto_draw_random_id(&id_hi, &id_lo);
    tg_transfer_status st = TG_TRANSFER_OK;
    // done counts the bytes handed to send_part; progress starts at 0 of size and is reported
    // after each accepted part.
    uint64_t done = 0;
    if (progress != nullptr)
        progress(user, 0, size);
    // The loop stops at the first failed part, and st keeps that failure.
    for (uint32_t part = 0; part < parts && st == TG_TRANSFER_OK; ++part) {
        if (tg_platform_break_pending()) {
            st = TG_TRANSFER_INTERRUPTED;
            break;
        }
        // Every part is PART_SIZE bytes except the last, which gets what remains.
        const uint32_t n = static_cast<uint32_t>(
            size - done < TG_TRANSFER_PART_SIZE ? size - done : TG_TRANSFER_PART_SIZE);
        st = send_part(s, &reader, id_hi, id_lo, part, parts, big, n);
        done += n;
        if (st == TG_TRANSFER_OK && progress != nullptr)
            progress(user, done, size);
    }
    // Nothing may follow the last byte: a file that grew is refused too.
    uint8_t extra[1];
    size_t more = 0;
    if (st == TG_TRANSFER_OK &&
        (tg_file_reader_read(&reader, extra, 1, &more) != TG_FILE_OK || more != 0)) {
        tg_report(s->diag, s->label, "file-read-failed (the file changed or cannot be read)");
        st = TG_TRANSFER_FILE_UNREADABLE;
    }
    tg_file_reader_close(&reader);
    if (st != TG_TRANSFER_OK)
        return st;

    // messages.sendMedia with the uploaded file.
    static uint8_t query[TG_TRANSFER_CAPTION_MAX + 1024];
    uint32_t random_hi = 0, random_lo = 0;
    (void)tg_mtproto_draw_random_id(&random_hi, &random_lo);
    // The choice rests on the name alone; the photo form takes no mime type or attributes.
    const bool photo = tg_transfer_is_photo_name(name) != 0;
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    auto build = [&]() -> tl {
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kSendMedia));
        // Flags 0: no optional field of sendMedia is written.
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, 0)); // flags
        TG_TL_TRY(tg_write_input_peer(&w, peer));
        if (photo) {
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kInputMediaUploadedPhoto));
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, 0));
            TG_TL_TRY(write_input_file(&w, id_hi, id_lo, parts, big, name));
        } else {
            const char *mime = tg_transfer_mime_type(name);
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kInputMediaUploadedDocument));
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, 0));
            TG_TL_TRY(write_input_file(&w, id_hi, id_lo, parts, big, name));
            TG_TL_TRY(tg_mtproto_tl_write_bytes(&w, mime, static_cast<uint32_t>(std::strlen(mime))));
            // A one-element Vector of DocumentAttribute holding the file name.
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kVector));
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, 1));
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kAttributeFilename));
            TG_TL_TRY(tg_mtproto_tl_write_bytes(&w, name, static_cast<uint32_t>(std::strlen(name))));
        }
        TG_TL_TRY(tg_mtproto_tl_write_bytes(&w, caption, static_cast<uint32_t>(std::strlen(caption))));
        // The random id written last is what tg_mtproto_find_sent_message_id matches in the answer
        // to find the new message's id.
        return tg_mtproto_tl_write_u64(&w, random_hi, random_lo);
    };
    if (build() != OK) {
        tg_report(s->diag, s->label, "query-build-failed");
        return TG_TRANSFER_INVALID_ARGUMENT;
    }
    tg_mtproto_rpc_result result;
    st = exchange(s, w, &result);
    if (st != TG_TRANSFER_OK)
        return st;
    // Whatever the search returns is stored; the status is OK either way once the exchange
    // succeeded.
    if (message_id_out != nullptr)
        *message_id_out = tg_mtproto_find_sent_message_id(result.constructor, result.body,
                                                          result.body_length, random_hi,
                                                          random_lo);
    return TG_TRANSFER_OK;
}

tg_mtproto_tl_status tg_transfer_read_messages_media(uint32_t constructor, const uint8_t *body,
                                                     uint32_t length, uint32_t message_id,
                                                     tg_transfer_media *media, uint32_t *found)
{
    // Both outputs are cleared before the arguments are checked, so a caller never sees values
    // from an earlier call.
    if (media != nullptr)
        *media = tg_transfer_media{};
    if (found != nullptr)
        *found = 0;
    if ((body == nullptr && length != 0) || media == nullptr || found == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    tg_tl_walk walk{};
    tg_tl_object o;
    const uint16_t messages = messages_field(constructor);
    // Every message of the list is read whole; the chats and users after it
    // are not needed. The record of a failed read is cleared.
    const tl st = [&]() -> tl {
        // The object is opened from the constructor the caller already has, not from the body.
        TG_TL_TRY(walked(tg_tl_object_open_id(&r, TG_TL_TYPE_messages_Messages, constructor, &o,
                                              &walk)));
        uint16_t f;
        tg_tl_walk_status next;
        while ((next = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
            // Fields before the messages are left to the walker.
            if (f != messages)
                continue;
            // Returning here leaves the chats and users unread; the reader need not reach the end
            // of the body.
            return each_element(&r, &walk, nullptr, [&]() -> tl {
                uint32_t id = 0;
                int empty = 0;
                if (*found) // the first message with the id is the one
                    return read_message_media(&r, &walk, message_id, &id, &empty, nullptr);
                TG_TL_TRY(read_message_media(&r, &walk, message_id, &id, &empty, media));
                // A matching messageEmpty counts as not found, and media read for a non-match is
                // cleared, so only the matching message's media survives.
                if (id == message_id && !empty)
                    *found = 1;
                else
                    *media = tg_transfer_media{};
                return OK;
            });
        }
        return walked(next);
    }();
    if (st != OK) {
        *media = tg_transfer_media{};
        *found = 0;
    }
    return st;
}

tg_transfer_status tg_transfer_find_media(tg_transfer_session *s, const tg_mtproto_peer_ref *peer,
                                          uint32_t message_id, tg_transfer_media *media)
{
    if (media != nullptr)
        *media = tg_transfer_media{};
    // Message ids are positive 32-bit values, so 0 and anything past 0x7FFFFFFF are refused before
    // any exchange.
    if (s == nullptr || s->ctx == nullptr || s->diag == nullptr || peer == nullptr ||
        media == nullptr || message_id == 0 || message_id > 0x7FFFFFFFu)
        return TG_TRANSFER_INVALID_ARGUMENT;
    // 64 bytes cover the longest form, channels.getMessages with an inputChannel and a one-id
    // vector: 40 bytes.
    uint8_t query[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    auto build = [&]() -> tl {
        if (peer->type == TG_MTPROTO_PEER_CHANNEL) {
            // A channel cannot be named without its access hash, so the build fails as an invalid
            // argument.
            if (!peer->has_access_hash)
                return TG_MTPROTO_TL_INVALID_ARGUMENT;
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kChannelsGetMessages));
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kInputChannel));
            TG_TL_TRY(tg_mtproto_tl_write_u64(&w, peer->id_high, peer->id_low));
            TG_TL_TRY(tg_mtproto_tl_write_u64(&w, peer->access_hash_high, peer->access_hash_low));
        } else {
            // Other peers use messages.getMessages, which takes the id list alone.
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kGetMessages));
        }
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kVector));
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, 1));
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kInputMessageId));
        return tg_mtproto_tl_write_u32(&w, message_id);
    };
    if (build() != OK) {
        tg_report(s->diag, s->label, "query-build-failed");
        return TG_TRANSFER_INVALID_ARGUMENT;
    }
    tg_mtproto_rpc_result result;
    const tg_transfer_status st = exchange(s, w, &result);
    if (st != TG_TRANSFER_OK)
        return st;
    uint32_t found = 0;
    if (tg_transfer_read_messages_media(result.constructor, result.body, result.body_length,
                                        message_id, media, &found) != OK)
        return bad_answer(s, "messages-parse-failed", result.constructor);
    // The order tells a missing message apart from a message that has no fetchable media.
    if (!found)
        return TG_TRANSFER_NO_MESSAGE;
    if (media->kind == TG_TRANSFER_MEDIA_NONE)
        return TG_TRANSFER_NO_MEDIA;
    return TG_TRANSFER_OK;
}

tg_transfer_status tg_transfer_download(tg_transfer_session *s, const tg_transfer_media *media,
                                        const char *out_path, tg_transfer_progress progress,
                                        void *user)
{
    if (s == nullptr || s->ctx == nullptr || s->diag == nullptr || media == nullptr ||
        media->kind == TG_TRANSFER_MEDIA_NONE || out_path == nullptr || out_path[0] == '\0')
        return TG_TRANSFER_INVALID_ARGUMENT;
    tg_file_writer out;
    // Starts a temporary output; an existing out_path stops the download before any exchange.
    switch (tg_file_writer_begin(out_path, &out)) {
    case TG_FILE_OK: break;
    case TG_FILE_EXISTS: return TG_TRANSFER_OUT_EXISTS;
    default: return TG_TRANSFER_OUT_FAILED;
    }
    // Whatever happens, the temporary file goes unless it got its name.
    struct dropper {
        tg_file_writer &w;
        ~dropper() { tg_file_writer_abort(&w); }
    } drop{out};

    uint64_t offset = 0;
    if (progress != nullptr)
        progress(user, 0, media->size);
    // Each round asks for CHUNK_SIZE bytes at offset, which advances only by the bytes written.
    for (;;) {
        if (tg_platform_break_pending())
            return TG_TRANSFER_INTERRUPTED;
        uint8_t query[256];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, query, sizeof query);
        auto build = [&]() -> tl {
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, kGetFile));
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, 0)); // flags: not precise, no CDN
            TG_TL_TRY(write_location(&w, media));
            // The 64-bit offset is written as its high and low halves.
            TG_TL_TRY(tg_mtproto_tl_write_u64(&w, static_cast<uint32_t>(offset >> 32),
                                              static_cast<uint32_t>(offset)));
            return tg_mtproto_tl_write_u32(&w, TG_TRANSFER_CHUNK_SIZE);
        };
        if (build() != OK) {
            tg_report(s->diag, s->label, "query-build-failed");
            return TG_TRANSFER_INVALID_ARGUMENT;
        }
        tg_mtproto_rpc_result result;
        const tg_transfer_status st = exchange(s, w, &result);
        if (st != TG_TRANSFER_OK)
            return st;
        // Only upload.file is accepted as an answer.
        if (result.constructor != kUploadFile)
            return bad_answer(s, "file-answer-unexpected", result.constructor);
        tg_mtproto_tl_reader r;
        tg_mtproto_tl_reader_init(&r, result.body, result.body_length);
        const uint8_t *bytes = nullptr;
        uint32_t n = 0;
        uint32_t mtime = 0;
        // The storage type is stepped over and mtime is read but not used; only the bytes are
        // kept.
        if (tg_tl_skip(&r, tg_tl_boxed(TG_TL_TYPE_storage_FileType), nullptr) != TG_TL_WALK_OK ||
            u32(&r, &mtime) != OK || tg_mtproto_tl_read_bytes(&r, &bytes, &n) != OK)
            return bad_answer(s, "file-answer-parse-failed", result.constructor);
        // offset never exceeds media->size, so the subtraction cannot wrap. A chunk larger than
        // asked for, or than what is left, is a mismatch: with size 1000 and 600 written, a
        // 500-byte chunk is refused.
        if (n > TG_TRANSFER_CHUNK_SIZE || n > media->size - offset) {
            tg_reportf(s->diag, s->label, "file-size-mismatch (more than the %llu bytes named)",
                       static_cast<unsigned long long>(media->size));
            return TG_TRANSFER_SIZE_MISMATCH;
        }
        // Bytes go to the temporary file as they arrive; nothing is named until commit.
        if (tg_file_writer_write(&out, bytes, n) != TG_FILE_OK) {
            tg_report(s->diag, s->label, "out-file-write-failed");
            return TG_TRANSFER_OUT_FAILED;
        }
        offset += n;
        if (progress != nullptr)
            progress(user, offset, media->size);
        // A short chunk marks the end; reaching the size exactly also stops, so a file of whole
        // chunks needs no extra request for an empty one.
        if (n < TG_TRANSFER_CHUNK_SIZE || offset == media->size)
            break;
    }
    // A download that ended early, e.g. 900 of 1000 bytes after a short chunk, is refused and the
    // temporary file dropped.
    if (offset != media->size) {
        tg_reportf(s->diag, s->label, "file-size-mismatch (%llu of %llu bytes)",
                   static_cast<unsigned long long>(offset),
                   static_cast<unsigned long long>(media->size));
        return TG_TRANSFER_SIZE_MISMATCH;
    }
    // The name is taken only now; EXISTS here means out_path appeared during the download.
    switch (tg_file_writer_commit(&out, out_path)) {
    case TG_FILE_OK: return TG_TRANSFER_OK;
    case TG_FILE_EXISTS: return TG_TRANSFER_OUT_EXISTS;
    default:
        tg_report(s->diag, s->label, "out-file-write-failed");
        return TG_TRANSFER_OUT_FAILED;
    }
}

tg_transfer_status tg_transfer_carry_authorization(tg_transfer_session *home,
                                                   tg_transfer_session *other, uint32_t dc)
{
    // dc 0 is refused.
    if (home == nullptr || other == nullptr || home->ctx == nullptr || other->ctx == nullptr ||
        dc == 0)
        return TG_TRANSFER_INVALID_ARGUMENT;
    // 16 bytes hold the export call: constructor and dc.
    uint8_t query[16];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_tl_write_u32(&w, kExportAuthorization) != OK ||
        tg_mtproto_tl_write_u32(&w, dc) != OK)
        return TG_TRANSFER_INVALID_ARGUMENT;
    tg_mtproto_rpc_result result;
    // The export runs on the home session, the import on the other.
    tg_transfer_status st = exchange(home, w, &result);
    if (st != TG_TRANSFER_OK)
        return st;
    // The exported token is copied out: the next exchange reuses the buffer.
    static uint8_t token_query[1100];
    uint32_t id_hi = 0, id_lo = 0, n = 0;
    const uint8_t *token = nullptr;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, result.body, result.body_length);
    // A token over 1024 bytes is refused, so the import call fits token_query: 4 + 8 + a four-byte
    // prefix + 1024 bytes makes 1040.
    if (result.constructor != kExportedAuthorization ||
        tg_mtproto_tl_read_u64(&r, &id_hi, &id_lo) != OK ||
        tg_mtproto_tl_read_bytes(&r, &token, &n) != OK || n > 1024)
        return bad_answer(home, "exported-authorization-parse-failed", result.constructor);
    tg_mtproto_tl_writer_init(&w, token_query, sizeof token_query);
    if (tg_mtproto_tl_write_u32(&w, kImportAuthorization) != OK ||
        tg_mtproto_tl_write_u64(&w, id_hi, id_lo) != OK ||
        tg_mtproto_tl_write_bytes(&w, token, n) != OK)
        return TG_TRANSFER_INVALID_ARGUMENT;
    st = exchange(other, w, &result);
    // token_query is wiped after the exchange whatever its outcome, so the token does not stay in
    // static memory.
    tg_mtproto_wipe(token_query, sizeof token_query);
    if (st != TG_TRANSFER_OK)
        return st;
    if (result.constructor != kAuthorization)
        return bad_answer(other, "import-authorization-refused", result.constructor);
    return TG_TRANSFER_OK;
}

// Avatars: the small picture of a peer in a chat row. Two sources: the
// stripped thumbnail the service embeds in user and chat objects (kept by the
// thumbnail store, expanded here with the published JPEG header), and the
// small profile photo fetched once per peer with upload.getFile into
// "avatars/tgav%08lx%08lx.jpg". Either is decoded to 32 x 32 RGB, its colours
// mapped to a pool of at most 96 screen pens, kept in a 32-slot picture cache
// and drawn scaled into the avatar square as runs of equal pens.
//
// Screen pens belong to the native window: it hands the colour map over as a
// record of operations (tg_gui_av_cmap) and draws the runs through a painter
// record, so this module calls no operating-system service itself. File
// reads and writes go through the platform's file helpers.
//
// Everything read from the server or a file is hostile: no read past a
// buffer, lengths checked before use.
#pragma once

#include "tg_jpeg.h"
#include "tg_mtproto_auth.h"
#include "tg_mtproto_builders.h"
#include "tg_mtproto_engine.h"
#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- upload.getFile ---------------------------------------------------------------

constexpr uint32_t TG_MTPROTO_UPLOAD_GET_FILE = 0xbe5335be;
constexpr uint32_t TG_MTPROTO_INPUT_PEER_PHOTO_FILE_LOCATION = 0x37257e99;
constexpr uint32_t TG_MTPROTO_UPLOAD_FILE = 0x096a18d5;
constexpr uint32_t TG_MTPROTO_UPLOAD_FILE_CDN_REDIRECT = 0xf18cda44;

// upload.getFile with flags 0, the location inputPeerPhotoFileLocation with
// flags 0 (the small picture), the input peer, the photo id, the offset
// (64 bits) and the limit. invalid-argument, before anything is written, for
// a missing writer or peer, a limit of 0, a limit that is not a multiple of
// 4096 or does not divide 1048576, an offset that is not a multiple of 4096,
// or a peer the input-peer encoding refuses; buffer-too-small from the writer.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_upload_get_peer_photo(tg_mtproto_tl_writer *w, const tg_mtproto_peer_ref *peer,
                                       uint32_t photo_id_high, uint32_t photo_id_low,
                                       uint32_t offset_high, uint32_t offset_low, uint32_t limit);

// The reading half. `constructor` is the result's first word, `body` what
// follows it. upload.fileCdnRedirect: *redirected = 1, no bytes, ok.
// upload.file: skips the storage.FileType and mtime words and points *bytes
// into the body at the file's bytes (*redirected = 0). invalid-argument for a
// missing body or output, truncated when the body ends early, invalid-data
// for any other constructor. Outputs are set only on success.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_upload_file(uint32_t constructor,
                                                                const uint8_t *body,
                                                                uint32_t length,
                                                                const uint8_t **bytes,
                                                                uint32_t *bytes_length,
                                                                uint32_t *redirected);

// ---- stripped thumbnails and decoding ---------------------------------------------------

enum tg_avatar_status : unsigned {
    TG_AVATAR_OK = 0,
    TG_AVATAR_INVALID_ARGUMENT = 1, // bad input, too small an output, an undecodable picture
};

// "ok", "invalid-argument"; "unknown" for anything else.
const char *tg_avatar_status_name(unsigned status);

constexpr uint32_t TG_AVATAR_JPEG_HEADER_SIZE = 623;
// The published JPEG header stripped thumbnails are expanded with; byte 164
// takes the height, byte 166 the width.
extern const uint8_t tg_avatar_jpeg_header[TG_AVATAR_JPEG_HEADER_SIZE];

// Expands a stripped thumbnail: at least 3 bytes, the first the version 1,
// then height and width, then scan data. The output is the header with the
// size patched, the input from byte 3 on, then FF D9: length + 622 bytes.
// invalid-argument for a missing pointer, a bad input or too small a capacity
// (nothing written then).
[[nodiscard]] tg_avatar_status tg_avatar_expand_stripped(const uint8_t *stripped, uint32_t length,
                                                         uint8_t *out, uint32_t capacity,
                                                         uint32_t *out_length);

// Decodes a JPEG into width x height RGB pixels (3 bytes each, rows packed),
// in the module's own work and staging areas. On failure (invalid-argument)
// `rgb` is left as it was.
[[nodiscard]] tg_avatar_status tg_avatar_decode_jpeg(const uint8_t *jpeg, uint32_t length,
                                                     uint8_t *rgb, uint32_t width,
                                                     uint32_t height);
// Expands into a 900-byte buffer (so at most 278 stripped bytes) and decodes.
[[nodiscard]] tg_avatar_status tg_avatar_decode_stripped(const uint8_t *stripped,
                                                         uint32_t length, uint8_t *rgb,
                                                         uint32_t width, uint32_t height);

// Offline checks of the template, the expansion and the decoder; prints
// "avatar self-test: ok (template 623 bytes, patch h/w, FFD9 tail)" on `out`
// and returns 0, or one failure line and 2.
int tg_avatar_self_test(FILE *out);

// ---- picture cache and pens ----------------------------------------------------------

constexpr uint32_t TG_GUI_AV_SIDE = 32;
constexpr uint32_t TG_GUI_AV_SLOT_COUNT = 32;
constexpr uint32_t TG_GUI_AV_POOL_MAX = 96;
// A pool colour this close (sum of squared differences) is used as it is.
constexpr uint32_t TG_GUI_AV_MATCH_DISTANCE = 48;
// Photo files are read into a buffer of this size and used when shorter.
constexpr uint32_t TG_GUI_AV_FILE_BUFFER = 24576;

struct tg_gui_av_slot {
    uint32_t peer_id_high;
    uint32_t peer_id_low;
    uint32_t generation; // the thumbnail store's generation when built
    int32_t state;       // 0 free, 1 picture ready, -1 no picture available
    uint8_t pens[TG_GUI_AV_SIDE * TG_GUI_AV_SIDE]; // pool indices, row by row
};
static_assert(sizeof(tg_gui_av_slot) == 1040);

// The screen's colour map, as the window provides it.
struct tg_gui_av_colormap {
    void *context;
    // The best matching screen pen for a colour (each gun 32 bits, the byte
    // value times 0x01010101); -1 when none can be had.
    int32_t (*obtain_best_pen)(void *context, uint32_t red, uint32_t green, uint32_t blue);
    // Gives back a pen obtained above.
    void (*release_pen)(void *context, int32_t pen);
};

// Where a picture is drawn: one filled run of `width` pixels, height 1.
struct tg_gui_av_painter {
    void *context;
    void (*fill_run)(void *context, int32_t pen, int32_t x, int32_t y, int32_t width);
};

extern tg_gui_av_slot tg_gui_av_slots[TG_GUI_AV_SLOT_COUNT];
extern uint32_t tg_gui_av_evict; // the next slot to reuse, round robin
extern uint32_t tg_gui_av_pool_n;
extern uint8_t tg_gui_av_pool_rgb[TG_GUI_AV_POOL_MAX][3];
extern int32_t tg_gui_av_pool_pen[TG_GUI_AV_POOL_MAX];
// Null while the window has no colour map: no pictures are drawn then.
extern const tg_gui_av_colormap *tg_gui_av_cmap;

// The relative path of a peer's photo file, "avatars/tgav%08lx%08lx.jpg";
// cut to capacity - 1 and always terminated (nothing for a null or empty
// buffer).
void tg_avatar_photo_path(uint32_t peer_id_high, uint32_t peer_id_low, char *out,
                          size_t capacity);

// Draws the peer's picture scaled into the rectangle (positive size, peer id
// not 0, a colour map present, a painter with fill_run): 1 when drawn, 0 when
// the caller should draw the initials. Builds the peer's cache slot when
// needed from its photo file, else its stripped thumbnail.
int tg_gui_amiga_avatar_image(const tg_gui_av_painter *painter, uint32_t peer_id_high,
                              uint32_t peer_id_low, int32_t x, int32_t y, int32_t width,
                              int32_t height);

// Frees the peer's cache slot so that the next paint builds it again.
void tg_gui_window_avatar_invalidate(uint32_t peer_id_high, uint32_t peer_id_low);

// Gives every pool pen back through the colour map (when present) and empties
// the pool and the cache: the window calls it when it closes.
void tg_gui_av_release_pens();

// ---- photo fetch ----------------------------------------------------------------------

constexpr uint32_t TG_GUI_AVFETCH_MAX = 64;
constexpr uint32_t TG_AVATAR_FETCH_LIMIT = 65536;
constexpr uint32_t TG_AVATAR_FETCH_WAIT = 600;
constexpr const char *TG_AVATAR_FETCH_LABEL = "mtproto upload.getFile(avatar)";

// Peers whose photo file exists or whose fetch was tried during this run.
extern uint32_t tg_gui_avfetch_n;
extern uint32_t tg_gui_avfetch_hi[TG_GUI_AVFETCH_MAX];
extern uint32_t tg_gui_avfetch_lo[TG_GUI_AVFETCH_MAX];

// How the fetch reaches the server: `send` sends one built query and gives
// back the result, already unpacked from gzip; nonzero on any failure,
// including an rpc_error reply. `out` takes the peer-cache failure lines.
struct tg_avatar_fetch_link {
    void *context;
    int (*send)(void *context, const uint8_t *query, uint32_t length,
                tg_mtproto_rpc_result *result);
    const char *peer_cache_path;
    uint32_t session_dc;
    FILE *out;
};

enum tg_avatar_fetch_result : unsigned {
    TG_AVATAR_FETCH_WRITTEN = 0,       // the photo file was written
    TG_AVATAR_FETCH_INVALID_ARGUMENT = 1,
    TG_AVATAR_FETCH_KNOWN = 2,         // tried or present earlier in this run
    TG_AVATAR_FETCH_FILE_EXISTS = 3,
    TG_AVATAR_FETCH_NO_PHOTO = 4,      // no store record, or photo id and DC both 0
    TG_AVATAR_FETCH_OTHER_DC = 5,      // the photo lives on another data centre
    TG_AVATAR_FETCH_NO_PEER = 6,       // the peer cache cannot address the peer
    TG_AVATAR_FETCH_SEND_FAILED = 7,
    TG_AVATAR_FETCH_BAD_REPLY = 8,
    TG_AVATAR_FETCH_REDIRECTED = 9,    // a CDN redirect: not followed
    TG_AVATAR_FETCH_EMPTY = 10,        // 0 bytes, or more than 65535
    TG_AVATAR_FETCH_WRITE_FAILED = 11, // the partial file was removed
};

// "written", "invalid-argument", "known", "file-exists", "no-photo",
// "other-dc", "no-peer", "send-failed", "bad-reply", "redirected", "empty",
// "write-failed"; "unknown" for anything else.
const char *tg_avatar_fetch_result_name(unsigned result);

// Fetches the peer's small profile photo once per run: skips a peer already
// remembered or whose file exists (remembered then); needs the peer's photo in
// the thumbnail store on the session's DC (or DC 0); remembers the peer, loads
// its input peer from the peer cache, sends upload.getFile (offset 0, limit
// 65536) built in a 96-byte buffer, and writes 1 to 65535 returned bytes to
// the photo file (creating "avatars"), then frees the peer's cache slot. A
// failed write removes the partial file. Silent apart from the link's
// peer-cache lines; never retried during the run.
tg_avatar_fetch_result tg_avatar_fetch_photo(const tg_avatar_fetch_link *link,
                                             uint32_t peer_id_high, uint32_t peer_id_low);

// A link sender over a saved authorization (the query exchange): the query is
// sent on the kept context under TG_AVATAR_FETCH_LABEL with wait bound 600;
// an rpc_error reply fails, a gzip_packed result is unpacked.
struct tg_avatar_saved_link {
    const char *host;
    const char *port;
    const char *api_id_text;
    const char *auth_file;
    const char *dc_text;
    tg_mtproto_auth_context *context;
    FILE *out;
};
int tg_avatar_send_saved(void *saved_link, const uint8_t *query, uint32_t length,
                         tg_mtproto_rpc_result *result);

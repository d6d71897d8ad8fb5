// The peer cache's file: the text format written and read, and the edits
// and look-ups done on the file itself.
#include "tg_mtproto_peer_cache.h"
#include "tg_mtproto_peer_cache_parts.h"

#include "tg_file.h"
#include "tg_mtproto_display.h"
#include "tg_report.h"
#include "tg_text.h"

#include <cstdarg>
#include <cstring>

namespace {

using status = tg_mtproto_peer_cache_status;
// Short names for the two status values that every public function in this file returns.
constexpr status OK = TG_MTPROTO_PEER_CACHE_OK;
constexpr status FAILED = TG_MTPROTO_PEER_CACHE_FAILED;

// Label passed to tg_report when an edit operation saves the table back to disk.
constexpr const char *kChatCacheLabel = "chat cache";

// Every file image goes through these. The longest row the writer produces is
// under 400 bytes, so 128 rows fit well; a larger file is somebody else's.
constexpr size_t kFileImageSize = 65536;
// Both images live at file scope and are shared by every call in this file, so one load or save
// must finish with a buffer before another call reuses it.
char g_write_image[kFileImageSize];
// The read image is twice the write image, so any file the writer can produce fits with room to
// spare.
char g_read_image[2 * kFileImageSize];

// Scratch tables of the operations that load, change and save.
tg_mtproto_peer_cache g_table;
// One-entry table built by tg_mtproto_peer_cache_add_selected and merged into g_table; g_table
// itself is the table the load, edit and save operations reload each time.
tg_mtproto_peer_cache g_single;

// A whole decimal number above 0 that fits 32 bits; 0 for anything else.
uint32_t parse_index_text(const char *text)
{
    // A parse failure and the text "0" both yield 0; every caller treats 0 as invalid because
    // public indices start at 1.
    uint32_t value = 0;
    return tg_parse_u32(text, &value) ? value : 0;
}

// snprintf cuts the number to fit, so 123 with capacity 3 becomes "12"; a null or zero-size buffer
// is left untouched.
void index_to_text(uint32_t index, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    std::snprintf(out, capacity, "%lu", static_cast<unsigned long>(index));
}

// Outputs are emptied up front so that every early return leaves an empty string behind.
void set_empty(char *out, size_t capacity)
{
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
}

// ---- the writer --------------------------------------------------------------------

struct image_writer {
    // Start of the image buffer being filled.
    char *data;
    // Total bytes the buffer can take.
    size_t capacity;
    // Bytes written so far; put_bytes keeps it at or below capacity.
    size_t length;
    // Sticky failure flag: once set, every later put is ignored, so the caller checks it only
    // once, after the last row.
    int overflow;
};

void put_bytes(image_writer *w, const char *text, size_t n)
{
    // Comparing n against the remaining room (capacity - length), not length + n against capacity,
    // cannot wrap. A chunk that does not fit is dropped whole, never copied in part.
    if (w->overflow || n > w->capacity - w->length) {
        w->overflow = 1;
        return;
    }
    std::memcpy(w->data + w->length, text, n);
    w->length += n;
}

void put(image_writer *w, const char *text) { put_bytes(w, text, std::strlen(text)); }

[[gnu::format(printf, 2, 3)]] void putf(image_writer *w, const char *format, ...)
{
    char line[160];
    va_list args;
    va_start(args, format);
    // A formatted piece of 160 characters or more counts as overflow instead of being cut, so a
    // row is never written half-formatted; 159 characters still fits.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
        w->overflow = 1;
        return;
    }
    put_bytes(w, line, static_cast<size_t>(n));
}

// A stored text, or "-" when empty; CR, LF and TAB as spaces.
void put_text(image_writer *w, const char *text, size_t field)
{
    // Length is bounded to field - 1 so that an unterminated field is never read past its end;
    // field must be at least 1. An empty text becomes "-", which copy_trimmed reads back as empty.
    const size_t n = tg_peer_cache_bounded_length(text, field - 1);
    if (n == 0) {
        put(w, "-");
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        // next_line splits rows on LF, so a newline left inside a title would start a new row in
        // the file.
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
        put_bytes(w, &c, 1);
    }
}

// A username as one word: its first word (a username has no blanks), or "-".
void put_username(image_writer *w, const char *text, size_t field)
{
    // Leading blanks are skipped and only the first word is kept, so "  alice bob" is written as
    // "alice". An empty name and a name that is just "-" are both written as "-", and both read
    // back as empty.
    const size_t limit = tg_peer_cache_bounded_length(text, field - 1);
    size_t start = 0;
    while (start < limit && (text[start] == ' ' || text[start] == '\r' || text[start] == '\n' ||
                             text[start] == '\t'))
        ++start;
    size_t n = start;
    while (n < limit && text[n] != ' ' && text[n] != '\r' && text[n] != '\n' && text[n] != '\t')
        ++n;
    if (n == start || (n - start == 1 && text[start] == '-')) {
        put(w, "-");
        return;
    }
    put_bytes(w, text + start, n - start);
}

void put_hex64(image_writer *w, uint32_t high, uint32_t low)
{
    // The output is always "0x" plus 16 zero-padded digits, high word first, which is exactly the
    // shape parse_hex64 accepts.
    putf(w, "0x%08lx%08lx", static_cast<unsigned long>(high), static_cast<unsigned long>(low));
}

// ---- the reader --------------------------------------------------------------------

struct cursor {
    // Read position inside a NUL-terminated line.
    const char *p;
};

void skip_blanks(cursor *c)
{
    // Only spaces and tabs need skipping: next_line has already removed the LF and turned CR and
    // TAB into spaces.
    while (*c->p == ' ' || *c->p == '\t')
        ++c->p;
}

// The literal word (after blanks), followed by a blank or the end.
int expect_word(cursor *c, const char *word)
{
    skip_blanks(c);
    const size_t n = std::strlen(word);
    if (std::strncmp(c->p, word, n) != 0)
        return 0;
    const char after = c->p[n];
    // The check on the following character stops "top" from matching the start of a longer word
    // such as "topx". On a mismatch the cursor is left just after the blanks.
    if (after != '\0' && after != ' ' && after != '\t')
        return 0;
    c->p += n;
    return 1;
}

// A decimal number of at most 32 bits (after blanks).
int read_decimal(cursor *c, uint32_t *out)
{
    // At least one digit is required, and the number must end at a blank or at the end of the
    // line, so "12a" is rejected.
    skip_blanks(c);
    if (*c->p < '0' || *c->p > '9')
        return 0;
    uint32_t value = 0;
    while (*c->p >= '0' && *c->p <= '9') {
        const uint32_t digit = static_cast<uint32_t>(*c->p - '0');
        // Checking before multiplying avoids any wraparound: 4294967295 is accepted, but for
        // 4294967296 the value 429496729 with digit 6 exceeds (4294967295 - 6) / 10 = 429496728
        // and the number is rejected.
        if (value > (0xFFFFFFFFu - digit) / 10)
            return 0;
        value = value * 10 + digit;
        ++c->p;
    }
    if (*c->p != '\0' && *c->p != ' ' && *c->p != '\t')
        return 0;
    *out = value;
    return 1;
}

// A word of at most capacity - 1 characters (after blanks).
int read_token(cursor *c, char *out, size_t capacity)
{
    // A word that needs capacity characters or more fails outright rather than being cut; with
    // capacity 8, "yes" passes and an 8-letter word fails. An empty word also fails. On failure
    // the cursor does not move.
    skip_blanks(c);
    size_t n = 0;
    while (c->p[n] != '\0' && c->p[n] != ' ' && c->p[n] != '\t') {
        if (n + 1 >= capacity)
            return 0;
        out[n] = c->p[n];
        ++n;
    }
    if (n == 0)
        return 0;
    out[n] = '\0';
    c->p += n;
    return 1;
}

// Converts one hexadecimal character of either case into its value; returns 0 for anything else.
int hex_digit(char ch, uint32_t *value)
{
    if (ch >= '0' && ch <= '9')
        *value = static_cast<uint32_t>(ch - '0');
    else if (ch >= 'a' && ch <= 'f')
        *value = static_cast<uint32_t>(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F')
        *value = static_cast<uint32_t>(ch - 'A' + 10);
    else
        return 0;
    return 1;
}

// "0x" and exactly 16 hexadecimal digits, as the writer writes them.
int parse_hex64(const char *text, uint32_t *high, uint32_t *low)
{
    // Short inputs stop at their NUL because hex_digit rejects it, so no byte past the terminator
    // is read.
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return 0;
    uint32_t words[2] = {0, 0};
    for (size_t i = 0; i < 16; ++i) {
        uint32_t v = 0;
        if (!hex_digit(text[2 + i], &v))
            return 0;
        // The first 8 digits shift into words[0] (the high half) and the last 8 into words[1].
        words[i / 8] = (words[i / 8] << 4) | v;
    }
    // A 17th digit or any other trailing character rejects the whole value.
    const char after = text[18];
    if (after != '\0' && after != ' ' && after != '\t')
        return 0;
    *high = words[0];
    *low = words[1];
    return 1;
}

// The fixed fields of a "peer" row. `fields` counts how many were read in
// order: index, type, id high, id low (4), then access hash, top, unread, self,
// bot (9 in all).
struct peer_row {
    // Callers test this count to learn which of the members below are valid. It jumps from 2 to 4
    // because both id halves are set together.
    uint32_t fields;
    uint32_t index;
    // The type name is looked up with tg_mtproto_peer_constructor_from_name; a row with an unknown
    // name still counts the type field as read.
    uint32_t type; // 0 when the type name is unknown
    uint32_t id_high;
    uint32_t id_low;
    uint32_t has_access_hash;
    uint32_t access_hash_high;
    uint32_t access_hash_low;
    uint32_t top;
    uint32_t unread;
    uint32_t self;
    uint32_t bot;
    // Points at " username ... title ..." when all nine fields were read, otherwise it stays null.
    const char *rest; // after the bot field
};

// Parsing stops at the first field that is missing or malformed, leaving fields at the count
// reached so far. Any line that does not begin with "peer " keeps fields at 0.
void read_peer_row(const char *line, peer_row *row)
{
    *row = peer_row{};
    cursor c{line};
    char word[32];
    if (std::strncmp(line, "peer ", 5) != 0)
        return;
    // The cursor is moved past "peer" only; read_decimal skips the remaining space itself.
    c.p += 4;
    if (!read_decimal(&c, &row->index))
        return;
    row->fields = 1;
    // A capacity of 24 means a type name of 24 characters or more stops the row at one field.
    if (!expect_word(&c, "type") || !read_token(&c, word, 24))
        return;
    row->type = tg_mtproto_peer_constructor_from_name(word);
    row->fields = 2;
    if (!expect_word(&c, "id") || !read_token(&c, word, sizeof word) ||
        !parse_hex64(word, &row->id_high, &row->id_low))
        return;
    row->fields = 4;
    if (!expect_word(&c, "access_hash") || !read_token(&c, word, 32))
        return;
    // "-" or any other non-hex word still counts as field 5, with has_access_hash set to 0.
    row->has_access_hash =
        parse_hex64(word, &row->access_hash_high, &row->access_hash_low) ? 1 : 0;
    row->fields = 5;
    if (!expect_word(&c, "top") || !read_decimal(&c, &row->top))
        return;
    row->fields = 6;
    if (!expect_word(&c, "unread") || !read_decimal(&c, &row->unread))
        return;
    row->fields = 7;
    if (!expect_word(&c, "self") || !read_token(&c, word, 8))
        return;
    // Only the exact word "yes" sets the flag; any other word means no.
    row->self = std::strcmp(word, "yes") == 0 ? 1 : 0;
    row->fields = 8;
    if (!expect_word(&c, "bot") || !read_token(&c, word, 8))
        return;
    row->bot = std::strcmp(word, "yes") == 0 ? 1 : 0;
    row->fields = 9;
    row->rest = c.p;
}

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Copies the text of [begin, end) trimmed of spaces, tabs, CR and LF at both
// ends, also after a cut to capacity - 1 bytes; CR, LF and TAB inside become
// spaces; a lone "-" is empty. With `one_word` only the first word is taken.
void copy_trimmed(const char *begin, const char *end, char *out, size_t capacity, bool one_word)
{
    // The copy is cut to capacity - 1 bytes and then trimmed again, so a cut that lands after a
    // space leaves no trailing blank. For example, "  ab  cd" with capacity 4 becomes "ab  cd",
    // then "ab " after the cut, then "ab". Capacity must be at least 1.
    while (begin < end && blank(*begin))
        ++begin;
    if (one_word) {
        const char *p = begin;
        while (p < end && !blank(*p))
            ++p;
        end = p;
    }
    size_t n = static_cast<size_t>(end - begin);
    if (n > capacity - 1)
        n = capacity - 1;
    while (n > 0 && blank(begin[n - 1]))
        --n;
    // Undoes the writer's "-" marker for an empty text.
    if (n == 1 && *begin == '-')
        n = 0;
    for (size_t i = 0; i < n; ++i)
        out[i] = blank(begin[i]) ? ' ' : begin[i];
    out[n] = '\0';
}

// Username and title of a row, searched from `from`: the username is the
// first word after " username " (before " title "), the title the text after
// " title " to the end. Usernames are single words (the writer writes only
// the first word), so " title " inside one can never move the split.
void row_texts(const char *from, char *username, size_t username_capacity, char *title,
               size_t title_capacity)
{
    // The offsets 10 and 7 are the lengths of " username " and " title ". The title is searched
    // for only after the username marker, and only its first occurrence splits, so a title that
    // itself contains " title " stays whole. Example: "username alice title My Chat" gives "alice"
    // and "My Chat". With no title marker the title is empty, and with no username marker the
    // username is empty.
    const char *end = from + std::strlen(from);
    const char *u = std::strstr(from, " username ");
    const char *search_title = u != nullptr ? u + 10 : from;
    const char *t = std::strstr(search_title, " title ");
    if (u != nullptr)
        copy_trimmed(u + 10, t != nullptr ? t : end, username, username_capacity, true);
    else
        username[0] = '\0';
    if (t != nullptr)
        copy_trimmed(t + 7, end, title, title_capacity, false);
    else
        title[0] = '\0';
}

// Walks the lines of a file image: each call yields the next line (at most
// 511 bytes kept, NUL-terminated, without its LF, TAB and CR as spaces, so
// that a converted text can never form a field marker after the split). `has_nul` reports a NUL
// byte inside the line, which makes it damaged.
struct line_walker {
    // The whole image, which is not NUL-terminated as a unit.
    const char *data;
    // Number of valid bytes in data.
    size_t length;
    // Offset of the next line's first byte.
    size_t position;
};

// A line longer than capacity - 1 keeps only its start, but the rest is still consumed, so the
// next call begins at the following line. A last line without a LF is still returned. An image
// ending in LF yields no extra empty line. has_nul also catches a NUL inside the dropped part.
int next_line(line_walker *w, char *line, size_t capacity, int *has_nul)
{
    if (w->position >= w->length)
        return 0;
    size_t n = 0;
    *has_nul = 0;
    while (w->position < w->length && w->data[w->position] != '\n') {
        const char ch = w->data[w->position++];
        if (ch == '\0')
            *has_nul = 1;
        if (n + 1 < capacity)
            line[n++] = (ch == '\t' || ch == '\r') ? ' ' : ch;
    }
    if (w->position < w->length)
        ++w->position; // the LF
    line[n] = '\0';
    return 1;
}

// Reads a whole file into the read image. 1 on success.
int read_image(const char *path, line_walker *walker)
{
    // A null or empty path fails before any file access. On success the walker points into
    // g_read_image, so the next read_image overwrites the lines it yields.
    size_t length = 0;
    if (path == nullptr || path[0] == '\0' ||
        tg_file_read_text(path, g_read_image, sizeof g_read_image, &length) != TG_FILE_OK)
        return 0;
    *walker = line_walker{g_read_image, length, 0};
    return 1;
}


// Scans the file for the "peer" row with public index `index`; fills `row`
// and its texts. 1 found, 0 not found, -1 no file.
int find_row(const char *path, uint32_t index, peer_row *row, char *username, char *title)
{
    // Returns the first row whose index matches, even if its later fields are damaged; callers
    // check row->fields themselves. username and title must hold the full username and title
    // sizes.
    line_walker walker{};
    if (!read_image(path, &walker))
        return -1;
    char line[TG_MTPROTO_PEER_CACHE_LINE_MAX + 1];
    int has_nul = 0;
    while (next_line(&walker, line, sizeof line, &has_nul)) {
        if (has_nul)
            continue;
        read_peer_row(line, row);
        // A count of 0 excludes the header, count, self and truncated lines.
        if (row->fields < 1 || row->index != index)
            continue;
        row_texts(line, username, TG_MTPROTO_PEER_USERNAME_SIZE, title,
                  TG_MTPROTO_PEER_TITLE_SIZE);
        return 1;
    }
    *row = peer_row{};
    return 0;
}

} // namespace

// The table returned here is reloaded by the edit operations in this file, so its contents hold
// only until the next such call.
tg_mtproto_peer_cache *tg_peer_cache_scratch() { return &g_table; }

// ---- the file --------------------------------------------------------------------

tg_mtproto_peer_cache_status tg_mtproto_save_peer_cache_file(const char *path,
                                                            const tg_mtproto_peer_cache *cache,
                                                            FILE *err, const char *label)
{
    if (path == nullptr || path[0] == '\0' || cache == nullptr) {
        tg_report(err, label, "peer-cache-open-failed");
        return FAILED;
    }
    // The count is clamped so that a count past capacity never reads beyond the entries array.
    const uint32_t n = cache->count < TG_MTPROTO_PEER_CACHE_CAPACITY
                           ? cache->count
                           : TG_MTPROTO_PEER_CACHE_CAPACITY;
    // Self entries get their own line, so "count" and "users" cover only peer rows. chats is
    // written exactly as stored.
    uint32_t rows = 0, users = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (cache->entries[i].self)
            continue;
        ++rows;
        users += cache->entries[i].type == TG_MTPROTO_PEER_USER ? 1 : 0;
    }
    image_writer w{g_write_image, sizeof g_write_image, 0, 0};
    put(&w, TG_MTPROTO_PEER_CACHE_HEADER);
    put(&w, "\n");
    putf(&w, "count %lu total_dialogs %lu users %lu chats %lu\n",
         static_cast<unsigned long>(rows), static_cast<unsigned long>(cache->total_dialogs),
         static_cast<unsigned long>(users), static_cast<unsigned long>(cache->chats));
    const tg_mtproto_peer_cache_entry *self = tg_mtproto_peer_cache_self_entry(cache);
    if (self != nullptr) {
        put(&w, "self username ");
        put_username(&w, self->username, sizeof self->username);
        put(&w, " title ");
        put_text(&w, self->title, sizeof self->title);
        put(&w, "\n");
    }
    // Peer rows are numbered 1, 2, ... in table order, skipping self entries. This is the public
    // numbering that search, remove and reorder also count. The self field is always written "no"
    // here, because self entries were skipped above.
    uint32_t index = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const tg_mtproto_peer_cache_entry &e = cache->entries[i];
        if (e.self)
            continue;
        putf(&w, "peer %lu type %s id ", static_cast<unsigned long>(++index),
             tg_mtproto_peer_constructor_name(e.type));
        put_hex64(&w, e.id_high, e.id_low);
        put(&w, " access_hash ");
        if (e.has_access_hash)
            put_hex64(&w, e.access_hash_high, e.access_hash_low);
        else
            put(&w, "-");
        putf(&w, " top %lu unread %lu self %s bot %s username ",
             static_cast<unsigned long>(e.top), static_cast<unsigned long>(e.unread),
             e.self ? "yes" : "no", e.bot ? "yes" : "no");
        put_username(&w, e.username, sizeof e.username);
        put(&w, " title ");
        put_text(&w, e.title, sizeof e.title);
        put(&w, "\n");
    }
    if (cache->truncated)
        put(&w, "truncated yes\n");
    // Nothing reaches the disk when the image overflowed, so the previous file stays as it was.
    if (w.overflow) {
        tg_report(err, label, "peer-cache-open-failed");
        return FAILED;
    }
    const tg_file_status fs = tg_file_write_text(path, w.data, w.length);
    if (fs == TG_FILE_OK)
        return OK;
    // A write failure is reported as close-failed; every other file status is reported as
    // open-failed.
    tg_report(err, label,
              fs == TG_FILE_WRITE_FAILED ? "peer-cache-close-failed" : "peer-cache-open-failed");
    return FAILED;
}

tg_mtproto_peer_cache_status tg_mtproto_load_peer_cache_file(const char *path,
                                                            tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return FAILED;
    // The cache is cleared first, so a missing file leaves it empty. Row order, not the index
    // written in each row, decides where entries land.
    tg_mtproto_peer_cache_clear(cache);
    line_walker walker{};
    if (!read_image(path, &walker))
        return FAILED;
    char line[TG_MTPROTO_PEER_CACHE_LINE_MAX + 1];
    int has_nul = 0;
    while (next_line(&walker, line, sizeof line, &has_nul)) {
        if (has_nul)
            continue;
        const int is_self = std::strncmp(line, "self ", 5) == 0;
        peer_row row{};
        if (!is_self) {
            read_peer_row(line, &row);
            // Rows missing any of the nine fields, or with an unknown type, are dropped. The
            // header, count and "truncated yes" lines are skipped here as well.
            if (row.fields < 9 || row.type == 0)
                continue;
        }
        // Rows past capacity are counted only through the truncated flag; scanning continues so
        // that later self lines are still seen.
        if (cache->count >= TG_MTPROTO_PEER_CACHE_CAPACITY) {
            cache->truncated = 1;
            continue;
        }
        tg_mtproto_peer_cache_entry &e = cache->entries[cache->count++];
        std::memset(&e, 0, sizeof e);
        if (is_self) {
            e.type = TG_MTPROTO_PEER_USER;
            e.self = 1;
            // line + 4 starts the search just before " username " in "self username ...".
            row_texts(line + 4, e.username, sizeof e.username, e.title, sizeof e.title);
            continue;
        }
        e.type = row.type;
        e.id_high = row.id_high;
        e.id_low = row.id_low;
        e.has_access_hash = row.has_access_hash;
        e.access_hash_high = row.access_hash_high;
        e.access_hash_low = row.access_hash_low;
        e.top = row.top;
        e.unread = row.unread;
        e.self = row.self;
        e.bot = row.bot;
        // Every loaded peer is marked listed. Ids and hashes come only from rows that passed the
        // full nine-field check.
        e.listed = 1;
        row_texts(row.rest, e.username, sizeof e.username, e.title, sizeof e.title);
    }
    tg_mtproto_peer_cache_recount(cache);
    // A readable file with no usable rows still counts as failure.
    return cache->count > 0 ? OK : FAILED;
}

void tg_mtproto_peer_cache_find_by_id(const char *path, uint32_t id_high, uint32_t id_low,
                                      uint32_t *index, char *label, size_t capacity)
{
    // The outputs are reset so that "no match" reads as index 0 with an empty label. The first row
    // with the same id wins, whatever its type; only the id fields (4) are required.
    if (index != nullptr)
        *index = 0;
    set_empty(label, capacity);
    line_walker walker{};
    if (!read_image(path, &walker))
        return;
    char line[TG_MTPROTO_PEER_CACHE_LINE_MAX + 1];
    int has_nul = 0;
    while (next_line(&walker, line, sizeof line, &has_nul)) {
        peer_row row{};
        if (has_nul)
            continue;
        read_peer_row(line, &row);
        if (row.fields < 4 || row.id_high != id_high || row.id_low != id_low)
            continue;
        if (index != nullptr)
            *index = row.index;
        char username[TG_MTPROTO_PEER_USERNAME_SIZE];
        char title[TG_MTPROTO_PEER_TITLE_SIZE];
        row_texts(line, username, sizeof username, title, sizeof title);
        tg_peer_cache_label_of(title, username, label, capacity);
        return;
    }
}

tg_mtproto_peer_cache_status tg_mtproto_load_peer_cache_label(const char *path,
                                                             const char *index_text,
                                                             char *label, size_t capacity)
{
    set_empty(label, capacity);
    const uint32_t index = parse_index_text(index_text);
    // label is cleared before the argument checks, so even a bad index leaves it empty.
    if (index == 0 || label == nullptr || capacity == 0)
        return FAILED;
    peer_row row{};
    char username[TG_MTPROTO_PEER_USERNAME_SIZE];
    char title[TG_MTPROTO_PEER_TITLE_SIZE];
    if (find_row(path, index, &row, username, title) != 1)
        return FAILED;
    tg_peer_cache_label_of(title, username, label, capacity);
    // A row with neither title nor username that gives an empty label counts as failure.
    return label[0] != '\0' ? OK : FAILED;
}

tg_mtproto_peer_cache_status tg_mtproto_load_peer_cache_peer(const char *path,
                                                            const char *index_text,
                                                            tg_mtproto_peer_ref *peer, FILE *err,
                                                            const char *label)
{
    if (peer != nullptr)
        *peer = tg_mtproto_peer_ref{};
    const uint32_t index = parse_index_text(index_text);
    if (path == nullptr || path[0] == '\0' || peer == nullptr || index == 0) {
        tg_report(err, label, "invalid-peer-cache-arguments");
        return FAILED;
    }
    peer_row row{};
    char username[TG_MTPROTO_PEER_USERNAME_SIZE];
    char title[TG_MTPROTO_PEER_TITLE_SIZE];
    const int found = find_row(path, index, &row, username, title);
    // find_row returns -1 when the file cannot be read, 0 when the index is absent, and 1 when a
    // row is found. Each case gets its own report so the caller can tell them apart.
    if (found < 0) {
        tg_report(err, label, "peer-cache-open-failed");
        return FAILED;
    }
    if (found == 0) {
        tg_report(err, label, "peer-cache-index-not-found");
        return FAILED;
    }
    // find_row matches on the index alone, so a row with a good index but a damaged id reaches
    // this check.
    if (row.fields < 4) {
        tg_report(err, label, "peer-cache-parse-failed");
        return FAILED;
    }
    if (row.type == 0) {
        tg_report(err, label, "peer-cache-type-unsupported");
        return FAILED;
    }
    // The access hash counts only as the writer wrote it: right after the id.
    const uint32_t has_hash = row.fields >= 5 ? row.has_access_hash : 0;
    // Chats are the only type accepted without a hash.
    if (row.type != TG_MTPROTO_PEER_CHAT && !has_hash) {
        tg_report(err, label, "peer-cache-access-hash-missing");
        return FAILED;
    }
    peer->type = row.type;
    peer->id_high = row.id_high;
    peer->id_low = row.id_low;
    peer->has_access_hash = has_hash;
    // The hash halves stay zero from the reset at the top when there is no hash.
    if (has_hash) {
        peer->access_hash_high = row.access_hash_high;
        peer->access_hash_low = row.access_hash_low;
    }
    return OK;
}

tg_mtproto_peer_cache_status tg_mtproto_load_self_cache_label(const char *path, char *label,
                                                             size_t capacity)
{
    set_empty(label, capacity);
    // With no file or no self line, the label stays empty and FAILED is returned.
    if (label == nullptr || capacity == 0)
        return FAILED;
    line_walker walker{};
    if (!read_image(path, &walker))
        return FAILED;
    char line[TG_MTPROTO_PEER_CACHE_LINE_MAX + 1];
    int has_nul = 0;
    // The last self line counts, as the loader keeps the last one.
    char username[TG_MTPROTO_PEER_USERNAME_SIZE] = "";
    char title[TG_MTPROTO_PEER_TITLE_SIZE] = "";
    int seen = 0;
    while (next_line(&walker, line, sizeof line, &has_nul)) {
        if (has_nul || std::strncmp(line, "self ", 5) != 0)
            continue;
        // Each self line overwrites the texts, so the last one seen is kept.
        row_texts(line + 4, username, sizeof username, title, sizeof title);
        seen = 1;
    }
    if (!seen)
        return FAILED;
    tg_peer_cache_label_of(title, username, label, capacity);
    return label[0] != '\0' ? OK : FAILED;
}

tg_mtproto_peer_cache_status
tg_mtproto_peer_cache_add_selected(const char *path, const tg_mtproto_peer_cache_entry *entry,
                                   char *index_text, size_t index_capacity, char *label,
                                   size_t label_capacity, FILE *err)
{
    set_empty(index_text, index_capacity);
    set_empty(label, label_capacity);
    // Self entries cannot be added. A chat needs no access hash; a user or channel must have one;
    // any other type is rejected.
    if (path == nullptr || path[0] == '\0' || entry == nullptr || entry->self)
        return FAILED;
    const uint32_t type = entry->type;
    if (type != TG_MTPROTO_PEER_CHAT &&
        !((type == TG_MTPROTO_PEER_USER || type == TG_MTPROTO_PEER_CHANNEL) &&
          entry->has_access_hash))
        return FAILED;
    // When the file cannot be loaded, the save below replaces it with a file holding only this
    // entry.
    if (tg_mtproto_load_peer_cache_file(path, &g_table) != OK)
        tg_mtproto_peer_cache_clear(&g_table); // an unreadable file counts as empty
    tg_mtproto_peer_cache_clear(&g_single);
    g_single.count = 1;
    // The single entry is placed in a one-entry table so the ordinary merge can either update a
    // matching row or append a new one.
    g_single.total_dialogs = 1;
    g_single.entries[0] = *entry;
    g_single.entries[0].listed = 1;
    // The texts may come from anywhere: terminate them within their fields.
    g_single.entries[0].title[TG_MTPROTO_PEER_TITLE_SIZE - 1] = '\0';
    g_single.entries[0].username[TG_MTPROTO_PEER_USERNAME_SIZE - 1] = '\0';
    // An out-of-range thumbnail length is treated as no thumbnail.
    if (g_single.entries[0].thumb_length > TG_MTPROTO_PEER_THUMB_SIZE)
        g_single.entries[0].thumb_length = 0;
    tg_mtproto_peer_cache_copy_text(g_single.entries[0].title, TG_MTPROTO_PEER_TITLE_SIZE,
                                    g_single.entries[0].title);
    tg_mtproto_peer_cache_copy_text(g_single.entries[0].username, TG_MTPROTO_PEER_USERNAME_SIZE,
                                    g_single.entries[0].username);
    tg_mtproto_merge_peer_cache(&g_table, &g_single);
    // The entry is looked up again after the merge, because the merge decides whether it landed in
    // an existing slot or a new one.
    tg_mtproto_peer_cache_entry *stored =
        tg_peer_cache_find(&g_table, type, entry->id_high, entry->id_low);
    if (stored == nullptr)
        return FAILED; // the table was full
    if (tg_mtproto_save_peer_cache_file(path, &g_table, err, kChatCacheLabel) != OK)
        return FAILED;
    // The array position is turned into the public number the user sees, which can differ from the
    // position when self entries come first.
    const uint32_t position = static_cast<uint32_t>(stored - g_table.entries);
    index_to_text(tg_mtproto_peer_cache_public_index_of(&g_table, position), index_text,
                  index_capacity);
    tg_mtproto_peer_cache_entry_label(stored, label, label_capacity);
    return OK;
}

tg_mtproto_peer_cache_status tg_mtproto_peer_cache_remove_public_index(const char *path,
                                                                      const char *index_text,
                                                                      char *label,
                                                                      size_t capacity, FILE *out)
{
    set_empty(label, capacity);
    const uint32_t index = parse_index_text(index_text);
    // A bad number prints usage and leaves the file untouched.
    if (index == 0) {
        if (out != nullptr)
            std::fputs("Use /remove <number>.\n", out);
        return FAILED;
    }
    if (tg_mtproto_load_peer_cache_file(path, &g_table) != OK ||
        tg_mtproto_peer_cache_public_count(&g_table) == 0) {
        if (out != nullptr)
            std::fputs("No cached chats to remove.\n", out);
        return FAILED;
    }
    tg_mtproto_peer_cache_entry *e = tg_mtproto_peer_cache_public_entry(&g_table, index);
    if (e == nullptr) {
        if (out != nullptr)
            std::fputs("Chat number not found.\n", out);
        return FAILED;
    }
    // The label is taken before the shift below, because e points into the array that the shift
    // overwrites.
    tg_mtproto_peer_cache_entry_label(e, label, capacity);
    const uint32_t position = static_cast<uint32_t>(e - g_table.entries);
    // Entries after the removed one move down one slot. For example, with count 5 and position 1,
    // entries 2 to 4 move to 1 to 3, count becomes 4, and slot 4 is zeroed so no stale copy
    // lingers.
    std::memmove(&g_table.entries[position], &g_table.entries[position + 1],
                 (g_table.count - position - 1) * sizeof g_table.entries[0]);
    --g_table.count;
    std::memset(&g_table.entries[g_table.count], 0, sizeof g_table.entries[0]);
    tg_mtproto_peer_cache_recount(&g_table);
    // out doubles as the report stream for tg_mtproto_save_peer_cache_file.
    if (tg_mtproto_save_peer_cache_file(path, &g_table, out, kChatCacheLabel) != OK) {
        if (out != nullptr)
            std::fputs("Could not update cached chats.\n", out);
        return FAILED;
    }
    return OK;
}

tg_mtproto_peer_cache_status tg_mtproto_peer_cache_reorder_public_index(const char *path,
                                                                       uint32_t from,
                                                                       uint32_t to, FILE *out)
{
    // from and to are 1-based public numbers. Equal numbers succeed without reading the file at
    // all.
    if (from == 0 || to == 0)
        return FAILED;
    if (from == to)
        return OK;
    if (tg_mtproto_load_peer_cache_file(path, &g_table) != OK) {
        if (out != nullptr)
            std::fputs("No cached chats to reorder.\n", out);
        return FAILED;
    }
    const uint32_t rows = tg_mtproto_peer_cache_public_count(&g_table);
    // Out-of-range numbers fail silently, with nothing printed.
    if (from > rows || to > rows)
        return FAILED;
    // Take the non-self rows out in order, move one, and put them back in the
    // slots the non-self rows held (self rows keep their places).
    uint32_t slots[TG_MTPROTO_PEER_CACHE_CAPACITY];
    uint32_t n = 0;
    // slots[k] is the array position of public row k + 1.
    for (uint32_t i = 0; i < g_table.count; ++i) {
        if (!g_table.entries[i].self)
            slots[n++] = i;
    }
    // The moved entry is copied out first, because the shift overwrites its slot.
    const tg_mtproto_peer_cache_entry moved = g_table.entries[slots[from - 1]];
    if (from < to) {
        // Example: with slots [0, 2, 3] (a self entry at 1), moving 1 to 3 copies entry 2 into 0
        // and entry 3 into 2, then puts the saved entry at 3, while slot 1 stays untouched.
        for (uint32_t k = from - 1; k < to - 1; ++k)
            g_table.entries[slots[k]] = g_table.entries[slots[k + 1]];
    } else {
        for (uint32_t k = from - 1; k > to - 1; --k)
            g_table.entries[slots[k]] = g_table.entries[slots[k - 1]];
    }
    g_table.entries[slots[to - 1]] = moved;
    tg_mtproto_peer_cache_recount(&g_table);
    if (tg_mtproto_save_peer_cache_file(path, &g_table, out, kChatCacheLabel) != OK) {
        if (out != nullptr)
            std::fputs("Could not save chat order.\n", out);
        return FAILED;
    }
    return OK;
}

tg_mtproto_peer_cache_status tg_mtproto_peer_cache_search_public(const char *path,
                                                                const char *query, FILE *out,
                                                                unsigned charset)
{
    char needle[TG_MTPROTO_PEER_TITLE_SIZE];
    // The query is cut to the title size, then spaces are trimmed at both ends; a query of only
    // spaces prints a prompt and fails.
    tg_mtproto_peer_cache_copy_text(needle, sizeof needle, query);
    size_t start = 0;
    while (needle[start] == ' ')
        ++start;
    size_t end = std::strlen(needle);
    while (end > start && needle[end - 1] == ' ')
        --end;
    std::memmove(needle, needle + start, end - start);
    needle[end - start] = '\0';
    if (needle[0] == '\0') {
        if (out != nullptr)
            std::fputs("Type something to search for.\n", out);
        return FAILED;
    }
    if (tg_mtproto_load_peer_cache_file(path, &g_table) != OK ||
        tg_mtproto_peer_cache_public_count(&g_table) == 0) {
        if (out != nullptr)
            std::fputs("No cached chats yet. Add one with /add @username.\n", out);
        return FAILED;
    }
    uint32_t index = 0, matches = 0;
    for (uint32_t i = 0; i < g_table.count; ++i) {
        const tg_mtproto_peer_cache_entry &e = g_table.entries[i];
        if (e.self)
            continue;
        // The counter advances for every peer row, matched or not, so each printed number is the
        // public index the user can type.
        ++index;
        if (!tg_mtproto_ascii_contains_ci(e.title, needle) &&
            !tg_mtproto_ascii_contains_ci(e.username, needle))
            continue;
        // Without a stream, matches are only counted, so the return value alone tells whether
        // anything matched.
        if (out == nullptr) {
            ++matches;
            continue;
        }
        if (matches++ == 0)
            std::fputs("Matches:\n", out);
        std::fprintf(out, "%lu. ", static_cast<unsigned long>(index));
        // Each match prints as "title (@username)", "title", "@username", or the type name when
        // both texts are empty.
        if (e.title[0] != '\0') {
            tg_mtproto_print_cache_text(out, e.title, charset);
            if (e.username[0] != '\0') {
                std::fputs(" (@", out);
                tg_mtproto_print_cache_text(out, e.username, charset);
                std::fputs(")", out);
            }
        } else if (e.username[0] != '\0') {
            std::fputs("@", out);
            tg_mtproto_print_cache_text(out, e.username, charset);
        } else {
            std::fputs(tg_mtproto_peer_constructor_name(e.type), out);
        }
        std::fputs("\n", out);
    }
    if (matches == 0) {
        if (out != nullptr)
            std::fputs("No cached chat matches that name.\n", out);
        return FAILED;
    }
    if (out != nullptr)
        std::fputs("Type the number to switch chat.\n", out);
    return OK;
}

tg_mtproto_peer_cache_status tg_mtproto_peer_cache_find_username_public_index(
    const char *path, const char *username, char *index_text, size_t index_capacity,
    char *label, size_t label_capacity)
{
    set_empty(index_text, index_capacity);
    set_empty(label, label_capacity);
    char wanted[128];
    // The wanted name is normalized and compared case-insensitively with tg_peer_cache_equals_ci.
    // Entries without a username never match, and the first match wins.
    tg_mtproto_normalize_username(username, wanted, sizeof wanted);
    if (wanted[0] == '\0' || tg_mtproto_load_peer_cache_file(path, &g_table) != OK)
        return FAILED;
    uint32_t index = 0;
    for (uint32_t i = 0; i < g_table.count; ++i) {
        const tg_mtproto_peer_cache_entry &e = g_table.entries[i];
        if (e.self)
            continue;
        // The same public numbering as the file rows, so the number returned here can be used to
        // switch chat.
        ++index;
        if (e.username[0] == '\0' || !tg_peer_cache_equals_ci(e.username, wanted))
            continue;
        index_to_text(index, index_text, index_capacity);
        tg_mtproto_peer_cache_entry_label(&e, label, label_capacity);
        return OK;
    }
    return FAILED;
}

// ---- the chat list ------------------------------------------------------------------

tg_mtproto_peer_cache_status tg_mtproto_chat_list_parse(const char *path,
                                                       const char *current_index_text,
                                                       tg_chat_list_entry *entries,
                                                       uint32_t capacity, uint32_t *count)
{
    if (count != nullptr)
        *count = 0;
    // count is zeroed whenever it is given, so a failed call never leaves an old count behind.
    if (entries == nullptr || count == nullptr)
        return FAILED;
    // A missing or invalid current index (0) marks no entry as current.
    const uint32_t current = parse_index_text(current_index_text);
    line_walker walker{};
    if (!read_image(path, &walker))
        return FAILED;
    char line[TG_MTPROTO_PEER_CACHE_LINE_MAX + 1];
    int has_nul = 0;
    // The file is read directly, not through the loader, so rows with only the four leading
    // fields, and rows of unknown type, still show up. Filling stops silently once capacity
    // entries are written, and OK is returned even when no row qualifies.
    while (*count < capacity && next_line(&walker, line, sizeof line, &has_nul)) {
        peer_row row{};
        if (has_nul)
            continue;
        read_peer_row(line, &row);
        // Rows written as "peer 0" are skipped, and the index is taken from the file rather than
        // recounted.
        if (row.fields < 4 || row.index == 0)
            continue;
        tg_chat_list_entry &e = entries[(*count)++];
        e = tg_chat_list_entry{};
        e.public_index = row.index;
        e.is_user = row.type == TG_MTPROTO_PEER_USER ? 1 : 0;
        // unread is trusted only when the row was read as far as its unread field (field 7).
        e.unread = row.fields >= 7 ? row.unread : 0;
        e.is_current = (current != 0 && row.index == current) ? 1 : 0;
        e.id_high = row.id_high;
        e.id_low = row.id_low;
        char username[TG_MTPROTO_PEER_USERNAME_SIZE];
        char title[TG_MTPROTO_PEER_TITLE_SIZE];
        row_texts(line, username, sizeof username, title, sizeof title);
        // The displayed name falls back from the title to "@username" (flagged by
        // title_is_username) and then to the type name; snprintf cuts an overlong name to fit.
        if (title[0] != '\0') {
            tg_text_copy(e.title, sizeof e.title, title);
        } else if (username[0] != '\0') {
            std::snprintf(e.title, sizeof e.title, "@%s", username);
            e.title_is_username = 1;
        } else {
            tg_text_copy(e.title, sizeof e.title, tg_mtproto_peer_constructor_name(row.type));
        }
    }
    return OK;
}


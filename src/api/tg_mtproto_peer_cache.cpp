#include "tg_mtproto_peer_cache.h"

#include "tg_file.h"
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_display.h"
#include "tg_mtproto_login_api.h"
#include "tg_mtproto_query.h"
#include "tg_platform.h"
#include "tg_report.h"
#include "tg_text.h"

#include <cstdarg>
#include <cstring>

namespace {

using status = tg_mtproto_peer_cache_status;
constexpr status OK = TG_MTPROTO_PEER_CACHE_OK;
constexpr status FAILED = TG_MTPROTO_PEER_CACHE_FAILED;

constexpr const char *kChatCacheLabel = "chat cache";
constexpr const char *kSelfLabel = "mtproto users.getSelf";

// Every file image goes through these. The longest row the writer produces is
// under 400 bytes, so 128 rows fit well; a larger file is somebody else's.
constexpr size_t kFileImageSize = 65536;
char g_write_image[kFileImageSize];
char g_read_image[2 * kFileImageSize];

// Scratch tables of the operations that load, change and save.
tg_mtproto_peer_cache g_table;
tg_mtproto_peer_cache g_single;

// ---- small text helpers ----------------------------------------------------------

size_t bounded_length(const char *text, size_t limit)
{
    size_t n = 0;
    while (n < limit && text[n] != '\0')
        ++n;
    return n;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 1 when `text` starts with `prefix`, ASCII case ignored.
int starts_with_ci(const char *text, const char *prefix)
{
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (text[i] == '\0' || fold(text[i]) != fold(prefix[i]))
            return 0;
    }
    return 1;
}

int equals_ci(const char *a, const char *b)
{
    size_t i = 0;
    for (; a[i] != '\0' && b[i] != '\0'; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return 0;
    }
    return a[i] == '\0' && b[i] == '\0';
}

// A whole decimal number above 0 that fits 32 bits; 0 for anything else.
uint32_t parse_index_text(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    uint32_t value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        const uint32_t digit = static_cast<uint32_t>(*p - '0');
        if (value > (0xFFFFFFFFu - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

void index_to_text(uint32_t index, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    std::snprintf(out, capacity, "%lu", static_cast<unsigned long>(index));
}

void set_empty(char *out, size_t capacity)
{
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
}

// ---- the writer --------------------------------------------------------------------

struct image_writer {
    char *data;
    size_t capacity;
    size_t length;
    int overflow;
};

void put_bytes(image_writer *w, const char *text, size_t n)
{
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
    const size_t n = bounded_length(text, field - 1);
    if (n == 0) {
        put(w, "-");
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
        put_bytes(w, &c, 1);
    }
}

// A username as one word: its first word (a username has no blanks), or "-".
void put_username(image_writer *w, const char *text, size_t field)
{
    const size_t limit = bounded_length(text, field - 1);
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
    putf(w, "0x%08lx%08lx", static_cast<unsigned long>(high), static_cast<unsigned long>(low));
}

// ---- the reader --------------------------------------------------------------------

struct cursor {
    const char *p;
};

void skip_blanks(cursor *c)
{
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
    if (after != '\0' && after != ' ' && after != '\t')
        return 0;
    c->p += n;
    return 1;
}

// A decimal number of at most 32 bits (after blanks).
int read_decimal(cursor *c, uint32_t *out)
{
    skip_blanks(c);
    if (*c->p < '0' || *c->p > '9')
        return 0;
    uint32_t value = 0;
    while (*c->p >= '0' && *c->p <= '9') {
        const uint32_t digit = static_cast<uint32_t>(*c->p - '0');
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
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return 0;
    uint32_t words[2] = {0, 0};
    for (size_t i = 0; i < 16; ++i) {
        uint32_t v = 0;
        if (!hex_digit(text[2 + i], &v))
            return 0;
        words[i / 8] = (words[i / 8] << 4) | v;
    }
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
    uint32_t fields;
    uint32_t index;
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
    const char *rest; // after the bot field
};

void read_peer_row(const char *line, peer_row *row)
{
    *row = peer_row{};
    cursor c{line};
    char word[32];
    if (std::strncmp(line, "peer ", 5) != 0)
        return;
    c.p += 4;
    if (!read_decimal(&c, &row->index))
        return;
    row->fields = 1;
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
    const char *data;
    size_t length;
    size_t position;
};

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
    size_t length = 0;
    if (path == nullptr || path[0] == '\0' ||
        tg_file_read_text(path, g_read_image, sizeof g_read_image, &length) != TG_FILE_OK)
        return 0;
    *walker = line_walker{g_read_image, length, 0};
    return 1;
}

// The label of a row's texts: title, else username.
void label_of(const char *title, const char *username, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    tg_mtproto_peer_cache_copy_text(out, capacity, title[0] != '\0' ? title : username);
}

// Scans the file for the "peer" row with public index `index`; fills `row`
// and its texts. 1 found, 0 not found, -1 no file.
int find_row(const char *path, uint32_t index, peer_row *row, char *username, char *title)
{
    line_walker walker{};
    if (!read_image(path, &walker))
        return -1;
    char line[TG_MTPROTO_PEER_CACHE_LINE_MAX + 1];
    int has_nul = 0;
    while (next_line(&walker, line, sizeof line, &has_nul)) {
        if (has_nul)
            continue;
        read_peer_row(line, row);
        if (row->fields < 1 || row->index != index)
            continue;
        row_texts(line, username, TG_MTPROTO_PEER_USERNAME_SIZE, title,
                  TG_MTPROTO_PEER_TITLE_SIZE);
        return 1;
    }
    *row = peer_row{};
    return 0;
}

void recount(tg_mtproto_peer_cache *cache)
{
    if (cache->count > TG_MTPROTO_PEER_CACHE_CAPACITY)
        cache->count = TG_MTPROTO_PEER_CACHE_CAPACITY;
    cache->users = 0;
    cache->chats = 0;
    for (uint32_t i = 0; i < cache->count; ++i) {
        const uint32_t type = cache->entries[i].type;
        if (type == TG_MTPROTO_PEER_USER)
            ++cache->users;
        else if (type == TG_MTPROTO_PEER_CHAT || type == TG_MTPROTO_PEER_CHANNEL)
            ++cache->chats;
    }
}

// Sets the fields of an applied object on an entry.
void set_hash(tg_mtproto_peer_cache_entry *e, uint32_t high, uint32_t low, uint32_t has)
{
    if (!has)
        return; // an object without one leaves a known access hash
    e->access_hash_high = high;
    e->access_hash_low = low;
    e->has_access_hash = 1;
}

// The entry an object applies to by the listed rule, or null.
tg_mtproto_peer_cache_entry *applicable(tg_mtproto_peer_cache *cache, uint32_t type,
                                        uint32_t id_high, uint32_t id_low)
{
    tg_mtproto_peer_cache_entry *e = tg_peer_cache_find(cache, type, id_high, id_low);
    if (e != nullptr)
        return (e->listed || cache->accept_new) ? e : nullptr;
    if (!cache->accept_new)
        return nullptr;
    e = tg_peer_cache_add(cache, type, id_high, id_low);
    if (e != nullptr)
        e->listed = 1;
    return e;
}

// Title of a user: first and last name, whichever exist, else the username.
void user_title(const char *first, const char *last, const char *username, char *out,
                size_t capacity)
{
    char joined[2 * 96 + 2];
    const size_t nf = bounded_length(first, 95);
    const size_t nl = bounded_length(last, 95);
    size_t n = 0;
    std::memcpy(joined, first, nf);
    n = nf;
    if (nf > 0 && nl > 0)
        joined[n++] = ' ';
    std::memcpy(joined + n, last, nl);
    n += nl;
    joined[n] = '\0';
    tg_mtproto_peer_cache_copy_text(out, capacity, n > 0 ? joined : username);
}

} // namespace

const char *tg_mtproto_peer_cache_status_name(unsigned s)
{
    switch (s) {
    case TG_MTPROTO_PEER_CACHE_OK:
        return "ok";
    case TG_MTPROTO_PEER_CACHE_FAILED:
        return "failed";
    default:
        return "unknown";
    }
}

// ---- texts ---------------------------------------------------------------------

void tg_mtproto_peer_cache_copy_text(char *to, size_t capacity, const char *from)
{
    if (to == nullptr || capacity == 0)
        return;
    size_t n = 0;
    if (from != nullptr) {
        for (; n + 1 < capacity && from[n] != '\0'; ++n) {
            const char ch = from[n];
            to[n] = (ch == '\r' || ch == '\n' || ch == '\t') ? ' ' : ch;
        }
    }
    to[n] = '\0';
}

void tg_mtproto_peer_cache_entry_label(const tg_mtproto_peer_cache_entry *entry, char *out,
                                       size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    if (entry == nullptr) {
        out[0] = '\0';
        return;
    }
    // The fields may come from anywhere: never read past them.
    char title[TG_MTPROTO_PEER_TITLE_SIZE];
    char username[TG_MTPROTO_PEER_USERNAME_SIZE];
    const size_t nt = bounded_length(entry->title, sizeof title - 1);
    const size_t nu = bounded_length(entry->username, sizeof username - 1);
    std::memcpy(title, entry->title, nt);
    title[nt] = '\0';
    std::memcpy(username, entry->username, nu);
    username[nu] = '\0';
    label_of(title, username, out, capacity);
}

void tg_mtproto_normalize_username(const char *text, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    out[0] = '\0';
    if (text == nullptr)
        return;
    while (*text == ' ' || *text == '\t' || *text == '@')
        ++text;
    char prefix[32];
    const char *forms[] = {"https://", "http://", ""};
    for (const char *form : forms) {
        std::snprintf(prefix, sizeof prefix, "%s%s/", form, TG_MTPROTO_PUBLIC_LINK_HOST);
        if (starts_with_ci(text, prefix)) {
            text += std::strlen(prefix);
            break;
        }
    }
    size_t n = 0;
    while (n < 127 && n + 1 < capacity) {
        const char ch = text[n];
        if (ch == '\0' || ch == '/' || ch == '?' || ch == ' ' || ch == '\t' || ch == '\r' ||
            ch == '\n')
            break;
        out[n] = ch;
        ++n;
    }
    out[n] = '\0';
}

int tg_mtproto_ascii_contains_ci(const char *haystack, const char *needle)
{
    if (haystack == nullptr || needle == nullptr || haystack[0] == '\0' || needle[0] == '\0')
        return 0;
    for (const char *h = haystack; *h != '\0'; ++h) {
        if (starts_with_ci(h, needle))
            return 1;
    }
    return 0;
}

// ---- in-memory operations ----------------------------------------------------------

void tg_mtproto_peer_cache_clear(tg_mtproto_peer_cache *cache)
{
    if (cache != nullptr)
        std::memset(cache, 0, sizeof *cache);
}

tg_mtproto_peer_cache_entry *tg_peer_cache_find(tg_mtproto_peer_cache *cache, uint32_t type,
                                               uint32_t id_high, uint32_t id_low)
{
    if (cache == nullptr)
        return nullptr;
    const uint32_t n = cache->count < TG_MTPROTO_PEER_CACHE_CAPACITY
                           ? cache->count
                           : TG_MTPROTO_PEER_CACHE_CAPACITY;
    for (uint32_t i = 0; i < n; ++i) {
        tg_mtproto_peer_cache_entry &e = cache->entries[i];
        if (e.type == type && e.id_high == id_high && e.id_low == id_low)
            return &e;
    }
    return nullptr;
}

tg_mtproto_peer_cache_entry *tg_peer_cache_add(tg_mtproto_peer_cache *cache, uint32_t type,
                                              uint32_t id_high, uint32_t id_low)
{
    if (cache == nullptr)
        return nullptr;
    tg_mtproto_peer_cache_entry *e = tg_peer_cache_find(cache, type, id_high, id_low);
    if (e != nullptr)
        return e;
    if (cache->count >= TG_MTPROTO_PEER_CACHE_CAPACITY) {
        cache->truncated = 1;
        return nullptr;
    }
    e = &cache->entries[cache->count++];
    std::memset(e, 0, sizeof *e);
    e->type = type;
    e->id_high = id_high;
    e->id_low = id_low;
    return e;
}

int tg_peer_cache_apply_chat(tg_mtproto_peer_cache *cache, uint32_t type, uint32_t id_high,
                             uint32_t id_low, uint32_t access_hash_high,
                             uint32_t access_hash_low, uint32_t has_access_hash,
                             const char *title, const char *username)
{
    if (cache == nullptr)
        return 0;
    tg_mtproto_peer_cache_entry *e = applicable(cache, type, id_high, id_low);
    if (e == nullptr)
        return 0;
    set_hash(e, access_hash_high, access_hash_low, has_access_hash);
    tg_mtproto_peer_cache_copy_text(e->title, sizeof e->title, title);
    tg_mtproto_peer_cache_copy_text(e->username, sizeof e->username, username);
    return 1;
}

int tg_peer_cache_apply_user(tg_mtproto_peer_cache *cache, const tg_mtproto_peer_user *user)
{
    if (cache == nullptr || user == nullptr)
        return 0;
    tg_mtproto_peer_cache_entry *e =
        applicable(cache, TG_MTPROTO_PEER_USER, user->id_high, user->id_low);
    if (e == nullptr)
        return 0;
    set_hash(e, user->access_hash_high, user->access_hash_low, user->has_access_hash);
    e->self = user->self ? 1 : 0;
    e->bot = user->bot ? 1 : 0;
    char username[96];
    const size_t nu = bounded_length(user->username, sizeof username - 1);
    std::memcpy(username, user->username, nu);
    username[nu] = '\0';
    user_title(user->first_name, user->last_name, username, e->title, sizeof e->title);
    tg_mtproto_peer_cache_copy_text(e->username, sizeof e->username, username);
    if (user->has_photo || user->photo_id_high != 0 || user->photo_id_low != 0) {
        e->photo_id_high = user->photo_id_high;
        e->photo_id_low = user->photo_id_low;
        e->photo_dc = user->photo_dc;
        if (user->thumb_length >= 1 && user->thumb_length <= TG_MTPROTO_PEER_THUMB_SIZE) {
            std::memset(e->thumb, 0, sizeof e->thumb);
            std::memcpy(e->thumb, user->thumb, user->thumb_length);
            e->thumb_length = user->thumb_length;
            tg_avatar_store_put(user->id_high, user->id_low, user->thumb, user->thumb_length,
                                user->photo_id_high, user->photo_id_low, user->photo_dc);
        }
    }
    return 1;
}

void tg_mtproto_peer_cache_recount(tg_mtproto_peer_cache *cache)
{
    if (cache != nullptr)
        recount(cache);
}

namespace {

// The first row flagged self, or null.
tg_mtproto_peer_cache_entry *own_row(tg_mtproto_peer_cache *cache)
{
    for (uint32_t i = 0; i < cache->count && i < TG_MTPROTO_PEER_CACHE_CAPACITY; ++i)
        if (cache->entries[i].self)
            return &cache->entries[i];
    return nullptr;
}

// A zeroed row put first, the others moved down; null when the table is full.
tg_mtproto_peer_cache_entry *insert_first(tg_mtproto_peer_cache *cache)
{
    if (cache->count >= TG_MTPROTO_PEER_CACHE_CAPACITY) {
        cache->truncated = 1;
        return nullptr;
    }
    std::memmove(&cache->entries[1], &cache->entries[0], cache->count * sizeof cache->entries[0]);
    ++cache->count;
    std::memset(&cache->entries[0], 0, sizeof cache->entries[0]);
    return &cache->entries[0];
}

} // namespace

tg_mtproto_peer_cache_entry *tg_peer_cache_own_row(tg_mtproto_peer_cache *cache, uint32_t id_high,
                                                   uint32_t id_low)
{
    if (cache == nullptr)
        return nullptr;
    tg_mtproto_peer_cache_entry *e =
        tg_peer_cache_find(cache, TG_MTPROTO_PEER_USER, id_high, id_low);
    if (e == nullptr)
        e = own_row(cache);
    if (e == nullptr)
        e = insert_first(cache);
    if (e == nullptr)
        return nullptr;
    e->type = TG_MTPROTO_PEER_USER;
    e->id_high = id_high;
    e->id_low = id_low;
    e->self = 1;
    e->listed = 1;
    return e;
}

void tg_mtproto_merge_peer_cache(tg_mtproto_peer_cache *destination,
                                 const tg_mtproto_peer_cache *source)
{
    if (destination == nullptr || source == nullptr || destination == source)
        return;
    if (source->total_dialogs > destination->total_dialogs)
        destination->total_dialogs = source->total_dialogs;
    const uint32_t n = source->count < TG_MTPROTO_PEER_CACHE_CAPACITY
                           ? source->count
                           : TG_MTPROTO_PEER_CACHE_CAPACITY;
    for (uint32_t i = 0; i < n; ++i) {
        const tg_mtproto_peer_cache_entry &s = source->entries[i];
        tg_mtproto_peer_cache_entry *d =
            tg_peer_cache_find(destination, s.type, s.id_high, s.id_low);
        if (d == nullptr && s.self) {
            // The own account has one row, the first: a row loaded from the
            // file (which keeps no id) is the same account.
            d = own_row(destination);
            if (d == nullptr) {
                d = insert_first(destination);
                if (d != nullptr)
                    *d = s;
                continue;
            }
        }
        if (d == nullptr) {
            d = tg_peer_cache_add(destination, s.type, s.id_high, s.id_low);
            if (d == nullptr)
                continue; // full: truncated is set
            *d = s;
            continue;
        }
        const tg_mtproto_peer_cache_entry old = *d;
        *d = s;
        if (!s.has_access_hash && old.has_access_hash) {
            d->access_hash_high = old.access_hash_high;
            d->access_hash_low = old.access_hash_low;
            d->has_access_hash = 1;
        }
        if (s.title[0] == '\0')
            std::memcpy(d->title, old.title, sizeof d->title);
        if (s.username[0] == '\0')
            std::memcpy(d->username, old.username, sizeof d->username);
    }
    if (source->truncated)
        destination->truncated = 1;
    recount(destination);
}

uint32_t tg_mtproto_peer_cache_public_count(const tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < cache->count && i < TG_MTPROTO_PEER_CACHE_CAPACITY; ++i)
        n += cache->entries[i].self ? 0 : 1;
    return n;
}

tg_mtproto_peer_cache_entry *tg_mtproto_peer_cache_public_entry(tg_mtproto_peer_cache *cache,
                                                               uint32_t index)
{
    if (cache == nullptr || index == 0)
        return nullptr;
    uint32_t n = 0;
    for (uint32_t i = 0; i < cache->count && i < TG_MTPROTO_PEER_CACHE_CAPACITY; ++i) {
        if (cache->entries[i].self)
            continue;
        if (++n == index)
            return &cache->entries[i];
    }
    return nullptr;
}

uint32_t tg_mtproto_peer_cache_public_index_of(const tg_mtproto_peer_cache *cache,
                                               uint32_t position)
{
    if (cache == nullptr || position >= cache->count ||
        position >= TG_MTPROTO_PEER_CACHE_CAPACITY || cache->entries[position].self)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i <= position; ++i)
        n += cache->entries[i].self ? 0 : 1;
    return n;
}

const tg_mtproto_peer_cache_entry *
tg_mtproto_peer_cache_self_entry(const tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return nullptr;
    const tg_mtproto_peer_cache_entry *found = nullptr;
    for (uint32_t i = 0; i < cache->count && i < TG_MTPROTO_PEER_CACHE_CAPACITY; ++i) {
        if (cache->entries[i].self)
            found = &cache->entries[i];
    }
    return found;
}

// ---- the file --------------------------------------------------------------------

tg_mtproto_peer_cache_status tg_mtproto_save_peer_cache_file(const char *path,
                                                            const tg_mtproto_peer_cache *cache,
                                                            FILE *err, const char *label)
{
    if (path == nullptr || path[0] == '\0' || cache == nullptr) {
        tg_report(err, label, "peer-cache-open-failed");
        return FAILED;
    }
    const uint32_t n = cache->count < TG_MTPROTO_PEER_CACHE_CAPACITY
                           ? cache->count
                           : TG_MTPROTO_PEER_CACHE_CAPACITY;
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
    if (w.overflow) {
        tg_report(err, label, "peer-cache-open-failed");
        return FAILED;
    }
    const tg_file_status fs = tg_file_write_text(path, w.data, w.length);
    if (fs == TG_FILE_OK)
        return OK;
    tg_report(err, label,
              fs == TG_FILE_WRITE_FAILED ? "peer-cache-close-failed" : "peer-cache-open-failed");
    return FAILED;
}

tg_mtproto_peer_cache_status tg_mtproto_load_peer_cache_file(const char *path,
                                                            tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return FAILED;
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
            if (row.fields < 9 || row.type == 0)
                continue;
        }
        if (cache->count >= TG_MTPROTO_PEER_CACHE_CAPACITY) {
            cache->truncated = 1;
            continue;
        }
        tg_mtproto_peer_cache_entry &e = cache->entries[cache->count++];
        std::memset(&e, 0, sizeof e);
        if (is_self) {
            e.type = TG_MTPROTO_PEER_USER;
            e.self = 1;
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
        e.listed = 1;
        row_texts(row.rest, e.username, sizeof e.username, e.title, sizeof e.title);
    }
    recount(cache);
    return cache->count > 0 ? OK : FAILED;
}

void tg_mtproto_peer_cache_find_by_id(const char *path, uint32_t id_high, uint32_t id_low,
                                      uint32_t *index, char *label, size_t capacity)
{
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
        label_of(title, username, label, capacity);
        return;
    }
}

tg_mtproto_peer_cache_status tg_mtproto_load_peer_cache_label(const char *path,
                                                             const char *index_text,
                                                             char *label, size_t capacity)
{
    set_empty(label, capacity);
    const uint32_t index = parse_index_text(index_text);
    if (index == 0 || label == nullptr || capacity == 0)
        return FAILED;
    peer_row row{};
    char username[TG_MTPROTO_PEER_USERNAME_SIZE];
    char title[TG_MTPROTO_PEER_TITLE_SIZE];
    if (find_row(path, index, &row, username, title) != 1)
        return FAILED;
    label_of(title, username, label, capacity);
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
    if (found < 0) {
        tg_report(err, label, "peer-cache-open-failed");
        return FAILED;
    }
    if (found == 0) {
        tg_report(err, label, "peer-cache-index-not-found");
        return FAILED;
    }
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
    if (row.type != TG_MTPROTO_PEER_CHAT && !has_hash) {
        tg_report(err, label, "peer-cache-access-hash-missing");
        return FAILED;
    }
    peer->type = row.type;
    peer->id_high = row.id_high;
    peer->id_low = row.id_low;
    peer->has_access_hash = has_hash;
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
        row_texts(line + 4, username, sizeof username, title, sizeof title);
        seen = 1;
    }
    if (!seen)
        return FAILED;
    label_of(title, username, label, capacity);
    return label[0] != '\0' ? OK : FAILED;
}

tg_mtproto_peer_cache_status
tg_mtproto_peer_cache_add_selected(const char *path, const tg_mtproto_peer_cache_entry *entry,
                                   char *index_text, size_t index_capacity, char *label,
                                   size_t label_capacity, FILE *err)
{
    set_empty(index_text, index_capacity);
    set_empty(label, label_capacity);
    if (path == nullptr || path[0] == '\0' || entry == nullptr || entry->self)
        return FAILED;
    const uint32_t type = entry->type;
    if (type != TG_MTPROTO_PEER_CHAT &&
        !((type == TG_MTPROTO_PEER_USER || type == TG_MTPROTO_PEER_CHANNEL) &&
          entry->has_access_hash))
        return FAILED;
    if (tg_mtproto_load_peer_cache_file(path, &g_table) != OK)
        tg_mtproto_peer_cache_clear(&g_table); // an unreadable file counts as empty
    tg_mtproto_peer_cache_clear(&g_single);
    g_single.count = 1;
    g_single.total_dialogs = 1;
    g_single.entries[0] = *entry;
    g_single.entries[0].listed = 1;
    // The texts may come from anywhere: terminate them within their fields.
    g_single.entries[0].title[TG_MTPROTO_PEER_TITLE_SIZE - 1] = '\0';
    g_single.entries[0].username[TG_MTPROTO_PEER_USERNAME_SIZE - 1] = '\0';
    if (g_single.entries[0].thumb_length > TG_MTPROTO_PEER_THUMB_SIZE)
        g_single.entries[0].thumb_length = 0;
    tg_mtproto_peer_cache_copy_text(g_single.entries[0].title, TG_MTPROTO_PEER_TITLE_SIZE,
                                    g_single.entries[0].title);
    tg_mtproto_peer_cache_copy_text(g_single.entries[0].username, TG_MTPROTO_PEER_USERNAME_SIZE,
                                    g_single.entries[0].username);
    tg_mtproto_merge_peer_cache(&g_table, &g_single);
    tg_mtproto_peer_cache_entry *stored =
        tg_peer_cache_find(&g_table, type, entry->id_high, entry->id_low);
    if (stored == nullptr)
        return FAILED; // the table was full
    if (tg_mtproto_save_peer_cache_file(path, &g_table, err, kChatCacheLabel) != OK)
        return FAILED;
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
    tg_mtproto_peer_cache_entry_label(e, label, capacity);
    const uint32_t position = static_cast<uint32_t>(e - g_table.entries);
    std::memmove(&g_table.entries[position], &g_table.entries[position + 1],
                 (g_table.count - position - 1) * sizeof g_table.entries[0]);
    --g_table.count;
    std::memset(&g_table.entries[g_table.count], 0, sizeof g_table.entries[0]);
    recount(&g_table);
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
    if (from > rows || to > rows)
        return FAILED;
    // Take the non-self rows out in order, move one, and put them back in the
    // slots the non-self rows held (self rows keep their places).
    uint32_t slots[TG_MTPROTO_PEER_CACHE_CAPACITY];
    uint32_t n = 0;
    for (uint32_t i = 0; i < g_table.count; ++i) {
        if (!g_table.entries[i].self)
            slots[n++] = i;
    }
    const tg_mtproto_peer_cache_entry moved = g_table.entries[slots[from - 1]];
    if (from < to) {
        for (uint32_t k = from - 1; k < to - 1; ++k)
            g_table.entries[slots[k]] = g_table.entries[slots[k + 1]];
    } else {
        for (uint32_t k = from - 1; k > to - 1; --k)
            g_table.entries[slots[k]] = g_table.entries[slots[k - 1]];
    }
    g_table.entries[slots[to - 1]] = moved;
    recount(&g_table);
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
        ++index;
        if (!tg_mtproto_ascii_contains_ci(e.title, needle) &&
            !tg_mtproto_ascii_contains_ci(e.username, needle))
            continue;
        if (out == nullptr) {
            ++matches;
            continue;
        }
        if (matches++ == 0)
            std::fputs("Matches:\n", out);
        std::fprintf(out, "%lu. ", static_cast<unsigned long>(index));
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
    tg_mtproto_normalize_username(username, wanted, sizeof wanted);
    if (wanted[0] == '\0' || tg_mtproto_load_peer_cache_file(path, &g_table) != OK)
        return FAILED;
    uint32_t index = 0;
    for (uint32_t i = 0; i < g_table.count; ++i) {
        const tg_mtproto_peer_cache_entry &e = g_table.entries[i];
        if (e.self)
            continue;
        ++index;
        if (e.username[0] == '\0' || !equals_ci(e.username, wanted))
            continue;
        index_to_text(index, index_text, index_capacity);
        tg_mtproto_peer_cache_entry_label(&e, label, label_capacity);
        return OK;
    }
    return FAILED;
}

// ---- the own row over a connection ---------------------------------------------------

tg_mtproto_peer_cache_status tg_mtproto_auth_refresh_self_cache_on_context(
    const char *host, const char *port, const char *api_id_text, const char *auth_file,
    const char *dc_text, tg_mtproto_auth_context *context, const char *path, FILE *out,
    const char *label)
{
    if (label == nullptr)
        label = kSelfLabel;
    uint8_t query[32];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (path == nullptr || path[0] == '\0' ||
        tg_mtproto_build_users_get_self(&w) != TG_MTPROTO_TL_OK) {
        tg_report(out, label, "query-build-failed");
        return FAILED;
    }
    tg_mtproto_rpc_result result{};
    if (tg_mtproto_send_simple_query_on_context(host, port, api_id_text, auth_file, dc_text,
                                                context, query, w.position, &result, out,
                                                label) != 0)
        return FAILED; // the exchange printed why (an rpc_error included)
    tg_mtproto_first_user user{};
    if (tg_mtproto_parse_first_user(result.constructor, result.body, result.body_length,
                                    &user) != TG_MTPROTO_TL_OK) {
        tg_reportf(out, label, "user-parse-failed constructor 0x%08lx",
                   static_cast<unsigned long>(result.constructor));
        return FAILED;
    }
    if (tg_mtproto_load_peer_cache_file(path, &g_table) != OK)
        tg_mtproto_peer_cache_clear(&g_table); // a missing file is an empty cache
    tg_mtproto_peer_cache_entry *e =
        tg_peer_cache_find(&g_table, TG_MTPROTO_PEER_USER, user.id_hi, user.id_lo);
    if (e == nullptr) {
        // A self row read back from the file carries no id: take it over.
        for (uint32_t i = 0; i < g_table.count; ++i) {
            tg_mtproto_peer_cache_entry &c = g_table.entries[i];
            if (c.self && c.id_high == 0 && c.id_low == 0) {
                c.id_high = user.id_hi;
                c.id_low = user.id_lo;
                e = &c;
                break;
            }
        }
    }
    if (e == nullptr)
        e = tg_peer_cache_add(&g_table, TG_MTPROTO_PEER_USER, user.id_hi, user.id_lo);
    if (e == nullptr)
        return FAILED; // full: truncated is set
    e->access_hash_high = user.access_hash_hi;
    e->access_hash_low = user.access_hash_lo;
    e->has_access_hash = 1;
    e->self = 1;
    e->bot = user.bot ? 1 : 0;
    tg_mtproto_peer_cache_copy_text(e->username, sizeof e->username, user.username);
    user_title(user.first_name, user.last_name, e->username, e->title, sizeof e->title);
    recount(&g_table);
    if (e->title[0] == '\0' && e->username[0] == '\0')
        return OK;
    return tg_mtproto_save_peer_cache_file(path, &g_table, out, label);
}

tg_mtproto_peer_cache_status tg_mtproto_chat_load_own_label(
    const char *host, const char *port, const char *api_id_text, const char *auth_file,
    const char *dc_text, tg_mtproto_auth_context *context, const char *path, char *label,
    size_t capacity, FILE *out)
{
    if (label == nullptr || capacity == 0)
        return OK;
    if (tg_mtproto_load_self_cache_label(path, label, capacity) == OK)
        return OK;
    if (tg_mtproto_auth_refresh_self_cache_on_context(host, port, api_id_text, auth_file,
                                                      dc_text, context, path, out,
                                                      kSelfLabel) == OK &&
        tg_mtproto_load_self_cache_label(path, label, capacity) == OK)
        return OK;
    tg_text_copy(label, capacity, "me");
    return OK;
}

// ---- the chat list ------------------------------------------------------------------

tg_mtproto_peer_cache_status tg_mtproto_chat_list_parse(const char *path,
                                                       const char *current_index_text,
                                                       tg_chat_list_entry *entries,
                                                       uint32_t capacity, uint32_t *count)
{
    if (count != nullptr)
        *count = 0;
    if (entries == nullptr || count == nullptr)
        return FAILED;
    const uint32_t current = parse_index_text(current_index_text);
    line_walker walker{};
    if (!read_image(path, &walker))
        return FAILED;
    char line[TG_MTPROTO_PEER_CACHE_LINE_MAX + 1];
    int has_nul = 0;
    while (*count < capacity && next_line(&walker, line, sizeof line, &has_nul)) {
        peer_row row{};
        if (has_nul)
            continue;
        read_peer_row(line, &row);
        if (row.fields < 4 || row.index == 0)
            continue;
        tg_chat_list_entry &e = entries[(*count)++];
        e = tg_chat_list_entry{};
        e.public_index = row.index;
        e.is_user = row.type == TG_MTPROTO_PEER_USER ? 1 : 0;
        e.unread = row.fields >= 7 ? row.unread : 0;
        e.is_current = (current != 0 && row.index == current) ? 1 : 0;
        e.id_high = row.id_high;
        e.id_low = row.id_low;
        char username[TG_MTPROTO_PEER_USERNAME_SIZE];
        char title[TG_MTPROTO_PEER_TITLE_SIZE];
        row_texts(line, username, sizeof username, title, sizeof title);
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

void tg_mtproto_chat_list_render(FILE *out, const tg_chat_list_entry *entries, uint32_t count,
                                 unsigned charset, const tg_chat_list_style *style)
{
    if (out == nullptr)
        return;
    if (entries == nullptr || count == 0) {
        std::fputs("No chats available.\n", out);
        return;
    }
    const char *current_on = style != nullptr && style->current != nullptr ? style->current : "";
    const char *unread_on = style != nullptr && style->unread != nullptr ? style->unread : "";
    const char *reset = style != nullptr && style->reset != nullptr ? style->reset : "";
    int printed_section = 0;
    for (int groups = 0; groups < 2; ++groups) {
        int header = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const tg_chat_list_entry &e = entries[i];
            if ((groups == 0) != (e.is_user != 0))
                continue;
            if (!header) {
                if (printed_section)
                    std::fputs("\n", out);
                std::fputs(groups == 0 ? "Single chats:\n" : "Groups and channels:\n", out);
                header = 1;
                printed_section = 1;
            }
            if (e.is_current)
                std::fputs(current_on, out);
            std::fprintf(out, "%lu. ", static_cast<unsigned long>(e.public_index));
            char title[TG_MTPROTO_PEER_TITLE_SIZE];
            tg_text_copy(title, sizeof title, e.title);
            tg_mtproto_print_cache_text(out, title, charset);
            if (e.unread != 0) {
                std::fputs(unread_on, out);
                std::fprintf(out, " %lu new", static_cast<unsigned long>(e.unread));
                std::fputs(reset, out);
                if (e.is_current)
                    std::fputs(current_on, out);
            }
            if (e.is_current) {
                std::fputs(" *", out);
                std::fputs(reset, out);
            }
            std::fputs("\n", out);
        }
    }
}

namespace {

constexpr const char *kSelfTestCache =
    "mtproto-peer-cache-v1\n"
    "count 5 total_dialogs 5 users 3 chats 2\n"
    "self username kw_tester title Test User\n"
    "peer 1 type user id 0x0000000000003039 access_hash 0x1122334455667788 top 40 unread 0 "
    "self no bot no username ada title Ada Lovelace\n"
    "peer 2 type user id 0x000000000000303a access_hash 0x0102030405060708 top 41 unread 2 "
    "self no bot no username grace title -\n"
    "peer 3 type user id 0x000000000000303b access_hash 0x0a0b0c0d0e0f1011 top 42 unread 0 "
    "self no bot yes username - title -\n"
    "peer 4 type chat id 0x0000000000000457 access_hash - top 43 unread 9 "
    "self no bot no username - title Lab Group\n"
    "peer 5 type channel id 0x00000000000004d2 access_hash 0x8877665544332211 top 44 "
    "unread 11 self no bot no username news title Kettle News\n";

constexpr const char *kSelfTestGolden = "Single chats:\n"
                                        "1. Ada Lovelace\n"
                                        "2. @grace 2 new *\n"
                                        "3. user\n"
                                        "\n"
                                        "Groups and channels:\n"
                                        "4. Lab Group 9 new\n"
                                        "5. Kettle News 11 new\n";

tg_chat_list_entry g_self_test_entries[TG_MTPROTO_PEER_CACHE_CAPACITY];
char g_self_test_actual[4096];

} // namespace

int tg_mtproto_chat_list_self_test(FILE *out)
{
    char base[512];
    std::snprintf(base, sizeof base, "%skettlewire-chat-list-self-test",
                  tg_platform_default_data_dir());
    char cache_path[600];
    char render_path[600];
    FILE *cache_file = tg_platform_create_temp_beside(base, 1, cache_path, sizeof cache_path);
    if (cache_file == nullptr) {
        if (out != nullptr)
            std::fputs("chat list self-test: cannot write temp cache\n", out);
        return 2;
    }
    std::fclose(cache_file);
    int rc = 2;
    FILE *render = nullptr;
    uint32_t count = 0;
    size_t length = 0;
    if (tg_file_write_text(cache_path, kSelfTestCache, std::strlen(kSelfTestCache)) !=
        TG_FILE_OK) {
        if (out != nullptr)
            std::fputs("chat list self-test: cannot write temp cache\n", out);
        goto done_cache;
    }
    if (!tg_file_exists(cache_path) ||
        tg_mtproto_chat_list_parse(cache_path, "2", g_self_test_entries,
                                   TG_MTPROTO_PEER_CACHE_CAPACITY, &count) != OK) {
        if (out != nullptr)
            std::fputs("chat list self-test: temp cache reported missing\n", out);
        goto done_cache;
    }
    render = tg_platform_create_temp_beside(base, 1, render_path, sizeof render_path);
    if (render == nullptr) {
        if (out != nullptr)
            std::fputs("chat list self-test: cannot open temp file\n", out);
        goto done_cache;
    }
    tg_mtproto_chat_list_render(render, g_self_test_entries, count, TG_MTPROTO_CHARSET_UTF8,
                                nullptr);
    std::fclose(render);
    if (tg_file_read_text(render_path, g_self_test_actual, sizeof g_self_test_actual,
                          &length) != TG_FILE_OK) {
        if (out != nullptr)
            std::fputs("chat list self-test: cannot open temp file\n", out);
    } else if (length != std::strlen(kSelfTestGolden) ||
               std::memcmp(g_self_test_actual, kSelfTestGolden, length) != 0) {
        if (out != nullptr)
            std::fprintf(out, "chat list self-test: MISMATCH\n---actual(%lu)---\n%s---end---\n",
                         static_cast<unsigned long>(length), g_self_test_actual);
    } else {
        if (out != nullptr)
            std::fputs("chat list self-test: ok (grouped chat-list golden)\n", out);
        rc = 0;
    }
    (void)tg_file_remove(render_path);
done_cache:
    (void)tg_file_remove(cache_path);
    return rc;
}

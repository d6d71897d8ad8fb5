// The generic TL walker over hostile bytes: the first two bytes pick the
// start type (every type of the schema, as a boxed object, a boxed vector of
// it, and through the object cursor), the rest is the data. The walk never
// reads past the data, ends where it says, reports an unknown constructor
// with its id, and the cursor hands out fields in order.
#include "fuzz_support.h"

#include "tg_tl_walk.h"

namespace {

unsigned visits;

void count_visit(void *, uint16_t type, uint32_t id, const tg_mtproto_tl_reader *at)
{
    KW_FUZZ_CHECK(type < TG_TL_TYPE_COUNT);
    KW_FUZZ_CHECK(at->position + 4 <= at->length);
    KW_FUZZ_CHECK(tg_mtproto_load_le32(at->data + at->position) == id);
    ++visits;
}

void check_walk(tg_tl_walk_status st, const tg_mtproto_tl_reader &r)
{
    KW_FUZZ_CHECK(st <= TG_TL_WALK_TOO_DEEP);
    KW_FUZZ_CHECK(r.position <= r.length);
    KW_FUZZ_CHECK(st != TG_TL_WALK_BAD_ARGUMENT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    const uint16_t type = static_cast<uint16_t>((data[0] | data[1] << 8) % TG_TL_TYPE_COUNT);
    const uint8_t *body = data + 2;
    const uint32_t length = static_cast<uint32_t>(size - 2);
    const tg_tl_walk_visitor visitor{&count_visit, nullptr};

    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    tg_tl_walk w{&visitor, 0};
    visits = 0;
    tg_tl_walk_status st = tg_tl_skip(&r, tg_tl_boxed(type), &w);
    check_walk(st, r);
    if (st == TG_TL_WALK_OK)
        KW_FUZZ_CHECK(visits >= 1 && r.position >= 4);
    const uint32_t whole = r.position;

    tg_mtproto_tl_reader_init(&r, body, length);
    w = tg_tl_walk{nullptr, 0};
    uint32_t count = 0;
    st = tg_tl_skip_vector(&r, tg_tl_boxed(type), &w, &count);
    check_walk(st, r);
    KW_FUZZ_CHECK(count <= length / 4);

    // The cursor ends where the walker ends.
    tg_mtproto_tl_reader_init(&r, body, length);
    tg_tl_object o;
    w = tg_tl_walk{nullptr, 0};
    st = tg_tl_object_open(&r, type, &o, &w);
    if (st == TG_TL_WALK_OK) {
        uint16_t f, last = 0;
        bool first = true;
        while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
            KW_FUZZ_CHECK(first || f > last);
            first = false;
            last = f;
        }
        check_walk(st, r);
        if (st == TG_TL_WALK_OK && whole != 0)
            KW_FUZZ_CHECK(r.position == whole);
    }
    return 0;
}

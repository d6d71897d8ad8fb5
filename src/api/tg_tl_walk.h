// The generic TL walker: steps over any object of any type of the layer's
// schema, driven by the generated constructor tables (tg_tl_schema.h), and
// an object cursor for the typed readers, which read the fields they use and
// let the walker step over the rest.
//
// Everything walked comes from the server and is hostile: no read goes past
// the reader's length, every vector count is checked against the bytes left
// before a single element is read, nesting is limited to TG_TL_WALK_DEPTH,
// and a constructor that is unknown, or not one of the expected type, stops
// the walk with its id. Nothing allocates; the recursion is bounded by the
// depth limit.
#pragma once

#include "tg_mtproto_tl.h"
#include "tg_tl_schema.h"

#include <cstdint>

constexpr unsigned TG_TL_WALK_DEPTH = 40;
constexpr uint32_t TG_TL_VECTOR_ID = 0x1cb5c415;

enum tg_tl_walk_status : unsigned {
    TG_TL_WALK_OK = 0,
    TG_TL_WALK_BAD_ARGUMENT = 1, // null reader, a type reference outside the tables
    TG_TL_WALK_TRUNCATED = 2,    // a field runs past the end, or a string header is broken
    TG_TL_WALK_UNKNOWN = 3,      // an unknown constructor, or one of another type
    TG_TL_WALK_BAD_COUNT = 4,    // a vector count larger than the bytes left could hold
    TG_TL_WALK_TOO_DEEP = 5,     // nesting beyond TG_TL_WALK_DEPTH
};

// "ok", "invalid-argument", "truncated", "unknown-constructor", "bad-count",
// "too-deep"; "unknown" otherwise.
const char *tg_tl_walk_status_name(unsigned status);

// Type references: kind << 13 | index (see tools/make_tl_tables.py).
constexpr uint16_t TG_TL_REF_BUILTIN = 0 << 13;
constexpr uint16_t TG_TL_REF_TYPE = 1 << 13;
constexpr uint16_t TG_TL_REF_BARE = 2 << 13;
constexpr uint16_t TG_TL_REF_VECTOR = 3 << 13;
constexpr uint16_t TG_TL_REF_BARE_VECTOR = 4 << 13;
constexpr uint16_t tg_tl_boxed(uint16_t type) { return static_cast<uint16_t>(TG_TL_REF_TYPE | type); }

// Called at every boxed object the walk meets, before it is stepped over;
// `at` stands at the object's constructor word (the callee may read a copy).
struct tg_tl_walk_visitor {
    void (*object)(void *context, uint16_t type, uint32_t id, const tg_mtproto_tl_reader *at);
    void *context;
};

// What a walk met: the constructor that stopped it (TG_TL_WALK_UNKNOWN) and
// the visitor to call (may be null). Callers clear it.
struct tg_tl_walk {
    const tg_tl_walk_visitor *visitor;
    uint32_t unknown; // the first unknown constructor id
};

// The index of the constructor with this id, or -1.
int tg_tl_find_ctor(uint32_t id);
// The constructor's boxed type, or 0xffff for an index outside the tables.
uint16_t tg_tl_ctor_type_of(int ctor);
// The type's name ("Message", "messages.Messages"); "" outside the tables.
const char *tg_tl_type_name_of(uint16_t type);

// Steps over one value of the type reference (tg_tl_boxed(TG_TL_TYPE_...) for
// a boxed object). On failure the reader stands inside the value. `walk` may
// be null.
[[nodiscard]] tg_tl_walk_status tg_tl_skip(tg_mtproto_tl_reader *r, uint16_t ref,
                                           tg_tl_walk *walk);

// Steps over a boxed Vector of the type reference, and counts its elements
// into *count (may be null) as far as they were stepped over.
[[nodiscard]] tg_tl_walk_status tg_tl_skip_vector(tg_mtproto_tl_reader *r, uint16_t elem_ref,
                                                  tg_tl_walk *walk, uint32_t *count);

// Reads a boxed Vector's header: its count, checked against the bytes left
// at four bytes an element at least. A first word that is not the vector's
// is TG_TL_WALK_UNKNOWN with the word in walk->unknown.
[[nodiscard]] tg_tl_walk_status tg_tl_vector_header(tg_mtproto_tl_reader *r, uint32_t *count,
                                                    tg_tl_walk *walk);

// ---- the object cursor -------------------------------------------------------------------
//
//   tg_tl_object o;
//   st = tg_tl_object_open(r, TG_TL_TYPE_Message, &o, walk);   // reads the constructor
//   uint16_t f;
//   while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END)
//       if (f == TG_TL_F_message_id) read the int ...             // anything not read is skipped
//
// Fields are handed out in schema order, those whose flag bit is clear left
// out; flag words are read by the cursor (o.flags[0], o.flags[1] ...) and
// `true` fields are not handed out (test their bit). A field the caller did
// not move the reader over is stepped over by the next call.
constexpr uint16_t TG_TL_FIELD_END = 0xffff;

struct tg_tl_object {
    tg_mtproto_tl_reader *r;
    tg_tl_walk *walk;
    uint32_t id;
    uint32_t flags[4];
    uint32_t mark; // reader position when the current field was handed out
    uint16_t ctor;
    uint16_t field; // the next field index, relative to the constructor
    uint16_t current;
    uint8_t words;
};

// Reads the constructor word of a boxed object of `type`; unknown or of
// another type: TG_TL_WALK_UNKNOWN, the id in walk->unknown (when walk is set)
// and in o->id.
[[nodiscard]] tg_tl_walk_status tg_tl_object_open(tg_mtproto_tl_reader *r, uint16_t type,
                                                  tg_tl_object *o, tg_tl_walk *walk);
// The same for a reader past the constructor word, which the caller read.
[[nodiscard]] tg_tl_walk_status tg_tl_object_open_id(tg_mtproto_tl_reader *r, uint16_t type,
                                                     uint32_t id, tg_tl_object *o,
                                                     tg_tl_walk *walk);
// The next present field, or TG_TL_FIELD_END after the last one.
[[nodiscard]] tg_tl_walk_status tg_tl_object_next(tg_tl_object *o, uint16_t *field);
// Steps over every field left: the reader ends after the object.
[[nodiscard]] tg_tl_walk_status tg_tl_object_finish(tg_tl_object *o);

// Client message ids: upper 32 bits are the (server-corrected) Unix time in
// seconds, lower 32 bits a multiple of 4; strictly increasing within a session.
#pragma once

#include <cstdint>

struct tg_mtproto_message_id {
    uint32_t upper;
    uint32_t lower;
};

// The next client message id for time `now` and low-part hint `low_hint`
// (rounded down to a multiple of 4; 0 becomes 4). With a previous id that is
// not older than (now, hint), the result follows it by 4, carrying into the
// upper half when the lower half wraps.
void tg_mtproto_client_message_id(uint32_t now, uint32_t low_hint,
                                  const tg_mtproto_message_id *previous,
                                  tg_mtproto_message_id *out);

// 0 pass, 2 fail.
int tg_mtproto_message_id_self_test();

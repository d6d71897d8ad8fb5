/*
 * Tests the session life helpers. A reconnect wait is derived from a timing set, the attempt
 * number and a 16-bit random value. Error messages are classified as flood waits with their
 * seconds, as an ended login, or as nothing special. A small state machine takes drop, failed-try,
 * connected and ended events and reports how long until its next action. A process-wide record
 * keeps the last error noted.
 */
#include "tg_session_life.h"

#include <gtest/gtest.h>
#include <cstdint>

namespace {

tg_session_life_timing plain_timing()
{
    // The tests below show 1000 ms as the first retry's base, 30000 ms as the cap and 60000 ms as
    // the ping interval.
    return tg_session_life_timing{1000, 30000, 60000, 20000, 75};
}

TEST(SessionLifeBackoff, Table)
{
    const tg_session_life_timing t = plain_timing();
    struct Case {
        uint32_t attempt, random16, wait;
    } cases[] = {
        {0, 0, 0},          {0, 0xFFFF, 0},         // the first try at once
        {1, 0, 875},        {1, 250, 1125},         // an eighth either way
        {1, 251, 875},                              // (random modulo the span)
        {2, 0, 1750},       {3, 0, 3500},           {5, 0, 14000},
        {6, 0, 26250},      {6, 7500, 30000},       // capped
        {7, 0, 26250},      {40, 0xFFFF, 30000},    {0xFFFFFFFFu, 3, 26253},
    };
    // Each attempt doubles the base, starting from 1000 at attempt 1, then takes an eighth off and
    // adds the random value modulo the span, capping at 30000. For attempt 5 that is 16000 less
    // 2000, or 14000. At attempt 6 the doubled base of 32000 is capped to 30000, giving 26250 plus
    // up to 7500, and the sum is capped again; a huge attempt number stays at that cap, so 26250 +
    // 3 gives 26253.
    for (const Case &c : cases)
        EXPECT_EQ(tg_session_life_backoff_ms(&t, c.attempt, c.random16), c.wait)
            << c.attempt << " " << c.random16;
    // Without a timing set the wait is 0.
    EXPECT_EQ(tg_session_life_backoff_ms(nullptr, 3, 0), 0u);
}

TEST(SessionLifeClassify, Table)
{
    struct Case {
        const char *message;
        tg_session_life_error error;
        uint32_t seconds;
    } cases[] = {
        {"FLOOD_WAIT_3", TG_SESSION_LIFE_ERROR_FLOOD_WAIT, 3},
        {"FLOOD_WAIT_300", TG_SESSION_LIFE_ERROR_FLOOD_WAIT, 300},
        {"FLOOD_PREMIUM_WAIT_12", TG_SESSION_LIFE_ERROR_FLOOD_WAIT, 12},
        {"SLOWMODE_WAIT_60", TG_SESSION_LIFE_ERROR_FLOOD_WAIT, 60},
        {"FLOOD_WAIT_999999999", TG_SESSION_LIFE_ERROR_FLOOD_WAIT, 604800},
        {"FLOOD_WAIT_", TG_SESSION_LIFE_ERROR_NONE, 0},
        {"FLOOD_WAIT_3X", TG_SESSION_LIFE_ERROR_NONE, 0},
        {"FLOOD_WAIT_1234567890", TG_SESSION_LIFE_ERROR_NONE, 0},
        {"PEER_FLOOD", TG_SESSION_LIFE_ERROR_NONE, 0},
        {"AUTH_KEY_UNREGISTERED", TG_SESSION_LIFE_ERROR_LOGIN_ENDED, 0},
        {"AUTH_KEY_INVALID", TG_SESSION_LIFE_ERROR_LOGIN_ENDED, 0},
        {"SESSION_REVOKED", TG_SESSION_LIFE_ERROR_LOGIN_ENDED, 0},
        {"SESSION_EXPIRED", TG_SESSION_LIFE_ERROR_LOGIN_ENDED, 0},
        {"USER_DEACTIVATED", TG_SESSION_LIFE_ERROR_LOGIN_ENDED, 0},
        {"USER_DEACTIVATED_BAN", TG_SESSION_LIFE_ERROR_LOGIN_ENDED, 0},
        {"AUTH_KEY_UNREGISTERED_", TG_SESSION_LIFE_ERROR_NONE, 0},
        {"SESSION_PASSWORD_NEEDED", TG_SESSION_LIFE_ERROR_NONE, 0},
        {"", TG_SESSION_LIFE_ERROR_NONE, 0},
    };
    // The seconds start at 99 to show that classify always writes them, as 0 when no wait applies.
    // Waits are capped at 604800 s, a week, while ten digits, a trailing letter or missing digits
    // give no flood wait at all. Names must match exactly, as the trailing underscore case shows.
    for (const Case &c : cases) {
        uint32_t seconds = 99;
        EXPECT_EQ(tg_session_life_classify(c.message, &seconds), c.error) << c.message;
        EXPECT_EQ(seconds, c.seconds) << c.message;
    }
    // Null message and null seconds are both accepted.
    EXPECT_EQ(tg_session_life_classify(nullptr, nullptr), TG_SESSION_LIFE_ERROR_NONE);
}

TEST(SessionLifeState, DropsRetriesAndPings)
{
    const tg_session_life_timing t = plain_timing();
    tg_session_life life;
    tg_session_life_init(&life, &t, 1000);
    EXPECT_EQ(life.state, TG_SESSION_LIFE_CONNECTED);
    // Right after init the first ping is due one interval, 60000 ms, later.
    EXPECT_EQ(tg_session_life_due_in(&life, 1000), 60000u); // the first ping
    EXPECT_EQ(tg_session_life_due_in(&life, 61000), 0u);

    tg_session_life_note_drop(&life, 5000);
    EXPECT_EQ(life.state, TG_SESSION_LIFE_DOWN);
    EXPECT_EQ(life.drops, 1u);
    EXPECT_EQ(tg_session_life_due_in(&life, 5000), 0u); // at once
    // A drop while already down is ignored and does not count again.
    tg_session_life_note_drop(&life, 5000);              // already down: no change
    EXPECT_EQ(life.drops, 1u);

    // Each failed try raises the attempt count, and the wait stays within the backoff's range of
    // 875 to 30000 ms.
    for (uint32_t i = 1; i <= 10; ++i) {
        tg_session_life_note_failed_try(&life, 5000);
        EXPECT_EQ(life.attempts, i);
        const uint32_t wait = tg_session_life_due_in(&life, 5000);
        EXPECT_GE(wait, 875u);
        EXPECT_LE(wait, 30000u);
    }
    // Connecting again resets the attempts and restarts the ping interval from that moment.
    tg_session_life_note_connected(&life, 9000);
    EXPECT_EQ(life.state, TG_SESSION_LIFE_CONNECTED);
    EXPECT_EQ(life.attempts, 0u);
    EXPECT_EQ(tg_session_life_due_in(&life, 9000), 60000u); // pinged a minute after

    tg_session_life_note_ended(&life);
    // Once ended nothing is ever due, and later drop or connect events leave the state at ended.
    EXPECT_EQ(tg_session_life_due_in(&life, 9000), UINT32_MAX);
    tg_session_life_note_drop(&life, 9000);
    tg_session_life_note_connected(&life, 9000);
    EXPECT_EQ(life.state, TG_SESSION_LIFE_ENDED);
    EXPECT_STREQ(tg_session_life_state_name(life.state), "ended");
    EXPECT_STREQ(tg_session_life_error_name(TG_SESSION_LIFE_ERROR_FLOOD_WAIT), "flood-wait");
}

TEST(SessionLifeLast, RecordsTheLastError)
{
    // The record is process-wide, so each test clears it first and last.
    tg_session_life_clear_error();
    // A message that is neither a flood wait nor an ended login is still stored, classified as
    // none.
    tg_session_life_note_error("RANDOM_ID_DUPLICATE");
    EXPECT_EQ(tg_session_life_last_error()->error, TG_SESSION_LIFE_ERROR_NONE);
    EXPECT_STREQ(tg_session_life_last_error()->message, "RANDOM_ID_DUPLICATE");
    tg_session_life_note_error("FLOOD_WAIT_42");
    EXPECT_EQ(tg_session_life_last_error()->error, TG_SESSION_LIFE_ERROR_FLOOD_WAIT);
    EXPECT_EQ(tg_session_life_last_error()->seconds, 42u);
    tg_session_life_note_error("SESSION_EXPIRED");
    EXPECT_EQ(tg_session_life_last_error()->error, TG_SESSION_LIFE_ERROR_LOGIN_ENDED);
    EXPECT_STREQ(tg_session_life_last_error()->message, "SESSION_EXPIRED");
    tg_session_life_clear_error();
    EXPECT_EQ(tg_session_life_last_error()->error, TG_SESSION_LIFE_ERROR_NONE);
    EXPECT_STREQ(tg_session_life_last_error()->message, "");
}

} // namespace

// Ctrl-C during an exchange that waits for a silent server. In its own
// program: the break flag, once raised, stays raised for the process.
#include "tg_mtproto_query.h"
#include "tg_platform.h"
#include "platform/local_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace {

TEST(ExchangeBreak, CtrlCEndsTheWaitAtOnce)
{
    // The peer takes the connection and reads whatever arrives but never answers, so nothing but
    // the break can end the wait before the exchange's own limit.
    local_peer peer(peer_mode::accept_silent, "127.0.0.1", false);
    peer.start([](int fd) {
        uint8_t buffer[4096];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) { // never answers
        }
    });
    static tg_mtproto_auth_context ctx{};
    ctx.session.seq_no = 1;
    char error[160];
    ASSERT_EQ(tg_net_connect(&ctx.connection, "127.0.0.1", peer.port_text().c_str(), error,
                             sizeof error),
              TG_NET_OK);
    ctx.connected = 1;
    // The signal lands on this thread, so the handler must be in place before the breaker fires;
    // without it SIGINT's default action would end the whole test program.
    tg_platform_break_install();
    const pthread_t waiting = pthread_self();
    // The 1.5-second pause lets the exchange settle into its wait; pthread_kill aims the signal at
    // the waiting thread rather than at whichever thread the process picks.
    std::thread breaker([waiting] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        pthread_kill(waiting, SIGINT);
    });
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    const uint8_t query[4] = {0x6b, 0x18, 0xf9, 0xc4};
    tg_mtproto_rpc_result result{};
    const auto start = std::chrono::steady_clock::now();
    int rc = tg_mtproto_send_encrypted_query_limited(&ctx, query, 4, &result, out, "q", 600);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    breaker.join();
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    tg_mtproto_close_auth_context(&ctx);
    // A break returns 2 with its own line, unlike the 3 and "rpc-response-not-received" that an
    // exchange out of time gives.
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(printed, "q: user-break\n");
    EXPECT_LT(seconds, 10); // long before the 44-second limit
}

} // namespace

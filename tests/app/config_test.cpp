#include "tg_app.h"
#include "tg_config.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Parses a command line given as a list of words (the program name first).
struct parsed {
    std::vector<std::string> words;
    std::vector<char *> argv;
    tg_config config;
    int result;
    parsed(std::initializer_list<const char *> args) : parsed(std::vector<const char *>(args)) {}
    explicit parsed(const std::vector<const char *> &args) : words(args.begin(), args.end())
    {
        for (std::string &w : words)
            argv.push_back(w.data());
        tg_config_init(&config);
        result = tg_config_parse(&config, static_cast<int>(argv.size()), argv.data());
    }
};

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void touch(const std::string &path, const char *content = "x")
{
    std::ofstream(path) << content;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ConfigParse, NoArgumentsLeavesTheInitialState)
{
    parsed p{"kettlewire"};
    tg_config fresh;
    tg_config_init(&fresh);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(std::memcmp(&p.config, &fresh, sizeof fresh), 0);
    EXPECT_EQ(p.config.log_level, 2);
    EXPECT_NE(p.config.data_dir, nullptr);
}

TEST(ConfigParse, RejectsWhatMatchesNoOption)
{
    const std::vector<std::vector<const char *>> cases = {
        {"k", "-vx"}, {"k", "--hel"}, {"k", "--help=1"}, {"k", "-hv"},
        {"k", "--net-test", "host"}, {"k", "--mtproto-req-dh-probe", "h", "p"},
        {"k", "--mtproto-auth-check-local-files", "a", "b", "-x"}, {"k", "stray"},
        {"k", "--mtproto-auth-send-code", "h", "p", "2", "1", "hash", "phone", "auth"},
    };
    for (const auto &args : cases) {
        parsed p(args);
        EXPECT_EQ(p.result, 1) << args[1];
    }
}

TEST(ConfigParse, RequiredArgumentsAreTakenWhateverTheyLookLike)
{
    parsed p{"k", "--net-test", "-v", "--help"};
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.config.net_test_host, "-v");
    EXPECT_STREQ(p.config.net_test_port, "--help");
    EXPECT_EQ(p.config.mode_net_test, 1);
    EXPECT_EQ(p.config.log_level, 2);
    EXPECT_EQ(p.config.show_help, 0);
}

// The proxy is a setting: kept unparsed, the last one wins, no mode is set.
TEST(ConfigParse, ProxyIsASettingKeptAsGiven)
{
    parsed p{"k", "--proxy", "socks5://h:1", "--proxy", "none"};
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.config.proxy_text, "none");
    int position = 0;
    tg_config_mode mode{};
    EXPECT_FALSE(tg_config_next_mode(&p.config, &position, &mode));
    parsed missing{"k", "--proxy"};
    EXPECT_EQ(missing.result, 1);
}

TEST(ConfigParse, OptionalArgumentsStopAtADash)
{
    parsed a{"k", "--telegram-get-updates", "token.txt", "-v"};
    ASSERT_EQ(a.result, 0);
    EXPECT_STREQ(a.config.get_updates_file, "token.txt");
    EXPECT_EQ(a.config.get_updates_offset, nullptr);
    EXPECT_EQ(a.config.log_level, 3);

    parsed b{"k", "--mtproto-auth-check-local-files", "api", "auth", "pw", "--quiet"};
    ASSERT_EQ(b.result, 0);
    EXPECT_STREQ(b.config.password_file, "pw");
    EXPECT_EQ(b.config.code_hash_file, nullptr);
    EXPECT_EQ(b.config.log_level, 1);

    parsed c{"k", "--mtproto-auth-check-local-files", "api", "auth", "pw", "ch", "extra"};
    EXPECT_EQ(c.result, 1) << "only two optional arguments";

    parsed d{"k", "--telegram-client", "tok", "5", "9"};
    ASSERT_EQ(d.result, 0);
    EXPECT_STREQ(d.config.client_poll_seconds, "5");
    EXPECT_STREQ(d.config.client_max_iterations, "9");
}

TEST(ConfigParse, LastOccurrenceWinsAndFlagsAccumulate)
{
    parsed p{"k", "-v", "-q", "--data-dir", "a", "--data-dir", "b", "--help",
             "--telegram-chat", "7", "--telegram-send", "f", "1", "hi"};
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.config.log_level, 1);
    EXPECT_STREQ(p.config.data_dir, "b");
    EXPECT_EQ(p.config.show_help, 1);
    EXPECT_EQ(p.config.mode_telegram_human_chat, 1) << "--telegram-chat is an alias";
    EXPECT_STREQ(p.config.human_chat_poll_seconds, "7");
    EXPECT_EQ(p.config.mode_telegram_send_message, 1);
    EXPECT_STREQ(p.config.send_message_text, "hi");

    parsed q{"k", "-q", "--verbose"};
    EXPECT_EQ(q.config.log_level, 3);
}

TEST(ConfigParse, MtprotoArgumentsLandInTheirNamedSlots)
{
    parsed p{"k", "--mtproto-auth-sign-in", "h", "443", "123", "auth.bin", "+1555", "ch.txt",
             "12345", "2"};
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.config.host, "h");
    EXPECT_STREQ(p.config.port, "443");
    EXPECT_STREQ(p.config.api_id, "123");
    EXPECT_STREQ(p.config.auth_file, "auth.bin");
    EXPECT_STREQ(p.config.phone, "+1555");
    EXPECT_STREQ(p.config.code_hash_file, "ch.txt");
    EXPECT_STREQ(p.config.code, "12345");
    EXPECT_STREQ(p.config.dc_id, "2");
    EXPECT_EQ(p.config.mode_mtproto_auth_sign_in, 1);

    parsed c{"k", "--mtproto-chat-file", "h", "p", "api", "auth", "4", "peers/x.txt"};
    ASSERT_EQ(c.result, 0);
    EXPECT_STREQ(c.config.chat_peer_cache_file, "peers/x.txt");
    EXPECT_EQ(c.config.peer_cache_file, nullptr);
}

TEST(ConfigParse, CombinedFlags)
{
    parsed p{"k", "--gui-chats-live", "--gui-live-debug", "--mtproto-start-file", "a", "b",
             "c", "d/peers"};
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.config.mode_gui_chats_live, 1);
    EXPECT_EQ(p.config.mode_gui_chats, 1);
    EXPECT_EQ(p.config.mode_gui_live_debug, 1);
    EXPECT_EQ(p.config.mode_gui_live, 1);
    EXPECT_EQ(p.config.mode_mtproto_start, 1) << "the start options share one flag";
}

// The given modes as the dispatcher walks them: option names, "+" marking one
// that lets the next mode run on success. (Whether a mode is built is checked
// end to end, where it shows.)
std::string walk(const tg_config &config)
{
    std::string names;
    int position = 0;
    tg_config_mode mode;
    while (tg_config_next_mode(&config, &position, &mode)) {
        names += mode.option;
        if (mode.continues)
            names += "+";
        names += " ";
    }
    return names;
}

TEST(ConfigModes, NoModeGivenWalksNothing)
{
    parsed p{"k", "-v", "--data-dir", "d", "--tls-verify", "--ui-tui", "off"};
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(walk(p.config), "");
}

TEST(ConfigModes, DispatchOrderIsFixedWhateverTheOrderGiven)
{
    parsed p{"k", "--telegram-send-last-default", "t", "--telegram-reply-default", "1", "t",
             "--telegram-getme", "f", "--json-test", "{}", "x", "--telegram-tls-status",
             "--mtproto-auth-forget", "a", "--mtproto-req-pq-probe", "h", "1",
             "--mtproto-2fa-bench", "--mtproto-self-test-heavy", "--console-tui-test",
             "--gui-chats-live", "--gui-session-tick-self", "--gui-live-debug", "--gui-test",
             "--chat-list-self-test", "--chat-engine-self-test", "--chat-render-self-test",
             "--mtproto-start", "--gui-self-test",
             "--platform-rng-test", "--http-test", "h", "1", "/", "--net-test", "h", "1"};
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(walk(p.config),
              "--net-test+ --http-test --platform-rng-test --gui-self-test "
              "--chat-engine-self-test --chat-render-self-test --chat-list-self-test --gui-test "
              "--gui-live-debug "
              "--gui-session-tick-self --gui-chats-live --console-tui-test "
              "--mtproto-self-test-heavy --mtproto-2fa-bench --mtproto-req-pq-probe "
              "--mtproto-start --mtproto-auth-forget --telegram-tls-status --json-test --telegram-getme "
              "--telegram-reply-default --telegram-send-last-default ");
}

TEST(ConfigModes, AliasesAreOneModeNamedByTheFirstInTheUsage)
{
    parsed p{"k", "--telegram-send", "f", "1", "hi", "--telegram-chat"};
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(walk(p.config), "--telegram-human-chat --telegram-send-message ");
}

TEST(ConfigModes, AModeGivenAloneIsTheOnlyOneWalked)
{
    for (const char *name : {"--gui-self-test", "--mtproto-self-test", "--mtproto-start",
                             "--telegram-preflight", "--telegram-chats-default",
                             "--chat-engine-self-test", "--gui-driver-self-test",
                             "--telegram-send-message-self-test", "--console-ui-test"}) {
        parsed p{"k", name};
        ASSERT_EQ(p.result, 0) << name;
        const std::string names = walk(p.config);
        EXPECT_EQ(names.substr(0, names.find_first_of("+ ")), name);
        EXPECT_EQ(names.find(' '), names.size() - 1) << names;
    }
}

TEST(ConfigModes, AccountCommandsAreBuiltAndJsonIsASetting)
{
    parsed p{"k", "--json", "--mtproto-auth-send-peer-file", "h", "1", "api", "auth", "2",
             "peers", "3", "hi", "--mtproto-auth-get-dialogs", "h", "1", "2040", "auth", "2",
             "5", "--mtproto-auth-get-history-peer-file", "h", "1", "api", "auth", "2", "peers",
             "3", "5"};
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.config.json, 1);
    EXPECT_EQ(walk(p.config), "--mtproto-auth-get-dialogs --mtproto-auth-get-history-peer-file "
                              "--mtproto-auth-send-peer-file ");
    parsed plain{"k", "--mtproto-auth-list-peers-file", "h", "1", "api", "auth", "2", "5",
                 "peers"};
    ASSERT_EQ(plain.result, 0);
    EXPECT_EQ(plain.config.json, 0);
    EXPECT_EQ(walk(plain.config), "--mtproto-auth-list-peers-file ");
    EXPECT_EQ(plain.config.no_notify, 0);
}

TEST(ConfigModes, NoNotifyIsASettingOfTheWindow)
{
    parsed p{"k", "--no-notify", "--gui-test"};
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.config.no_notify, 1);
    EXPECT_EQ(walk(p.config), "--gui-test ");
}

class ConfigDataDir : public testing::Test {
protected:
    kw_tempdir tmp;
    kw_cwd_guard cwd{tmp.path};
};

TEST_F(ConfigDataDir, GuiLiveAdoptsAPlainPeerCacheName)
{
    touch("peers.txt", "local");
    touch("telegram-api.txt", "api");
    parsed p{"k", "--gui-live", "peers.txt"};
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.config.gui_peer_cache_file, "data/peers.txt");
    EXPECT_FALSE(exists("peers.txt"));
    EXPECT_EQ(slurp("data/peers.txt"), "local");
    EXPECT_EQ(slurp("data/telegram-api.txt"), "api");
    EXPECT_STREQ(p.config.api_file, "data/telegram-api.txt");
    EXPECT_STREQ(p.config.auth_file, "telegram-auth.bin");
}

TEST_F(ConfigDataDir, TheCopyInTheDataDirectoryWins)
{
    ASSERT_EQ(mkdir("data", 0755), 0);
    touch("peers.txt", "stale");
    touch("data/peers.txt", "kept");
    touch("phone-code-hash.txt", "stale");
    touch("data/phone-code-hash.txt", "kept");
    parsed p{"k", "--gui-chats", "peers.txt"};
    EXPECT_STREQ(p.config.gui_peer_cache_file, "data/peers.txt");
    EXPECT_FALSE(exists("peers.txt"));
    EXPECT_FALSE(exists("phone-code-hash.txt"));
    EXPECT_EQ(slurp("data/peers.txt"), "kept");
    EXPECT_EQ(slurp("data/phone-code-hash.txt"), "kept");
}

TEST_F(ConfigDataDir, ExplicitPathsAndLongNamesAreUsedAsGiven)
{
    std::string n89(89, 'p'), n90(90, 'q');
    touch(n89);
    touch(n90);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    touch("sub/peers.txt");
    struct Case {
        const char *name;
        const char *expected;
    } cases[] = {
        {"sub/peers.txt", "sub/peers.txt"},
        {"RAM:peers.txt", "RAM:peers.txt"},
        {n90.c_str(), n90.c_str()},
    };
    for (const Case &c : cases) {
        parsed p{"k", "--gui-chats", c.name};
        EXPECT_STREQ(p.config.gui_peer_cache_file, c.expected);
    }
    EXPECT_TRUE(exists("sub/peers.txt"));
    EXPECT_TRUE(exists(n90));
    EXPECT_FALSE(exists("data/" + n90));

    parsed p{"k", "--gui-chats", n89.c_str()};
    EXPECT_EQ(std::string(p.config.gui_peer_cache_file), "data/" + n89);
    EXPECT_TRUE(exists("data/" + n89));
    EXPECT_FALSE(exists(n89));
}

TEST_F(ConfigDataDir, DirectoriesAreNotMoved)
{
    ASSERT_EQ(mkdir("peers", 0755), 0);
    ASSERT_EQ(mkdir("data", 0755), 0);
    ASSERT_EQ(mkdir("data/telegram-api.txt", 0755), 0);
    ASSERT_EQ(mkdir("telegram-api.txt", 0755), 0);
    parsed p{"k", "--gui-live", "peers"};
    EXPECT_STREQ(p.config.gui_peer_cache_file, "data/peers");
    EXPECT_TRUE(exists("peers")) << "a directory stays where it is";
    EXPECT_FALSE(exists("data/peers"));
    EXPECT_TRUE(exists("telegram-api.txt")) << "and is not deleted as a stale copy";
}

TEST_F(ConfigDataDir, DefaultsOfTheStartAndWindowOptions)
{
    touch("phone-code-hash.txt", "hash");
    touch("telegram-auth.bin", "key");
    parsed s{"k", "--mtproto-start"};
    EXPECT_STREQ(s.config.api_file, "data/telegram-api.txt");
    EXPECT_STREQ(s.config.auth_file, "telegram-auth.bin");
    EXPECT_STREQ(s.config.code_hash_file, "phone-code-hash.txt");
    EXPECT_STREQ(s.config.chat_peer_cache_file, "data/telegram-peers.txt");
    EXPECT_EQ(slurp("data/phone-code-hash.txt"), "hash");
    EXPECT_TRUE(exists("telegram-auth.bin")) << "the auth file stays in place";

    parsed g{"k", "--gui-live", "--gui-session-tick-self"};
    EXPECT_STREQ(g.config.gui_peer_cache_file, "data/telegram-peers.txt");

    parsed c{"k", "--gui-chats"};
    EXPECT_STREQ(c.config.gui_peer_cache_file, "data/telegram-peers.txt");
    EXPECT_EQ(c.config.api_file, nullptr);

    parsed f{"k", "--mtproto-start-file", "api", "auth", "hash", "mypeers"};
    EXPECT_STREQ(f.config.chat_peer_cache_file, "data/mypeers");
    EXPECT_STREQ(f.config.api_file, "api");
}

TEST(Usage, LayoutRules)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    tg_config_print_usage(f, "kw");
    std::fclose(f);
    std::string text(buf, size);
    std::free(buf);
    EXPECT_EQ(text.rfind("Usage: kw [options]\n\nOptions:\n", 0), 0u);
    for (const char *row : {
             "\n  -h, --help            Show this help\n",
             "\n  -v, --verbose         Enable debug logging\n",
             "\n  -q, --quiet           Show warnings and errors only\n",
             "\n      --tls-verify      Verify TLS certificate chain and hostname\n",
             "\n      --gui-chats [peer-cache-file]\n                         Open the GUI window "
             "over a real peer cache (default telegram-peers.txt);\n                         the "
             "sidebar shows your chats. F1-F10 select (Shift for 11-20), Q quits\n",
             "\n      --mtproto-auth-forget <auth-file> [code-hash-file]\n                    "
             "     Delete local MTProto auth test files\n                         Test DC ids "
             "may be passed as 10000+dc or test:<dc>\n",
             "\n      --telegram-send <file> <chat-id> <text>\n                         Alias "
             "for --telegram-send-message\n",
         })
        EXPECT_NE(text.find(row), std::string::npos) << row;
    for (const char *hidden : {"--chat-engine-self-test", "--mtproto-2fa-bench",
                               "--telegram-chat ", "--gui-driver-self-test"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    // Every option line starts with six spaces or a short form; every
    // description starts in column 25 or on its own line indented by 25.
    size_t pos = text.find("Options:\n") + 9;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        bool option = line.rfind("      --", 0) == 0 || line.rfind("  -", 0) == 0;
        bool desc = line.rfind(std::string(25, ' '), 0) == 0 && line[25] != ' ';
        EXPECT_TRUE(option || desc) << line;
        if (option && line.size() > 24 && line[23] == ' ') {
            EXPECT_NE(line[24], ' ') << line;
        }
        pos = end + 1;
    }
}

TEST(DataFilePath, JoinsAndChecksTheLength)
{
    struct Case {
        const char *dir;
        const char *name;
        const char *expected;
    } cases[] = {
        {"/home/u/.local/share/kettlewire/", "telegram-token.txt",
         "/home/u/.local/share/kettlewire/telegram-token.txt"},
        {"PROGDIR:", "t.txt", "PROGDIR:t.txt"},
        {"dir", "t.txt", "dir/t.txt"},
        {"C:\\x\\", "t", "C:\\x\\t"},
        {"", "t.txt", "t.txt"},
        {nullptr, "t.txt", "t.txt"},
    };
    for (const Case &c : cases) {
        char out[256];
        ASSERT_EQ(tg_build_data_file_path(c.dir, c.name, out), 0);
        EXPECT_STREQ(out, c.expected);
    }
    std::string dir(250, 'd');
    char out[256] = "untouched";
    EXPECT_EQ(tg_build_data_file_path(dir.c_str(), "abcd", out), 0) << "250+1+4 = 255";
    EXPECT_EQ(tg_build_data_file_path(dir.c_str(), "abcde", out), 1);
    std::strcpy(out, "untouched");
    EXPECT_EQ(tg_build_data_file_path(dir.c_str(), "abcde", out), 1);
    EXPECT_STREQ(out, "untouched");
}

TEST(AppendText, StopsWhenFull)
{
    char buf[8];
    size_t len = 0;
    EXPECT_EQ(tg_app_append_text(buf, sizeof buf, &len, "abc"), 0);
    EXPECT_EQ(tg_app_append_text(buf, sizeof buf, &len, "defg"), 0);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(tg_app_append_text(buf, sizeof buf, &len, "h"), 1);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(len, 7u);
}

} // namespace

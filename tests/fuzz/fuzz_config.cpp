// Command-line parser. The input, split at NUL bytes, is the argument vector
// after the program name. Parsing runs in a scratch directory because some
// options create "data" and move files into it. Checks: the result is 0 or 1,
// the kept --mtproto-dc arguments are arguments of the vector, the file slots
// hold an argument, a built-in default or an adopted "data/<name>" path, the
// given modes walk once each in dispatch order, and parsing leaves nothing in
// the directory but the (empty) "data" directory.
#include "fuzz_support.h"

#include "tg_config.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;

bool is_argument(const char *p, const std::vector<char *> &argv)
{
    for (size_t i = 1; i + 1 < argv.size(); ++i) {
        if (argv[i] == p)
            return true;
    }
    return false;
}

// An argument, a default file name, or "data/" + an argument's text.
void check_file_slot(const char *p, const std::vector<char *> &argv)
{
    if (p == nullptr || is_argument(p, argv))
        return;
    static constexpr const char *kDefaults[] = {"data/telegram-api.txt", "telegram-auth.bin",
                                                "phone-code-hash.txt", "data/telegram-peers.txt"};
    for (const char *d : kDefaults) {
        if (std::strcmp(p, d) == 0)
            return;
    }
    KW_FUZZ_CHECK(std::strncmp(p, "data/", 5) == 0 && std::strlen(p) < 96);
    bool from_argument = false;
    for (size_t i = 1; i + 1 < argv.size(); ++i)
        from_argument = from_argument || std::strcmp(p + 5, argv[i]) == 0;
    KW_FUZZ_CHECK(from_argument);
}

// Entries of `path` other than "." and "..", with "data" reported apart.
size_t other_entries(const char *path, bool *has_data)
{
    DIR *d = opendir(path);
    KW_FUZZ_CHECK(d != nullptr);
    size_t n = 0;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (has_data != nullptr && std::strcmp(e->d_name, "data") == 0) {
            *has_data = true;
            continue;
        }
        ++n;
    }
    closedir(d);
    return n;
}

void remove_scratch()
{
    const std::string command = "rm -rf '" + g_dir + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/kwfuzz-config-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    KW_FUZZ_CHECK(dir != nullptr);
    g_dir = dir;
    std::atexit(remove_scratch);
    // The current directory (where "data" is kept) and the default data
    // directory are siblings, so that no argument can name the latter.
    // libFuzzer's paths (corpus, -artifact_prefix) must be absolute.
    const std::string cwd = g_dir + "/cwd", xdg = g_dir + "/xdg";
    KW_FUZZ_CHECK(mkdir(cwd.c_str(), 0700) == 0 && mkdir(xdg.c_str(), 0700) == 0);
    KW_FUZZ_CHECK(setenv("XDG_DATA_HOME", xdg.c_str(), 1) == 0);
    KW_FUZZ_CHECK(chdir(cwd.c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char *> argv;
    static char program[] = "kettlewire";
    argv.push_back(program);
    for (size_t start = 0; start < size + 1 && argv.size() < 64;) {
        argv.push_back(text.data() + start);
        start += std::strlen(text.data() + start) + 1;
    }
    if (size == 0)
        argv.pop_back();
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size() - 1);

    static tg_config config;
    tg_config_init(&config);
    const int rc = tg_config_parse(&config, argc, argv.data());
    KW_FUZZ_CHECK(rc == 0 || rc == 1);
    KW_FUZZ_CHECK(config.mtproto_dc_count >= 0 && config.mtproto_dc_count <= argc);
    const int kept = config.mtproto_dc_count < TG_CONFIG_MAX_MTPROTO_DC
                         ? config.mtproto_dc_count
                         : TG_CONFIG_MAX_MTPROTO_DC;
    for (int i = 0; i < kept; ++i) {
        for (int a = 0; a < 3; ++a)
            KW_FUZZ_CHECK(is_argument(config.mtproto_dc[i][a], argv));
    }
    KW_FUZZ_CHECK(config.log_level >= 1 && config.log_level <= 3);
    KW_FUZZ_CHECK(config.show_help <= 1 && config.tls_verify <= 1);
    check_file_slot(config.api_file, argv);
    check_file_slot(config.auth_file, argv);
    check_file_slot(config.code_hash_file, argv);
    check_file_slot(config.chat_peer_cache_file, argv);
    check_file_slot(config.gui_peer_cache_file, argv);

    // The given modes walk in a fixed order, each once; only the first (the
    // TCP probe) may let the next one run.
    int position = 0, walked = 0;
    tg_config_mode mode{};
    while (tg_config_next_mode(&config, &position, &mode)) {
        KW_FUZZ_CHECK(std::strncmp(mode.option, "--", 2) == 0);
        KW_FUZZ_CHECK(mode.continues == 0 || walked == 0);
        KW_FUZZ_CHECK(++walked <= argc);
    }

    bool has_data = false;
    KW_FUZZ_CHECK(other_entries(".", &has_data) == 0);
    if (has_data)
        KW_FUZZ_CHECK(other_entries("data", nullptr) == 0);
    return 0;
}

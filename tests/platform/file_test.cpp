#include "tg_file.h"
#include "tg_log.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <dirent.h>
#include <cstring>
#include <string>

namespace {

void put(const std::string &path, const std::string &content)
{
    ASSERT_EQ(tg_file_write_text(path.c_str(), content.data(), content.size()), TG_FILE_OK);
}

std::string get(const std::string &path)
{
    char buf[256];
    size_t len = 99;
    if (tg_file_read_text(path.c_str(), buf, sizeof buf, &len) != TG_FILE_OK)
        return "<fail>";
    return std::string(buf, len);
}

int entries(const std::string &dir)
{
    int n = 0;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

TEST(FileRead, CapacityBoundaries)
{
    kw_tempdir tmp;
    struct Case {
        size_t content;
        size_t capacity;
        tg_file_status status;
    } cases[] = {
        {9, 10, TG_FILE_OK}, {10, 10, TG_FILE_TOO_LARGE}, {0, 1, TG_FILE_OK},
        {1, 1, TG_FILE_TOO_LARGE}, {0, 10, TG_FILE_OK}, {11, 10, TG_FILE_TOO_LARGE},
    };
    for (const Case &c : cases) {
        std::string path = tmp.file("f");
        put(path, std::string(c.content, 'x'));
        char buf[32];
        std::memset(buf, 'z', sizeof buf);
        size_t len = 77;
        EXPECT_EQ(tg_file_read_text(path.c_str(), buf, c.capacity, &len), c.status)
            << c.content << "/" << c.capacity;
        if (c.status == TG_FILE_OK) {
            EXPECT_EQ(len, c.content);
            EXPECT_EQ(buf[c.content], '\0');
        } else {
            EXPECT_EQ(len, 0u);
            EXPECT_EQ(buf[0], '\0');
        }
    }
}

TEST(FileRead, KeepsBytesAsTheyAre)
{
    kw_tempdir tmp;
    std::string path = tmp.file("b");
    std::string content("a\r\n\0b\xff", 6);
    put(path, content);
    EXPECT_EQ(get(path), content);
}

TEST(FileRead, MissingFileAndBadArguments)
{
    char buf[8] = "junk";
    size_t len = 5;
    EXPECT_EQ(tg_file_read_text("/nonexistent/x", buf, sizeof buf, &len), TG_FILE_OPEN_FAILED);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(tg_file_read_text("", buf, sizeof buf, &len), TG_FILE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_file_read_text(nullptr, buf, sizeof buf, &len), TG_FILE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_file_read_text("x", nullptr, 8, &len), TG_FILE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_file_read_text("x", buf, 0, &len), TG_FILE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_file_read_text("x", buf, sizeof buf, nullptr), TG_FILE_INVALID_ARGUMENT);
}

TEST(FileWrite, CreatesReplacesAndAppends)
{
    kw_tempdir tmp;
    std::string path = tmp.file("w");
    EXPECT_EQ(tg_file_write_text(path.c_str(), nullptr, 0), TG_FILE_OK);
    EXPECT_EQ(get(path), "");
    put(path, "first version, longer");
    put(path, "second");
    EXPECT_EQ(get(path), "second");
    EXPECT_EQ(tg_file_append_text(path.c_str(), "+more", 5), TG_FILE_OK);
    EXPECT_EQ(tg_file_append_text(path.c_str(), nullptr, 0), TG_FILE_OK);
    EXPECT_EQ(get(path), "second+more");
    EXPECT_EQ(entries(tmp.path), 1) << "no temporary file may stay behind";
    EXPECT_EQ(tg_file_write_text(path.c_str(), nullptr, 1), TG_FILE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_file_write_text("", "x", 1), TG_FILE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_file_append_text(nullptr, "x", 1), TG_FILE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_file_write_text("/nonexistent/dir/f", "x", 1), TG_FILE_OPEN_FAILED);
    EXPECT_EQ(tg_file_append_text("/nonexistent/dir/f", "x", 1), TG_FILE_OPEN_FAILED);
}

TEST(FileWrite, FailedReplaceKeepsTheOldContent)
{
    // A read-only directory; as root the write is made as an unprivileged
    // user, since root ignores directory permissions.
    kw_tempdir tmp;
    std::string path = tmp.file("keep");
    put(path, "precious");
    ASSERT_EQ(chmod(tmp.path.c_str(), 0555), 0);
    bool was_root = geteuid() == 0;
    if (was_root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    tg_file_status st = tg_file_write_text(path.c_str(), "new", 3);
    if (was_root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(st, TG_FILE_OPEN_FAILED);
    ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);
    EXPECT_EQ(get(path), "precious");
    EXPECT_EQ(entries(tmp.path), 1);
}

TEST(FileWrite, FailedWriteLeavesNoTemporary)
{
    // The target is a directory: the data reaches the temporary file, the
    // rename over a directory fails, the temporary is removed and the
    // directory stays as it was.
    kw_tempdir tmp;
    std::string target = tmp.file("dir");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    EXPECT_EQ(tg_file_write_text(target.c_str(), "data", 4), TG_FILE_WRITE_FAILED);
    EXPECT_EQ(entries(tmp.path), 1);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FileWrite, PermissionsOfPrivateAndPlainFiles)
{
    kw_tempdir tmp;
    std::string secret = tmp.file("secret");
    put(secret, "old");
    ASSERT_EQ(chmod(secret.c_str(), 0644), 0);
    ASSERT_EQ(tg_file_write_private(secret.c_str(), "key", 3), TG_FILE_OK);
    struct stat st;
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(get(secret), "key");

    std::string plain = tmp.file("plain");
    put(plain, "a");
    ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
    put(plain, "b");
    ASSERT_EQ(stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its mode";
}

TEST(FileStatus, Names)
{
    const char *names[] = {"ok", "invalid-argument", "open-failed", "read-failed",
                           "too-large", "write-failed", "exists", "unknown"};
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_STREQ(tg_file_status_name(i), names[i]);
    EXPECT_STREQ(tg_file_status_name(0xFFFFFFFFu), "unknown");
}

TEST(Log, LevelsAndFilter)
{
    const char *names[] = {"error", "warn", "info", "debug", "unknown"};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_STREQ(tg_log_level_name(i), names[i]);
    EXPECT_EQ(tg_log_get_level(), 2u);
    testing::internal::CaptureStdout();
    tg_log(3, "hidden");
    tg_log(2, "shown");
    tg_log_set_level(3);
    tg_log(3, "now shown");
    tg_log_set_level(7);
    tg_log(5, "odd level");
    tg_log_set_level(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[linux:info] shown\n[linux:debug] now shown\n[linux:unknown] odd level\n");
}

} // namespace

TEST(FileStream, ReaderSizesAndRefusals)
{
    kw_tempdir tmp;
    const std::string path = tmp.file("data");
    put(path, std::string(10000, 'q'));
    tg_file_reader r;
    ASSERT_EQ(tg_file_reader_open(path.c_str(), &r), TG_FILE_OK);
    EXPECT_EQ(r.size, 10000u);
    char buf[4096];
    size_t n = 0, total = 0;
    do {
        ASSERT_EQ(tg_file_reader_read(&r, buf, sizeof buf, &n), TG_FILE_OK);
        total += n;
    } while (n == sizeof buf);
    EXPECT_EQ(total, 10000u);
    EXPECT_EQ(tg_file_reader_read(&r, buf, sizeof buf, &n), TG_FILE_OK);
    EXPECT_EQ(n, 0u);
    tg_file_reader_close(&r);
    tg_file_reader_close(&r); // closing twice is harmless
    EXPECT_EQ(tg_file_reader_open(tmp.path.c_str(), &r), TG_FILE_READ_FAILED); // a directory
    const std::string fifo = tmp.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(tg_file_reader_open(fifo.c_str(), &r), TG_FILE_READ_FAILED); // never blocks
    EXPECT_EQ(tg_file_reader_open((tmp.path + "/none").c_str(), &r), TG_FILE_OPEN_FAILED);
    EXPECT_EQ(r.stream, nullptr);
}

TEST(FileStream, WriterNamesOnlyACompleteNewFile)
{
    kw_tempdir tmp;
    const std::string path = tmp.file("out");
    struct Case {
        const char *what;
        bool taken_before, taken_meanwhile, commit;
        tg_file_status begin, end;
    } cases[] = {
        {"committed", false, false, true, TG_FILE_OK, TG_FILE_OK},
        {"aborted", false, false, false, TG_FILE_OK, TG_FILE_OK},
        {"name taken before", true, false, true, TG_FILE_EXISTS, TG_FILE_OK},
        {"name taken meanwhile", false, true, true, TG_FILE_OK, TG_FILE_EXISTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        (void)tg_file_remove(path.c_str());
        if (c.taken_before)
            put(path, "theirs");
        tg_file_writer w;
        ASSERT_EQ(tg_file_writer_begin(path.c_str(), &w), c.begin);
        if (c.begin == TG_FILE_OK) {
            EXPECT_EQ(entries(tmp.path), 1); // the temporary file only
            ASSERT_EQ(tg_file_writer_write(&w, "mine", 4), TG_FILE_OK);
            if (c.taken_meanwhile)
                put(path, "theirs");
            if (c.commit)
                EXPECT_EQ(tg_file_writer_commit(&w, path.c_str()), c.end);
            else
                tg_file_writer_abort(&w);
        }
        tg_file_writer_abort(&w); // idle: nothing happens
        const bool ours = c.commit && c.end == TG_FILE_OK && c.begin == TG_FILE_OK;
        EXPECT_EQ(get(path), ours ? "mine" : (c.taken_before || c.taken_meanwhile) ? "theirs"
                                                                                   : "<fail>");
        EXPECT_EQ(entries(tmp.path), ours || c.taken_before || c.taken_meanwhile ? 1 : 0);
    }
}

// The scratch directory of the unit tests: made under TMPDIR, removed with
// its contents, and a directory that cannot be made fails the test.
#include "support/kw_tempdir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets TMPDIR for one scope and puts the old value back.
struct tmpdir_env {
    std::string old;
    bool had;
    explicit tmpdir_env(const std::string &value)
    {
        const char *v = std::getenv("TMPDIR");
        had = v != nullptr;
        if (had)
            old = v;
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~tmpdir_env()
    {
        if (had)
            setenv("TMPDIR", old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

TEST(TempDir, IsMadeUnderTmpdirAndRemovedWithItsContents)
{
    kw_tempdir outer;
    std::string inner_path;
    {
        tmpdir_env env(outer.path);
        kw_tempdir inner;
        inner_path = inner.path;
        EXPECT_EQ(inner.path.rfind(outer.path + "/kwtest-", 0), 0u) << inner.path;
        ASSERT_TRUE(is_dir(inner.path));
        ASSERT_EQ(mkdir(inner.file("sub").c_str(), 0700), 0);
        std::ofstream(inner.file("sub/deep.txt")) << "x";
        std::ofstream(inner.file("top.txt")) << "y";
    }
    EXPECT_FALSE(is_dir(inner_path));
    EXPECT_TRUE(is_dir(outer.path)) << "only its own directory goes";
}

TEST(TempDir, AFailedMkdtempFailsTheTestAndRemovesNothing)
{
    kw_tempdir outer;
    std::ofstream(outer.file("keep.txt")) << "k";
    // TMPDIR names a file, so no directory can be made under it.
    static std::string missing;
    missing = outer.file("keep.txt");
    EXPECT_NONFATAL_FAILURE(
        {
            tmpdir_env env(missing);
            try {
                kw_tempdir never;
            } catch (const std::runtime_error &) {
            }
        },
        "mkdtemp");
    EXPECT_TRUE(is_dir(outer.path));
    std::ifstream kept(outer.file("keep.txt"));
    EXPECT_TRUE(kept.good()) << "nothing was cleaned up in its place";
}

TEST(TempDir, ADirectoryThatCannotBeEnteredFailsTheTest)
{
    kw_tempdir outer;
    static std::string gone;
    gone = outer.file("absent");
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                kw_cwd_guard guard(gone);
            } catch (const std::runtime_error &) {
            }
        },
        "chdir");
}

} // namespace

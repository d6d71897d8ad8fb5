// Terminal facts from the real environment: locales, TERM, NO_COLOR and
// standard output as a file or a pseudo-terminal.
#include "tg_platform_term.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Sets (or with null unsets) an environment variable for one scope.
class env_override {
public:
    // Records whether the variable existed and copies its value before changing it, because setenv
    // may invalidate the pointer getenv returned. A null value unsets the variable.
    env_override(const char *name, const char *value) : name_(name)
    {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the earlier value, or unsets the variable if it had none.
    ~env_override()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Not copied, so the name must outlive the object; here it is always a string literal.
    const char *name_;
    bool had_ = false;
    std::string old_;
};

TEST(TermNative, LocaleCodeset)
{
    struct row {
        const char *lc_all, *lc_ctype, *lang;
        int utf8;
    };
    // LC_ALL takes precedence over LC_CTYPE, which takes precedence over LANG, and empty values
    // are skipped. A locale that is not installed is judged by its codeset name: "xx_YY.utf8@euro"
    // gives 1 and "xx_YY" gives 0.
    const row rows[] = {
        {"C.UTF-8", nullptr, nullptr, 1},
        {"C", nullptr, nullptr, 0},
        {"POSIX", nullptr, "C.UTF-8", 0},          // LC_ALL wins
        {nullptr, "C.UTF-8", "C", 1},              // then LC_CTYPE
        {nullptr, nullptr, "C.UTF-8", 1},          // then LANG
        {nullptr, nullptr, nullptr, 0},            // nothing: the C locale
        {"", "", "C.utf8", 1},                     // empty values are skipped
        {"xx_YY.UTF-8", nullptr, nullptr, 1},      // not installed: the name decides
        {"xx_YY.utf8@euro", nullptr, nullptr, 1},
        {"xx_YY.ISO-8859-1", nullptr, nullptr, 0},
        {"xx_YY", nullptr, nullptr, 0},
    };
    for (const row &r : rows) {
        // The three overrides are undone in reverse order at the end of each iteration, so every
        // row starts from the process's own environment.
        env_override a("LC_ALL", r.lc_all), b("LC_CTYPE", r.lc_ctype), c("LANG", r.lang);
        EXPECT_EQ(tg_platform_term_locale_utf8(), r.utf8)
            << (r.lc_all ? r.lc_all : "-") << " " << (r.lc_ctype ? r.lc_ctype : "-") << " "
            << (r.lang ? r.lang : "-");
    }
}

TEST(TermNative, TermAndNoColor)
{
    struct row {
        const char *term;
        int dumb;
    };
    // An empty or unset TERM counts as dumb, like "dumb".
    const row terms[] = {{"xterm-256color", 0}, {"dumb", 1}, {"", 1}, {nullptr, 1}, {"linux", 0}};
    for (const row &r : terms) {
        env_override t("TERM", r.term);
        EXPECT_EQ(tg_platform_term_dumb(), r.dumb) << (r.term ? r.term : "(unset)");
    }
    // The same row type is reused: term holds NO_COLOR's value and dumb the expected result. Any
    // non-empty value turns colour off, even "0".
    const row no_color[] = {{"1", 1}, {"", 0}, {nullptr, 0}, {"0", 1}};
    for (const row &r : no_color) {
        env_override n("NO_COLOR", r.term);
        EXPECT_EQ(tg_platform_term_no_color(), r.dumb) << (r.term ? r.term : "(unset)");
    }
}

TEST(TermNative, StandardOutputFileOrTerminal)
{
    // Flushed first so text already buffered goes to the real output and not into the file.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);

    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The redirect replaces descriptor 1 itself, which is what the terminal check looks at.
    ASSERT_GE(dup2(fileno(file), STDOUT_FILENO), 0);
    const int on_file = tg_platform_term_output_is_terminal();

    // -1 records that no pseudo-terminal could be opened, apart from the 0 or 1 the check returns.
    int on_pty = -1;
    // O_NOCTTY keeps the pseudo-terminal from becoming the process's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave >= 0) {
            dup2(slave, STDOUT_FILENO);
            on_pty = tg_platform_term_output_is_terminal();
            close(slave);
        }
    }
    // Standard output is restored before any expectation is checked, so test output reaches the
    // real stream.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(file);
    if (master >= 0)
        close(master);

    EXPECT_EQ(on_file, 0);
    // The file result is checked before skipping, so it still counts when no pseudo-terminal
    // exists.
    if (on_pty == -1)
        GTEST_SKIP() << "no pseudo-terminal available";
    EXPECT_EQ(on_pty, 1);
}

} // namespace

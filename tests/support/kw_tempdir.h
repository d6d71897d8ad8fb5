// A scratch directory for one test, removed with everything in it afterwards.
// When the directory cannot be made (or entered), the test fails at once:
// it never goes on in some other directory that it would then clean up.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

struct kw_tempdir {
    std::string path;
    kw_tempdir()
    {
        const char *base = std::getenv("TMPDIR");
        if (base == nullptr || base[0] == '\0')
            base = "/tmp";
        std::string tmpl = std::string(base) + "/kwtest-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            const std::string why = "mkdtemp " + tmpl + ": " + std::strerror(errno);
            ADD_FAILURE() << why;
            throw std::runtime_error(why); // ends the test; nothing to remove
        }
        path = tmpl;
    }
    ~kw_tempdir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec)
            std::fprintf(stderr, "could not remove %s: %s\n", path.c_str(), ec.message().c_str());
    }
    std::string file(const char *name) const { return path + "/" + name; }
    kw_tempdir(const kw_tempdir &) = delete;
    kw_tempdir &operator=(const kw_tempdir &) = delete;
};

// Runs the test body with `dir` as the current directory; a directory that
// cannot be entered fails the test before the body runs.
struct kw_cwd_guard {
    char old[4096];
    explicit kw_cwd_guard(const std::string &dir)
    {
        if (getcwd(old, sizeof old) == nullptr)
            old[0] = '\0';
        if (chdir(dir.c_str()) != 0) {
            const std::string why = "chdir " + dir + ": " + std::strerror(errno);
            ADD_FAILURE() << why;
            throw std::runtime_error(why);
        }
    }
    ~kw_cwd_guard()
    {
        if (old[0] != '\0' && chdir(old) != 0)
            std::perror("chdir");
    }
    kw_cwd_guard(const kw_cwd_guard &) = delete;
    kw_cwd_guard &operator=(const kw_cwd_guard &) = delete;
};

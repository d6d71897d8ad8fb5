// A scratch directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

struct kw_tempdir {
    std::string path;
    kw_tempdir()
    {
        char tmpl[] = "/tmp/kwtest-XXXXXX";
        const char *p = mkdtemp(tmpl);
        path = p != nullptr ? p : "/tmp";
    }
    ~kw_tempdir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string file(const char *name) const { return path + "/" + name; }
    kw_tempdir(const kw_tempdir &) = delete;
    kw_tempdir &operator=(const kw_tempdir &) = delete;
};

// Runs the test body with `dir` as the current directory.
struct kw_cwd_guard {
    char old[4096];
    explicit kw_cwd_guard(const std::string &dir)
    {
        if (getcwd(old, sizeof old) == nullptr)
            old[0] = '\0';
        if (chdir(dir.c_str()) != 0)
            std::perror("chdir");
    }
    ~kw_cwd_guard()
    {
        if (old[0] != '\0' && chdir(old) != 0)
            std::perror("chdir");
    }
};

// Linux platform layer: identity, output channels and file-system helpers.
#include "tg_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Cached result of tg_platform_default_data_dir: filled on the first call and returned unchanged
// afterwards, so later changes to the environment are not seen.
char g_data_dir[1024];
bool g_data_dir_ready = false;

// Creates every missing component of an absolute directory path.
void make_dirs(char *path)
{
    // Starts after the leading '/' so the root is never cut; each '/' is briefly replaced by NUL
    // to create that prefix, and mkdir failures (already there, not allowed) are ignored, leaving
    // the caller to find out on use.
    for (char *p = path + 1; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        (void)mkdir(path, 0777);
        *p = '/';
    }
    (void)mkdir(path, 0777);
}

bool join_dir(char *out, size_t size, const char *base, const char *tail)
{
    // false for an empty or truncated result, so an overlong environment value falls back to "./"
    // instead of a cut path.
    int n = std::snprintf(out, size, "%s%s", base, tail);
    return n > 0 && static_cast<size_t>(n) < size;
}

} // namespace

const char *tg_platform_name() { return "Linux"; }

const char *tg_platform_default_data_dir()
{
    if (g_data_dir_ready)
        return g_data_dir;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    bool ok = false;
    // Only absolute values count: a relative XDG_DATA_HOME passes to HOME, and a relative or
    // missing HOME leaves "./".
    if (xdg != nullptr && xdg[0] == '/')
        ok = join_dir(g_data_dir, sizeof g_data_dir, xdg, "/kettlewire/");
    else if (home != nullptr && home[0] == '/')
        ok = join_dir(g_data_dir, sizeof g_data_dir, home, "/.local/share/kettlewire/");
    if (ok) {
        make_dirs(g_data_dir);
    } else {
        std::strcpy(g_data_dir, "./");
    }
    // Set on the fallback too, so "./" stays the answer for the whole run and no creation is
    // retried.
    g_data_dir_ready = true;
    return g_data_dir;
}

// A failed chdir is ignored; the working directory then stays where it was.
void tg_platform_workbench_init()
{
    (void)chdir(tg_platform_default_data_dir());
}

namespace {
FILE *g_log_stream = nullptr; // null: standard output
}

void tg_platform_set_log_stream(FILE *stream) { g_log_stream = stream; }

void tg_platform_log(const char *level_name, const char *text)
{
    // A null level becomes "unknown" and a null text an empty line, so the format never gets a
    // null for %s.
    std::fprintf(g_log_stream != nullptr ? g_log_stream : stdout, "[linux:%s] %s\n",
                 level_name != nullptr ? level_name : "unknown", text != nullptr ? text : "");
}

void tg_platform_debug(const char *text)
{
    if (text == nullptr)
        return;
    // The syslog identity "kettlewire" with the process id is set once, on the first non-null
    // line.
    static bool opened = false;
    if (!opened) {
        openlog("kettlewire", LOG_PID, LOG_USER);
        opened = true;
    }
    syslog(LOG_DEBUG, "%s", text);
}

const char *tg_platform_null_device() { return "/dev/null"; }

int tg_platform_download_dir(char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return -1;
    const char *xdg = std::getenv("XDG_DOWNLOAD_DIR");
    const char *home = std::getenv("HOME");
    int n;
    // Unlike the data directory, HOME only needs to be non-empty here, while XDG_DOWNLOAD_DIR must
    // be absolute.
    if (xdg != nullptr && xdg[0] == '/')
        n = std::snprintf(out, capacity, "%s", xdg);
    else if (home != nullptr && home[0] != '\0')
        n = std::snprintf(out, capacity, "%s/Downloads", home);
    else
        n = std::snprintf(out, capacity, ".");
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        out[0] = '\0';
        return -1;
    }
    // Trailing slashes are trimmed but a lone "/" stays, because n > 1 keeps one character;
    // "/home/u/Downloads//" becomes "/home/u/Downloads".
    while (n > 1 && out[n - 1] == '/')
        out[--n] = '\0';
    return 0;
}

int tg_platform_make_dir(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return -1;
    // EEXIST counts as success even when the existing entry is not a directory.
    if (mkdir(path, 0777) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

int tg_platform_path_is_regular(const char *path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as regular and a dangling
    // one as -1.
    if (path == nullptr || stat(path, &st) != 0)
        return -1;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

int tg_platform_stream_size(FILE *stream, uint64_t *size)
{
    if (stream == nullptr || size == nullptr)
        return -1;
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return -1;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int tg_platform_link_new(const char *from, const char *to)
{
    if (from == nullptr || to == nullptr)
        return -1;
    // link never replaces an existing `to`; it fails with EEXIST, which makes the check and the
    // naming one step.
    if (link(from, to) == 0)
        return 0;
    if (errno == EEXIST)
        return 1;
    // Only these errors are taken to mean the file system has no hard links; any other error is
    // -1.
    if (errno != EPERM && errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // A file system without hard links: the name is checked, then taken.
    struct stat st;
    // lstat so that even a dangling symbolic link named `to` counts as taken; rename then moves
    // the file, so `from` no longer exists afterwards.
    if (lstat(to, &st) == 0)
        return 1;
    return rename(from, to) == 0 ? 0 : -1;
}

int tg_platform_sync_stream(FILE *stream)
{
    // fflush hands the stdio buffer to the kernel first; fsync alone would not see data still in
    // the buffer.
    if (stream == nullptr || std::fflush(stream) != 0)
        return -1;
    return fsync(fileno(stream)) == 0 ? 0 : -1;
}

int tg_platform_sync_parent_dir(const char *path)
{
    if (path == nullptr)
        return -1;
    char dir[1024];
    const char *slash = std::strrchr(path, '/');
    // "name" syncs ".", "/name" syncs "/", "a/b/c" syncs "a/b"; a parent of 1024 bytes or more is
    // -1.
    if (slash == nullptr) {
        std::strcpy(dir, ".");
    } else if (slash == path) {
        std::strcpy(dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n >= sizeof dir)
            return -1;
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = fsync(fd);
    close(fd);
    return rc == 0 ? 0 : -1;
}

FILE *tg_platform_create_temp_beside(const char *path, int owner_only, char *temp_path,
                                     size_t temp_size)
{
    if (path == nullptr || temp_path == nullptr || temp_size == 0)
        return nullptr;
    // owner_only keeps 0600; otherwise the permission bits of an existing `path` are copied, or
    // 0666 less the umask is used.
    mode_t mode = 0600;
    if (!owner_only) {
        struct stat st;
        if (stat(path, &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            // The umask can only be read by setting it, so it is set to 0 and put back at once.
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
    }
    // Process-wide and never reset: together with the pid it gives each attempt a fresh name.
    static unsigned counter = 0;
    // Up to 16 names are tried while a name is already taken; a truncated name or any other open
    // error ends at once with temp_path emptied.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int n = std::snprintf(temp_path, temp_size, "%s.tmp-%ld-%u", path,
                              static_cast<long>(getpid()), counter++);
        if (n < 0 || static_cast<size_t>(n) >= temp_size) {
            temp_path[0] = '\0';
            return nullptr;
        }
        // Created as 0600 and widened afterwards with fchmod, which the umask does not cut, so the
        // copied mode is applied exactly.
        int fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            temp_path[0] = '\0';
            return nullptr;
        }
        if (mode != 0600)
            (void)fchmod(fd, mode);
        // On fdopen failure the descriptor is closed and the file removed; the null f is then
        // returned as the failure.
        FILE *f = fdopen(fd, "wb");
        if (f == nullptr) {
            close(fd);
            unlink(temp_path);
            temp_path[0] = '\0';
        }
        return f;
    }
    temp_path[0] = '\0';
    return nullptr;
}

int tg_platform_restrict_file(const char *path)
{
    if (path == nullptr)
        return -1;
    return chmod(path, 0600) == 0 ? 0 : -1;
}

int tg_platform_file_is_shared(const char *path)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return 0;
    // Any group or other bit (read, write or execute) counts as shared; a null path or a missing
    // file gives 0.
    return (st.st_mode & 077) != 0 ? 1 : 0;
}

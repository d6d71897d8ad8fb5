/*
 * Implements the whole-file and piecewise file helpers over stdio plus platform calls for
 * temporary files, syncing, links and file kinds. Whole-file writes go through replace_file, which
 * writes a temporary beside the target, syncs and closes it, then renames it over the target.
 * Whole-file reads share read_file, which can first seek so that only the file's tail fits the
 * buffer. The piecewise writer keeps one temporary open across begin, write and commit; commit
 * links it to the final name without replacing anything, and abort removes it. Streams are
 * switched to unbuffered before any read or write.
 */
#include "tg_file.h"

#include "tg_platform.h"

#include <cstdio>

namespace {

// True for a null or empty path, or for null data with a nonzero length; null data with length 0
// passes and writes nothing.
bool bad_write_args(const char *path, const void *data, size_t length)
{
    return path == nullptr || path[0] == '\0' || (data == nullptr && length != 0);
}

tg_file_status replace_file(const char *path, const void *data, size_t length,
                            int owner_only)
{
    if (bad_write_args(path, data, length))
        return TG_FILE_INVALID_ARGUMENT;
    // Same size as tg_file_writer::temp_path; the platform call fills it with the temporary's name
    // so it can later be renamed or removed.
    char temp[1100];
    FILE *f = tg_platform_create_temp_beside(path, owner_only, temp, sizeof temp);
    if (f == nullptr)
        return TG_FILE_OPEN_FAILED;
    // Unbuffered, so fwrite hands the bytes straight to the file and the sync below covers all of
    // them.
    std::setvbuf(f, nullptr, _IONBF, 0);
    bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
    ok = ok && std::ferror(f) == 0 && tg_platform_sync_stream(f) == 0;
    // fclose is evaluated before the earlier result, so the stream is closed even when writing or
    // syncing already failed.
    ok = std::fclose(f) == 0 && ok;
    // The rename happens only after a clean write, sync and close, so the target is never replaced
    // by a partial file.
    ok = ok && std::rename(temp, path) == 0;
    // Removing the temporary on any failure leaves the old target as it was and nothing extra
    // beside it.
    if (!ok) {
        (void)std::remove(temp);
        return TG_FILE_WRITE_FAILED;
    }
    (void)tg_platform_sync_parent_dir(path);
    return TG_FILE_OK;
}

tg_file_status read_file(const char *path, char *buffer, size_t capacity, size_t *length,
                         bool tail)
{
    // Zeroed first so that every return below, including invalid arguments, leaves *length at 0.
    if (length != nullptr)
        *length = 0;
    if (path == nullptr || path[0] == '\0' || buffer == nullptr || capacity == 0 ||
        length == nullptr)
        return TG_FILE_INVALID_ARGUMENT;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        buffer[0] = '\0';
        return TG_FILE_OPEN_FAILED;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    // For a tail read, seek so at most capacity - 1 bytes remain: a 1000-byte file with capacity
    // 101 is read from offset 900. If the seek to the end fails, reading simply starts at the
    // beginning.
    if (tail && std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        long keep = static_cast<long>(capacity - 1);
        if (size < 0 || std::fseek(f, size > keep ? size - keep : 0, SEEK_SET) != 0) {
            std::fclose(f);
            buffer[0] = '\0';
            return TG_FILE_READ_FAILED;
        }
    }
    // One byte of the buffer is held back for the terminating NUL.
    size_t n = std::fread(buffer, 1, capacity - 1, f);
    // A full read is too large only when one more byte follows, so a file of exactly capacity - 1
    // bytes fits.
    if (n == capacity - 1 && std::fgetc(f) != EOF) {
        std::fclose(f);
        buffer[0] = '\0';
        return TG_FILE_TOO_LARGE;
    }
    if (std::ferror(f) != 0) {
        std::fclose(f);
        buffer[0] = '\0';
        return TG_FILE_READ_FAILED;
    }
    std::fclose(f);
    buffer[n] = '\0';
    *length = n;
    return TG_FILE_OK;
}

} // namespace

tg_file_status tg_file_read_text(const char *path, char *buffer, size_t capacity,
                                 size_t *length)
{
    return read_file(path, buffer, capacity, length, false);
}

tg_file_status tg_file_read_tail(const char *path, char *buffer, size_t capacity,
                                 size_t *length)
{
    return read_file(path, buffer, capacity, length, true);
}

int tg_file_exists(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return 0;
    // An empty file counts as readable because its first read ends at EOF without an error; a read
    // error, as on an opened directory, makes it count as absent.
    bool readable = std::fgetc(f) != EOF || std::ferror(f) == 0;
    std::fclose(f);
    return readable ? 1 : 0;
}

tg_file_status tg_file_remove(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return TG_FILE_INVALID_ARGUMENT;
    // Any removal failure, including a missing file, is reported as open-failed.
    return std::remove(path) == 0 ? TG_FILE_OK : TG_FILE_OPEN_FAILED;
}

tg_file_status tg_file_move(const char *from, const char *to)
{
    if (from == nullptr || from[0] == '\0' || to == nullptr || to[0] == '\0')
        return TG_FILE_INVALID_ARGUMENT;
    return std::rename(from, to) == 0 ? TG_FILE_OK : TG_FILE_WRITE_FAILED;
}

tg_file_status tg_file_write_text(const char *path, const void *data, size_t length)
{
    return replace_file(path, data, length, 0);
}

tg_file_status tg_file_write_private(const char *path, const void *data, size_t length)
{
    return replace_file(path, data, length, 1);
}

tg_file_status tg_file_append_text(const char *path, const void *data, size_t length)
{
    if (bad_write_args(path, data, length))
        return TG_FILE_INVALID_ARGUMENT;
    FILE *f = std::fopen(path, "ab");
    if (f == nullptr)
        return TG_FILE_OPEN_FAILED;
    bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
    ok = ok && std::ferror(f) == 0;
    // The stream is buffered here, so bytes may reach the file only at fclose; a failed flush
    // shows up as a failed close.
    if (std::fclose(f) != 0 || !ok)
        return TG_FILE_WRITE_FAILED;
    return TG_FILE_OK;
}

tg_file_status tg_file_reader_open(const char *path, tg_file_reader *reader)
{
    // The reader is reset before validation so a failed open leaves no stale stream and a zero
    // position.
    if (reader != nullptr)
        *reader = tg_file_reader{};
    if (path == nullptr || path[0] == '\0' || reader == nullptr)
        return TG_FILE_INVALID_ARGUMENT;
    // Checked before opening: opening a pipe would wait for its writer.
    const int kind = tg_platform_path_is_regular(path);
    // 1 means a regular file; a negative value means the check itself failed (open-failed); any
    // other value is another kind of file (read-failed).
    if (kind != 1)
        return kind < 0 ? TG_FILE_OPEN_FAILED : TG_FILE_READ_FAILED;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return TG_FILE_OPEN_FAILED;
    uint64_t size = 0;
    if (tg_platform_stream_size(f, &size) != 0) {
        std::fclose(f);
        return TG_FILE_READ_FAILED;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    reader->stream = f;
    reader->size = size;
    return TG_FILE_OK;
}

tg_file_status tg_file_reader_read(tg_file_reader *reader, void *buffer, size_t capacity,
                                   size_t *length)
{
    if (length != nullptr)
        *length = 0;
    if (reader == nullptr || reader->stream == nullptr || buffer == nullptr || length == nullptr)
        return TG_FILE_INVALID_ARGUMENT;
    // A zero capacity reads nothing and succeeds with length 0.
    size_t n = capacity == 0 ? 0 : std::fread(buffer, 1, capacity, reader->stream);
    // A short read without a stream error is the end of the file and succeeds.
    if (n < capacity && std::ferror(reader->stream) != 0)
        return TG_FILE_READ_FAILED;
    reader->position += n;
    *length = n;
    return TG_FILE_OK;
}

void tg_file_reader_close(tg_file_reader *reader)
{
    if (reader == nullptr || reader->stream == nullptr)
        return;
    std::fclose(reader->stream);
    reader->stream = nullptr;
}

tg_file_status tg_file_writer_begin(const char *path, tg_file_writer *writer)
{
    // Cleared before validation so that abort after a failed begin finds no stream and no
    // temporary to remove.
    if (writer != nullptr) {
        writer->stream = nullptr;
        writer->written = 0;
        writer->temp_path[0] = '\0';
    }
    if (path == nullptr || path[0] == '\0' || writer == nullptr)
        return TG_FILE_INVALID_ARGUMENT;
    // Only a readable file is seen here; commit's link refuses a name that exists by then in any
    // case.
    if (tg_file_exists(path))
        return TG_FILE_EXISTS;
    // The temporary's name is kept in the writer, because commit and abort need it.
    FILE *f = tg_platform_create_temp_beside(path, 0, writer->temp_path, sizeof writer->temp_path);
    if (f == nullptr)
        return TG_FILE_OPEN_FAILED;
    std::setvbuf(f, nullptr, _IONBF, 0);
    writer->stream = f;
    return TG_FILE_OK;
}

tg_file_status tg_file_writer_write(tg_file_writer *writer, const void *data, size_t length)
{
    if (writer == nullptr || writer->stream == nullptr || (data == nullptr && length != 0))
        return TG_FILE_INVALID_ARGUMENT;
    if (length != 0 && (std::fwrite(data, 1, length, writer->stream) != length ||
                        std::ferror(writer->stream) != 0))
        return TG_FILE_WRITE_FAILED;
    writer->written += length;
    return TG_FILE_OK;
}

tg_file_status tg_file_writer_commit(tg_file_writer *writer, const char *path)
{
    if (writer == nullptr || writer->stream == nullptr || path == nullptr || path[0] == '\0') {
        // Invalid arguments still drop the temporary, so nothing is left behind.
        tg_file_writer_abort(writer);
        return TG_FILE_INVALID_ARGUMENT;
    }
    bool ok = tg_platform_sync_stream(writer->stream) == 0;
    // fclose runs even when the sync failed, and both results decide ok.
    ok = std::fclose(writer->stream) == 0 && ok;
    // Cleared at once so a later abort does not close the stream again.
    writer->stream = nullptr;
    tg_file_status st = ok ? TG_FILE_OK : TG_FILE_WRITE_FAILED;
    if (ok) {
        // 0 means the final name now also refers to the temporary, 1 means the name was taken, and
        // anything else is a failure.
        const int linked = tg_platform_link_new(writer->temp_path, path);
        st = linked == 0 ? TG_FILE_OK : linked == 1 ? TG_FILE_EXISTS : TG_FILE_WRITE_FAILED;
    }
    (void)std::remove(writer->temp_path); // the second name (or the failed file)
    writer->temp_path[0] = '\0';
    // The directory is synced only when the file got its name.
    if (st == TG_FILE_OK)
        (void)tg_platform_sync_parent_dir(path);
    return st;
}

void tg_file_writer_abort(tg_file_writer *writer)
{
    if (writer == nullptr)
        return;
    // Each part is cleared after it is released, so repeated aborts are harmless.
    if (writer->stream != nullptr) {
        std::fclose(writer->stream);
        writer->stream = nullptr;
    }
    if (writer->temp_path[0] != '\0') {
        (void)std::remove(writer->temp_path);
        writer->temp_path[0] = '\0';
    }
}

const char *tg_file_status_name(unsigned status)
{
    switch (status) {
    case TG_FILE_OK: return "ok";
    case TG_FILE_INVALID_ARGUMENT: return "invalid-argument";
    case TG_FILE_OPEN_FAILED: return "open-failed";
    case TG_FILE_READ_FAILED: return "read-failed";
    case TG_FILE_TOO_LARGE: return "too-large";
    case TG_FILE_WRITE_FAILED: return "write-failed";
    case TG_FILE_EXISTS: return "exists";
    default: return "unknown";
    }
}

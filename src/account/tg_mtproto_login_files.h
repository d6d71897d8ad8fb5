// The small files of a login: API credentials, the phone-code-hash of the last
// auth.sendCode and the optional two-factor password; the owner-only check of
// files holding secrets; and the local operations over them (inspect the
// authorization file, check every file, forget the login).
#pragma once

#include "tg_file.h"
#include "tg_mtproto_query.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t TG_MTPROTO_API_FILE_MAX = 255;
constexpr size_t TG_MTPROTO_API_ID_SIZE = 32;   // at most 31 characters kept
constexpr size_t TG_MTPROTO_API_HASH_SIZE = 96; // at most 95 characters kept
constexpr size_t TG_MTPROTO_CODE_HASH_SIZE = 160;
constexpr size_t TG_MTPROTO_PASSWORD_SIZE = 512; // at most 511 characters

// The failure texts below are printed as "<label>: <text>" on `out`; a null
// `out` keeps the loaders quiet.

// api_id (first non-empty line) and api_hash (second), each trimmed of blanks
// and tabs on both sides. Lines end in LF, CR or both. 0, or 2 with one of
// "api-file-invalid" (no path), "api-file-too-large", "api-file-load-failed
// (<file status>)", "api-file-incomplete"; on failure both outputs are wiped.
[[nodiscard]] int tg_mtproto_load_api_file(const char *path, char api_id[TG_MTPROTO_API_ID_SIZE],
                                           char api_hash[TG_MTPROTO_API_HASH_SIZE], FILE *out,
                                           const char *label);


enum tg_mtproto_code_hash_status : unsigned {
    TG_CODE_HASH_OK = 0,
    TG_CODE_HASH_NO_PATH = 1,
    TG_CODE_HASH_TOO_LARGE = 2,
    TG_CODE_HASH_LOAD_FAILED = 3,
    TG_CODE_HASH_EMPTY = 4,
};

// The phone_code_hash (at most 159 bytes in the file), trailing blanks, tabs, CR
// and LF removed. *file_status tells why a load failed.
[[nodiscard]] tg_mtproto_code_hash_status
tg_mtproto_read_code_hash(const char *path, char hash[TG_MTPROTO_CODE_HASH_SIZE],
                          tg_file_status *file_status);
// The same, printing "code-hash-empty" or "code-hash-load-failed (<status>)". 0 or 2.
[[nodiscard]] int tg_mtproto_load_code_hash(const char *path,
                                            char hash[TG_MTPROTO_CODE_HASH_SIZE], FILE *out,
                                            const char *label);
// The hash and a line feed, owner-only, replaced atomically.
[[nodiscard]] tg_file_status tg_mtproto_save_code_hash(const char *path, const char *hash);

// The password (at most 511 bytes) with trailing CR and LF removed; *length its
// length. 0, or 2 with "password-file-too-large", "password-file-load-failed
// (<status>)" or "password-file-empty"; the buffer is wiped on failure.
[[nodiscard]] int tg_mtproto_load_password_file(const char *path,
                                                char password[TG_MTPROTO_PASSWORD_SIZE],
                                                size_t *length, FILE *out, const char *label);

// "mtproto local-files: warning <kind> permissions are broad" when the file can
// be read or written by others than its owner. Never fails.
void tg_mtproto_check_secret_file_permissions(const char *path, const char *kind, FILE *out);

// "mtproto auth.inspect": the authorization file without its secrets. 0 or 2.
int tg_mtproto_auth_inspect(const char *auth_file, FILE *out);
// "mtproto local-files": a verdict for each file (password and code-hash files
// optional). 0 when every checked file is valid, else 2.
int tg_mtproto_auth_check_local_files(const char *api_file, const char *auth_file,
                                      const char *password_file, const char *code_hash_file,
                                      FILE *out);
// Deletes the authorization file and the code-hash file (optional). Always 0.
int tg_mtproto_auth_forget(const char *auth_file, const char *code_hash_file, FILE *out);

// The API and password file loaders on temporary files; 0 or 2.
int tg_mtproto_login_files_self_test();

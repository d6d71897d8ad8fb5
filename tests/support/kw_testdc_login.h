// The live-simulator login fixture of the native tests: the test data centre
// started with a scenario, its key trusted, an API credentials file written
// and the scenario's account 15550001 logged in at DC 2 with the two single
// steps (code 12345). For tests of the floors above the account floor.
#pragma once

#include "tg_mtproto_auth.h"
#include "tg_mtproto_login.h"
#include "tg_mtproto_pem.h"
#include "support/kw_capture.h"
#include "support/kw_tempdir.h"
#include "support/kw_testdc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

struct kw_testdc_account {
    std::string port; // DC 2's port
    std::string api;  // the API credentials file
    std::string auth; // the authorization file
    std::string hash; // the phone code hash file
};

// Trusts the simulator's public key (once per process).
inline void kw_testdc_trust_key()
{
    static bool added = false;
    if (added)
        return;
    const std::string pem = std::string(KW_SOURCE_DIR) + "/tools/testdc/testdc_rsa_public.pem";
    char text[8192];
    FILE *k = std::fopen(pem.c_str(), "r");
    ASSERT_NE(k, nullptr);
    const size_t n = std::fread(text, 1, sizeof text, k);
    std::fclose(k);
    tg_mtproto_rsa_key key{};
    ASSERT_EQ(tg_mtproto_pem_read_rsa_public_key(text, n, key.modulus, key.exponent), TG_PEM_OK);
    tg_mtproto_rsa_fingerprint(key.modulus, key.exponent, &key.fingerprint.high,
                               &key.fingerprint.low);
    ASSERT_EQ(tg_mtproto_add_server_key(&key), 0);
    added = true;
}

// Starts `dc` with `scenario` (the JSON text), then logs the account in; the
// files go to `tmp`. Failures are test failures (check HasFailure()), with
// the login's lines in the message.
inline void kw_testdc_log_in(kw_testdc &dc, const kw_tempdir &tmp, const std::string &scenario,
                             kw_testdc_account *account)
{
    const std::string path = tmp.file("scenario.json");
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(scenario.c_str(), f);
    std::fclose(f);
    ASSERT_TRUE(dc.start(path)) << "testdc did not start";
    account->port = std::to_string(dc.dc2_port);
    kw_testdc_trust_key();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    account->api = tmp.file("api.txt");
    account->auth = tmp.file("auth.bin");
    account->hash = tmp.file("hash.txt");
    f = std::fopen(account->api.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("2040\nb18441a1ff607e10a989891a5462e627\n", f);
    std::fclose(f);
    const kw_testdc_account &a = *account;
    const std::string log = kw_capture([&](FILE *o) {
        EXPECT_EQ(tg_mtproto_auth_send_code_file("127.0.0.1", a.port.c_str(), "2", a.api.c_str(),
                                                 "15550001", a.auth.c_str(), a.hash.c_str(), o),
                  0);
        EXPECT_EQ(tg_mtproto_auth_sign_in_file("127.0.0.1", a.port.c_str(), a.api.c_str(),
                                               a.auth.c_str(), "15550001", a.hash.c_str(),
                                               "12345", "2", o),
                  0);
    });
    ASSERT_FALSE(testing::Test::HasFailure()) << log;
}

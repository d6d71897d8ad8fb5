#!/usr/bin/env bash
# Builds and runs every test: the native build (warnings as errors, ASan + UBSan),
# a short run of every libFuzzer harness (clang, build-fuzz), then the portable
# modules' tests in the 32-bit big-endian PowerPC build under qemu.
# KW_FUZZ_SECONDS sets the fuzzing time of each harness (default 15).
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh test
jobs=$(nproc)

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKW_WERROR=ON -DKW_SANITIZE=ON >/dev/null
cmake --build build-test -j"$jobs"

cmake -S . -B build-be -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Release -DKW_PORTABLE=ON -DKW_WERROR=ON >/dev/null
cmake --build build-be -j"$jobs"

# A native build without TLS: the TLS entry points and the Bot API modes must
# say "unsupported".
cmake -S . -B build-notls -DCMAKE_BUILD_TYPE=Release -DKW_TLS=OFF -DKW_X11=OFF \
      -DKW_WERROR=ON >/dev/null
cmake --build build-notls -j"$jobs" --target platform_tls_native_test kettlewire

# The fuzz harnesses: clang with libFuzzer, ASan and UBSan, no TLS or X11.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_C_COMPILER=clang-14 -DKW_FUZZ=ON -DKW_TESTS=OFF -DKW_TLS=OFF -DKW_X11=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target kw_fuzzers

status=0
echo "== native tests =="
# The Bot API end-to-end tests also run the build without TLS.
(cd build-test && KW_NOTLS_BIN="$PWD/../build-notls/kettlewire" \
    ctest --output-on-failure -j"$jobs") || status=1
echo "== native tests without TLS =="
build-notls/platform_tls_native_test --gtest_brief=1 || status=1
echo "== fuzz harnesses (seeds, then ${KW_FUZZ_SECONDS:-15} s each) =="
tests/fuzz/run_fuzzers.sh build-fuzz "${KW_FUZZ_SECONDS:-15}" "$jobs" || status=1
echo "== big-endian PowerPC tests (qemu-ppc) =="
(cd build-be && ctest --output-on-failure -j"$jobs") || status=1
exit $status

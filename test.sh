#!/usr/bin/env bash
# Builds and runs every test: the native build (warnings as errors, ASan + UBSan),
# then the portable modules' tests in the 32-bit big-endian PowerPC build under qemu.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh test
jobs=$(nproc)

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKW_WERROR=ON -DKW_SANITIZE=ON >/dev/null
cmake --build build-test -j"$jobs"

cmake -S . -B build-be -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Release -DKW_PORTABLE=ON -DKW_WERROR=ON >/dev/null
cmake --build build-be -j"$jobs"

# A native build without TLS: the TLS entry points must say "unsupported".
cmake -S . -B build-notls -DCMAKE_BUILD_TYPE=Release -DKW_TLS=OFF -DKW_X11=OFF \
      -DKW_WERROR=ON >/dev/null
cmake --build build-notls -j"$jobs" --target platform_tls_test

status=0
echo "== native tests =="
(cd build-test && ctest --output-on-failure -j"$jobs") || status=1
echo "== native tests without TLS =="
build-notls/platform_tls_test --gtest_brief=1 || status=1
echo "== big-endian PowerPC tests (qemu-ppc) =="
(cd build-be && ctest --output-on-failure -j"$jobs") || status=1
exit $status

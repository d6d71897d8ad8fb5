#!/usr/bin/env bash
# Installs what is missing, builds in release mode and runs kettlewire with the
# options given (the usage text when none are given).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/deps.sh" run >&2
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DKW_TESTS=OFF >/dev/null
cmake --build "$here/build" -j"$(nproc)" >/dev/null
if [ $# -eq 0 ]; then
  exec "$here/build/kettlewire" --help
fi
exec "$here/build/kettlewire" "$@"

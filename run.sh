#!/usr/bin/env bash
# Installs what is missing, builds in release mode and runs kettlewire.
#   ./run.sh                 the demo: the bundled test data centre on free
#                            loopback ports and the console chat against it
#   ./run.sh --demo-auto     the same, with the demo login typed for you
#   ./run.sh --demo-window   the same data centre and login, then the window client
#   ./run.sh --help          this text
#   ./run.sh <options>       kettlewire with these options (--help-kw: its usage)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() {
  cat <<'EOF'
Usage: ./run.sh [--demo-auto | --help | --help-kw | kettlewire options]

Without options: starts the bundled MTProto test data centre (tools/testdc,
demo scenario) on free loopback ports, logs in to a demo account in a
throw-away data directory and opens the console chat against it. Quitting
the chat (/quit or Ctrl-C) stops the data centre and removes the directory.

  --demo-auto   log the demo account in without asking for phone and code
  --demo-window log the demo account in and open the window client (X11)
  --help        this text
  --help-kw     the usage text of kettlewire itself
  other options are passed to kettlewire (the build in build/)
EOF
}

build() {
  # KW_BIN names a kettlewire already built (the tests use their own build).
  if [ -n "${KW_BIN:-}" ]; then return 0; fi
  "$here/tools/deps.sh" run >&2
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DKW_TESTS=OFF >/dev/null
  cmake --build "$here/build" -j"$(nproc)" >/dev/null
}

case "${1:-}" in
  --help|-h)
    usage
    exit 0
    ;;
  --help-kw)
    build
    exec "${KW_BIN:-$here/build/kettlewire}" --help
    ;;
  ""|--demo-auto|--demo-window)
    ;;
  *)
    build
    exec "${KW_BIN:-$here/build/kettlewire}" "$@"
    ;;
esac

auto=0
[ "${1:-}" = --demo-auto ] && auto=1
# --demo-window: the demo login typed for you, then the window client.
window=0
if [ "${1:-}" = --demo-window ]; then window=1; auto=1; fi
build
bin="${KW_BIN:-$here/build/kettlewire}"
key="$here/tools/testdc/testdc_rsa_public.pem"
phone=15550100
code=11111

work="$(mktemp -d "${TMPDIR:-/tmp}/kettlewire-demo.XXXXXX")"
dc_pid=""
cleanup() {
  if [ -n "$dc_pid" ] && kill -0 "$dc_pid" 2>/dev/null; then
    kill "$dc_pid" 2>/dev/null || true
    wait "$dc_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' TERM HUP
trap ':' INT # Ctrl-C belongs to the chat; the data centre is stopped on the way out

# The data centre prints one line per port, then "testdc: ready".
python3 "$here/tools/testdc/testdc.py" --scenario "$here/tools/testdc/scenarios/chat_demo.json" \
  >"$work/testdc.log" 2>&1 &
dc_pid=$!
for _ in $(seq 1 100); do
  grep -q '^testdc: ready' "$work/testdc.log" 2>/dev/null && break
  kill -0 "$dc_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^testdc: ready' "$work/testdc.log"; then
  echo "run.sh: the test data centre did not start:" >&2
  cat "$work/testdc.log" >&2
  exit 2
fi
dcs=()
while read -r dc port; do
  dcs+=(--mtproto-dc "$dc" 127.0.0.1 "$port")
done < <(sed -n 's/^testdc: dc \([1-5]\) listening on [0-9.]*:\([0-9]*\)$/\1 \2/p' "$work/testdc.log")

mkdir -p "$work/data" "$work/xdg"
# The API credentials the test data centre accepts.
printf '2040\nb18441a1ff607e10a989891a5462e627\n' >"$work/data/telegram-api.txt"
export XDG_DATA_HOME="$work/xdg"
cd "$work"
kw=("$bin" --mtproto-server-key "$key" "${dcs[@]}")

if [ "$auto" = 1 ]; then
  echo "Demo login: phone $phone, code $code (typed for you)."
  "${kw[@]}" --mtproto-auth-login-wizard-file 127.0.0.1 "$(sed -n 's/^testdc: dc 4 listening on [0-9.]*:\([0-9]*\)$/\1/p' testdc.log)" 4 \
    data/telegram-api.txt telegram-auth.bin data/phone-code-hash.txt \
    < <(printf '%s\n%s\n' "$phone" "$code") >login.log 2>&1 || {
      echo "run.sh: demo login failed:" >&2; cat login.log >&2; exit 2; }
else
  echo "Kettlewire demo against the local test data centre."
  echo "  Phone number: $phone    Login code: $code"
  echo "(The second demo account, 15550200 with code 22222, has the 2FA password \"correct horse\".)"
  echo
fi
if [ "$window" = 1 ]; then
  # The window's chat list comes from the peer cache: fill it on the data
  # centre the login ended on, then open the live window.
  dc="$(sed -n 's/^Using Telegram DC \([1-5]\)\.$/\1/p' login.log | tail -n 1)"
  dc="${dc:-4}"
  port="$(sed -n "s/^testdc: dc $dc listening on [0-9.]*:\([0-9]*\)$/\1/p" testdc.log)"
  "${kw[@]}" --mtproto-auth-list-peers-file 127.0.0.1 "$port" data/telegram-api.txt \
    telegram-auth.bin "$dc" 20 data/telegram-peers.txt >peers.log 2>&1 || {
      echo "run.sh: reading the demo chats failed:" >&2; cat peers.log >&2; exit 2; }
  echo "Opening the window (close it or press Q to end the demo)."
  set +e
  "${kw[@]}" --gui-live
  exit $?
fi
set +e
"${kw[@]}" --mtproto-start
status=$?
set -e
exit "$status"

#!/usr/bin/env bash
# Installs the Debian packages a build needs, only those that are missing.
#   tools/deps.sh run    what ./run.sh needs (build + the local test data centre)
#   tools/deps.sh test   everything ./test.sh needs as well
set -euo pipefail
# The window's fonts: DejaVu for Latin, Greek and Cyrillic, Noto CJK for
# Chinese, Japanese and Korean, Noto Color Emoji (drawn in colour by Xft) and
# Symbola (monochrome symbols and emoji where colour cannot be drawn).
want=(build-essential cmake pkg-config libssl-dev libx11-dev libxft-dev fonts-dejavu-core
      fonts-noto-cjk fonts-noto-color-emoji fonts-symbola python3 python3-cryptography)
if [ "${1:-run}" = test ]; then
  want+=(googletest libgtest-dev libbenchmark-dev g++-powerpc-linux-gnu qemu-user
         python3-telethon zlib1g-dev libjpeg-turbo-progs libjpeg62-turbo-dev tmux xvfb x11-apps xdotool xclip dbus-daemon dbus-bin imagemagick openssl iproute2 iptables
         clang-14 libclang-rt-14-dev microsocks)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || true
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

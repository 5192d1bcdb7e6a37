#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the server needs.
# Idempotent: apt-get update and install run only when a package is missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config ccache
  libboost1.81-dev libboost-json1.81-dev
  libssl-dev libsqlite3-dev libcrypt-dev libgtest-dev
  xdg-utils curl jq clang libclang-rt-14-dev sqlite3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

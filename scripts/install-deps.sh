#!/usr/bin/env bash
# The one list of system packages the project needs (Debian).
# Idempotent: installs only what is missing, and refreshes the package
# lists only when something has to be installed. Works as root or via sudo.
# `install-deps.sh windows` adds the Windows cross build's compiler and Wine,
# which only `make windows` needs.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config make git python3 curl openssl
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev
  libutf8proc-dev libfmt-dev libcli11-dev libarchive-dev libcpp-httplib-dev
  libsqlite3-dev zlib1g-dev qt6-base-dev libgtest-dev libgmock-dev
  libjemalloc-dev clang libclang-rt-14-dev rsync
  xvfb xauth trayer xdotool x11-utils fonts-noto-color-emoji
)
if [ "${1:-}" = windows ]; then
  PACKAGES+=(g++-mingw-w64-x86-64-posix wine64 googletest)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: missing packages (${missing[*]}) and not root; run as root or install sudo" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

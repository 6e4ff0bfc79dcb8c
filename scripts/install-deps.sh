#!/usr/bin/env bash
# Installs the Debian packages velmar needs to build and test, skipping those
# already present. Runs apt-get update only when something is missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libcurl4-openssl-dev libgtest-dev
          python3 python3-pytest python3-jsonschema openssl tinyproxy zsh fish
          clang-format clang-tidy)
# The MCP interoperability test runs the SDK client on node; Debian's nodejs
# and npm serve when no node is installed at all.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null

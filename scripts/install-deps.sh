#!/usr/bin/env bash
# Installs the Debian packages velmar needs, skipping those already present;
# runs apt-get update only when something is missing.
#   install-deps.sh demo   what building and running the executable needs
#   install-deps.sh test   that, plus what the tests, checks and packaging add
set -euo pipefail

# ---- demo: compiler, build tools, libcurl's headers, Python for the demo
demo_packages=(g++ cmake ninja-build pkg-config libcurl4-openssl-dev python3)

# ---- test: one package per line
test_packages=(
  libgtest-dev          # unit tests
  python3-pytest        # end-to-end tests
  python3-pytest-xdist  # end-to-end tests in parallel
  python3-jsonschema    # MCP tool schemas
  openssl               # test certificates
  tinyproxy             # proxy tests
  clang                 # clang builds and fuzz targets
  clang-format          # scripts/check.sh
  clang-tidy            # scripts/check.sh
  ccache                # compiler cache of every build
  dpkg-dev              # cpack .deb: dpkg-shlibdeps
  file                  # cpack .deb: finding binaries
  lintian               # package checks
  groff-base            # manual page checks
  man-db                # manual page checks
  bash-completion       # completion checks
  zsh                   # completion checks
  fish                  # completion checks
)
# The MCP interoperability test runs the SDK client on node; Debian's nodejs
# and npm serve when no node is installed at all.
if ! command -v node >/dev/null 2>&1; then
  test_packages+=(nodejs npm)
fi

case "${1:-}" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac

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
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

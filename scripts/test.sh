#!/usr/bin/env bash
# Installs what is missing, builds, then runs the unit tests (ctest), the
# end-to-end tests (pytest against the fake service on loopback) and the
# package checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build.sh
echo "== unit tests" >&2
ctest --test-dir build --output-on-failure -j "$(nproc)"
echo "== end-to-end tests" >&2
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e

# ---- packages: .deb and .tar.gz from a clean release build, checked unpacked
scripts/check-packages.sh

#!/usr/bin/env bash
# Installs what is missing, builds, then runs the unit tests (ctest) and the
# end-to-end tests (pytest against the fake service on loopback).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
echo "== unit tests" >&2
ctest --test-dir build --output-on-failure -j "$(nproc)"
echo "== end-to-end tests" >&2
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e

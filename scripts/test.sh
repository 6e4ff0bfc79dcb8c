#!/usr/bin/env bash
# Installs what is missing, runs the house checks (format, clang-tidy), builds,
# then runs the unit tests (ctest, which also replays the fuzz seeds and past
# crash inputs) and the end-to-end tests (pytest against the fake service on
# loopback), first on the ordinary build, then on an AddressSanitizer +
# UndefinedBehaviorSanitizer build in build-asan/, then the threaded tests
# (streams, interrupts, MCP calls) on a ThreadSanitizer build in build-tsan/
# (scripts/tsan.sh), and last the package checks.
# In CI (CI set) both builds treat warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

scripts/build.sh
echo "== checks" >&2
scripts/check.sh
echo "== unit tests" >&2
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== end-to-end tests" >&2
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e

echo "== ASan+UBSan build" >&2
cmake --preset asan ${CI:+-DVELMAR_WERROR=ON} >/dev/null
cmake --build --preset asan -j "$jobs"
# Any report fails the run; leaks are reported at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "== unit tests (ASan+UBSan)" >&2
ctest --test-dir build-asan --output-on-failure -j "$jobs"
echo "== end-to-end tests (ASan+UBSan)" >&2
VELMAR_BIN=build-asan/velmar /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e

echo "== ThreadSanitizer build and threaded tests" >&2
scripts/tsan.sh

echo "== packages" >&2
scripts/check-packages.sh

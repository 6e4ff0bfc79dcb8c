#!/usr/bin/env bash
# Installs what is missing, runs the house checks (format, clang-tidy), builds,
# then runs the unit tests (ctest, which also replays the fuzz seeds and past
# crash inputs) and the end-to-end tests (pytest against the fake service on
# loopback), first on the ordinary build, then on an AddressSanitizer +
# UndefinedBehaviorSanitizer build in build-asan/, then the threaded tests
# (streams, interrupts, MCP calls) on a ThreadSanitizer build in build-tsan/
# (scripts/tsan.sh), and last the package checks.
# Each stage is named and timed as it runs, the first failure ends the run
# naming its stage, and a table of the stages closes it.
# In CI (CI set) both builds treat warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
jobs=$(nproc)

unit_tests() { ctest --test-dir "$1" --output-on-failure -j "$jobs"; }
e2e_tests() { VELMAR_BIN="$1/velmar" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e; }
build_asan() {
  cmake --preset asan ${CI:+-DVELMAR_WERROR=ON} >/dev/null
  build_quietly cmake --build --preset asan -j "$jobs"
}

stage "install missing packages" scripts/install-deps.sh test
stage "build (build/)" build_quietly scripts/build.sh
stage "checks" scripts/check.sh
stage "unit tests" unit_tests build
stage "end-to-end tests" e2e_tests build

stage "build with ASan+UBSan (build-asan/)" build_asan
# Any report fails the run; leaks are reported at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
stage "unit tests (ASan+UBSan)" unit_tests build-asan
stage "end-to-end tests (ASan+UBSan)" e2e_tests build-asan

stage "ThreadSanitizer build and threaded tests" scripts/tsan.sh
stage "packages" scripts/check-packages.sh
stage_summary

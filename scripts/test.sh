#!/usr/bin/env bash
# Installs what is missing, runs the house checks (layers, includes, format,
# clang-tidy), builds, then runs the unit tests (ctest, which also replays the
# fuzz seeds and past crash inputs) and the end-to-end tests (pytest against
# the fake service on loopback, several tests at a time), first on the
# ordinary build, then on an AddressSanitizer + UndefinedBehaviorSanitizer
# build in build-asan/, then the threaded tests (streams, interrupts, MCP
# calls) on a ThreadSanitizer build in build-tsan/ (scripts/tsan.sh), and last
# the package checks on the release build in build-package/.
# The checks and the later builds run in the background, at a lower priority,
# while the tests of the builds before them run (tests that mostly wait on
# loopback exchanges and timers): the checks from the moment build/ is
# configured, the sanitizer and release builds one after another from the
# moment build/ is built. Each stage is named and timed as it runs, a
# background stage's output is printed whole when it ends, the first failure
# ends the run naming its stage (and stops the background stages), and a
# table of the stages closes it.
# In CI (CI set) the development and sanitizer builds treat warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
jobs=$(nproc)

configure_dev() { cmake --preset dev ${CI:+-DVELMAR_WERROR=ON} >/dev/null; }
unit_tests() { ctest --test-dir "$1" --output-on-failure -j "$jobs"; }
build_asan() {
  cmake --preset asan ${CI:+-DVELMAR_WERROR=ON} >/dev/null
  build_quietly cmake --build --preset asan -j "$jobs"
}

asan_build="build with ASan+UBSan (build-asan/)"
tsan_build="ThreadSanitizer build (build-tsan/)"
package_build="package build (build-package/)"

stage "install missing packages" scripts/install-deps.sh test
stage "configure build/" configure_dev
stage_background "checks" scripts/check.sh
stage "build (build/)" build_quietly cmake --build --preset dev -j "$jobs"
stage_background "$asan_build" build_asan
stage_background --after "$asan_build" "$tsan_build" build_quietly scripts/tsan.sh build
stage_background --after "$tsan_build" "$package_build" scripts/check-packages.sh build

stage "unit tests" unit_tests build
stage "end-to-end tests" scripts/e2e.sh build

stage_wait "$asan_build"
# Any report fails the run; leaks are reported at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
stage "unit tests (ASan+UBSan)" unit_tests build-asan
stage "end-to-end tests (ASan+UBSan)" scripts/e2e.sh build-asan

stage_wait "$tsan_build"
stage "threaded tests (TSan)" scripts/tsan.sh test

stage_wait "$package_build"
stage "packages" scripts/check-packages.sh check
stage_wait
stage_summary

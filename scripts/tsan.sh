#!/usr/bin/env bash
# Builds the ThreadSanitizer preset into build-tsan/ (the program and the test
# programs of the threaded tests) and runs the tests that cross threads: the
# unit tests labelled "threads" (the THREADED sources of velmar_unit_tests in
# CMake: the stream reader and the loopback exchanges, the idle watchdog,
# cancellation, the clock, the wait for a job, the MCP tasks and wait limit,
# the status line, the line reader) and, against that build, the end-to-end
# tests of the streamed query, interrupts and the MCP server's concurrent
# calls. scripts/test.sh runs it after the other builds, the build beside
# the tests of those.
#   scripts/tsan.sh          builds, then tests
#   scripts/tsan.sh build    builds only
#   scripts/tsan.sh test     tests what build-tsan/ holds
set -euo pipefail
cd "$(dirname "$0")/.."

# Every program of threaded tests: one that is not built would leave its tests
# out of the label's run.
threaded_programs() {
  mapfile -t threaded < <(ninja -C build-tsan -t targets all |
    sed -n 's/^\([A-Za-z0-9_]*_threaded_tests\): phony$/\1/p' | grep -v '^cmake_')
  if [ "${#threaded[@]}" -eq 0 ]; then
    echo "tsan: no threaded test programs in build-tsan/" >&2
    exit 1
  fi
}

build() {
  cmake --preset tsan ${CI:+-DVELMAR_WERROR=ON} >/dev/null
  threaded_programs
  cmake --build --preset tsan -j "$(nproc)" --target velmar "${threaded[@]}"
}

run_tests() {
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  echo "== unit tests (TSan)" >&2
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -L threads --no-tests=error
  echo "== end-to-end tests (TSan)" >&2
  shopt -s nullglob
  local e2e=(tests/e2e/test_query_stream.py tests/e2e/test_query_outcome.py
    tests/e2e/test_*interrupt*.py tests/e2e/test_mcp.py)
  scripts/e2e.sh build-tsan "${e2e[@]}"
}

case "${1:-all}" in
  all)
    build
    run_tests
    ;;
  build) build ;;
  test) run_tests ;;
  *)
    echo "usage: $0 [build|test]" >&2
    exit 2
    ;;
esac

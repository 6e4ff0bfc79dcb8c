#!/usr/bin/env bash
# Builds the ThreadSanitizer preset into build-tsan/ (the program and the unit
# test programs that hold threaded code) and runs the tests that cross
# threads: the stream reader, the idle watchdog, cancellation, interrupts and
# the MCP server's concurrent calls, as unit tests and as end-to-end tests
# against that build. scripts/test.sh runs it after the other builds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan ${CI:+-DVELMAR_WERROR=ON} >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target velmar velmar_client_tests velmar_cmd_tests \
  velmar_platform_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
echo "== unit tests (TSan)" >&2
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" \
  -R 'EventFramer|PostSSE|Stream|Watchdog|Idle|Cancel|Interrupt|Signal|Clock|WaitLimit|WaitForJob|Task|LineReader'
echo "== end-to-end tests (TSan)" >&2
shopt -s nullglob
e2e=(tests/e2e/test_query_stream.py tests/e2e/test_query_outcome.py tests/e2e/test_*interrupt*.py
  tests/e2e/test_mcp.py)
VELMAR_BIN=build-tsan/velmar /usr/bin/python3 -m pytest -q -p no:cacheprovider "${e2e[@]}"

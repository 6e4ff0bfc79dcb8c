#!/usr/bin/env bash
# Runs the end-to-end tests (pytest over tests/e2e) against one build's velmar:
#   scripts/e2e.sh BUILD_DIR [TEST_FILE...]   every test file when none is named
# The tests run in parallel, two worker processes a core (they spend most of
# their time waiting on loopback exchanges and timers), when pytest-xdist is
# installed; E2E_WORKERS sets the number, 1 for a single process.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [TEST_FILE...]" >&2
  exit 2
fi
build=$1
shift
workers=${E2E_WORKERS:-$((2 * $(nproc)))}
parallel=()
if [ "$workers" -gt 1 ] && /usr/bin/python3 -c 'import xdist' 2>/dev/null; then
  parallel=(-n "$workers")
fi
VELMAR_BIN="$build/velmar" exec /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  "${parallel[@]}" "${@:-tests/e2e}"

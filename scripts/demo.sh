#!/usr/bin/env bash
# Installs what the demo needs, builds only the executable (no unit tests)
# into build-release/, then runs velmar's main job against the bundled fake
# corpus service on loopback, saying what runs: a streamed query in readable
# form, the same query as JSON through a filter, and what to try next.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake --preset release >/dev/null
cmake --build --preset release --target velmar >/dev/null
VELMAR_BIN=build-release/velmar exec /usr/bin/python3 scripts/demo.py

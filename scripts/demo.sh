#!/usr/bin/env bash
# Installs what the demo needs, builds only the executable (no unit tests)
# into build-release/, then runs velmar's main job against the bundled fake
# corpus service on loopback, saying what runs: a streamed query in readable
# form, the same query as JSON through a filter, and what to try next. Each
# set-up stage is named and timed; the build shows ninja's counter.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh

configure() { cmake --preset release >/dev/null; }

stage "install missing packages" scripts/install-deps.sh demo
stage "configure build-release/" configure
stage "build velmar" build_quietly cmake --build --preset release --target velmar
VELMAR_BIN=build-release/velmar exec /usr/bin/python3 scripts/demo.py

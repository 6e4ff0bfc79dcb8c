#!/usr/bin/env bash
# Installs what is missing, builds, then runs velmar's main job against the
# bundled fake corpus service on loopback: a streamed query in readable form,
# the same in JSON, and the result command for that job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh >/dev/null
exec /usr/bin/python3 scripts/demo.py

#!/usr/bin/env bash
# Configures and builds velmar (binary and unit tests) through the "dev"
# preset into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev

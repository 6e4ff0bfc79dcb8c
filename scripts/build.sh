#!/usr/bin/env bash
# Configures and builds velmar (binary and unit tests) through the "dev"
# preset into build/. In CI (CI set, as .ci/run is run) warnings are errors;
# a local build keeps whatever VELMAR_WERROR its cache holds (default off).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev ${CI:+-DVELMAR_WERROR=ON} >/dev/null
cmake --build --preset dev

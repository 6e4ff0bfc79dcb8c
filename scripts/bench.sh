#!/usr/bin/env bash
# Data-path benchmark: builds the release binary through the "release" preset
# into build-release/, then runs bench/bench.py, which generates its inputs
# once into .bench-cache/ and prints one table of velmar beside its peers.
# Sizes: BENCH_EVENTS, BENCH_JOB_EVIDENCES, BENCH_RUNS, BENCH_LAT_EVENTS.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v curl >/dev/null || need+=(curl)
command -v jq >/dev/null || need+=(jq)
[ -x /usr/bin/time ] || need+=(time)
[ -x /usr/bin/python3 ] || need+=(python3)
[ -f /usr/include/curl/curl.h ] || [ -d /usr/include/x86_64-linux-gnu/curl ] || need+=(libcurl4-openssl-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${need[@]}" libc6-dev >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release -j2 >/dev/null
exec /usr/bin/python3 bench/bench.py "$@"

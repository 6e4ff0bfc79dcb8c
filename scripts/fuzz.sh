#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (the "fuzz" preset)
# and runs each for a while, one process each, starting from the committed
# seeds and past crash inputs. New corpus entries collect in
# build-fuzz/corpus/<target>/ and are merged (minimized) into
# build-fuzz/merged/<target>/; crash inputs land in build-fuzz/findings/<target>/.
# Prints executions, coverage and findings per target; exits 1 on any finding.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# VELMAR_FUZZ_STRICT_SERVICE_TEXT=OFF relaxes two render checks (see
# fuzz/render_fuzz.cpp); the default is ON.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
all=(event_stream json sanitize url cli render mcp)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

cmake --preset fuzz -DVELMAR_FUZZ_STRICT_SERVICE_TEXT="${VELMAR_FUZZ_STRICT_SERVICE_TEXT:-ON}" >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]/%/_fuzz}"

found=0
summary=()
for t in "${targets[@]}"; do
  scratch=build-fuzz/corpus/$t merged=build-fuzz/merged/$t findings=build-fuzz/findings/$t
  mkdir -p "$scratch" "$merged" "$findings"
  log=build-fuzz/fuzz-$t.log
  echo "== $t: ${seconds}s" >&2
  # One process (no -jobs/-workers beyond 1); new entries go to the first dir.
  build-fuzz/fuzz/${t}_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$scratch" fuzz/corpus/"$t" fuzz/crashes/"$t" >"$log" 2>&1 || true
  build-fuzz/fuzz/${t}_fuzz -merge=1 -max_len=4096 "$merged" fuzz/corpus/"$t" "$scratch" \
    >>"$log.merge" 2>&1 || true
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  crashes=$(find "$findings" -type f | wc -l)
  [ "$crashes" -eq 0 ] || found=1
  summary+=("$(printf '%-13s %5ss  execs %-10s %-22s corpus %-5s findings %s' "$t" "$seconds" \
    "${execs:-?}" "${cov:-cov: ?}" "$(find "$merged" -type f | wc -l)" "$crashes")")
done
printf '%s\n' "${summary[@]}"
exit "$found"

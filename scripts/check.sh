#!/usr/bin/env bash
# The house checks: clang-format (dry run; any difference is an error) over
# every C++ file, then clang-tidy with the checked-in configuration over src/.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "== clang-format (${#files[@]} files)" >&2
clang-format --dry-run --Werror "${files[@]}"

# clang-tidy reads the compile commands of a configured build.
[ -f build/compile_commands.json ] || scripts/build.sh >/dev/null
mapfile -t sources < <(git ls-files 'src/*.cpp')
echo "== clang-tidy (${#sources[@]} files)" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet --warnings-as-errors='*' >"$log" 2>/dev/null || {
  cat "$log"
  echo "clang-tidy: findings above" >&2
  exit 1
}
echo "check: clean" >&2

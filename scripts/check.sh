#!/usr/bin/env bash
# The house checks: the include arrows between the folders of src/
# (scripts/check-layers.sh), no lower-case function used from another folder
# (scripts/check-names.sh), no include of one of our headers that goes unused
# (scripts/check-includes.sh), clang-format (dry run; any difference is an error)
# over every C++ file, then clang-tidy with the checked-in configuration over
# src/. Runs in a git work tree (the tracked files) and equally in an unpacked
# tarball or where git is missing (the same files, found on disk).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/check-layers.sh
scripts/check-names.sh
scripts/check-includes.sh

dirs=()
for d in src tests bench fuzz packaging; do
  [ -d "$d" ] && dirs+=("$d")
done
if command -v git >/dev/null 2>&1 &&
  [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  mapfile -d '' -t files < <(git ls-files -z -- "${dirs[@]}" | grep -zE '\.(cpp|h)$')
else
  mapfile -d '' -t files < <(find "${dirs[@]}" \
    -type d \( -name node_modules -o -name 'build' -o -name 'build-*' \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
fi
echo "== clang-format (${#files[@]} files)" >&2
clang-format --dry-run --Werror "${files[@]}"

# clang-tidy reads the compile commands of a configured build.
[ -f build/compile_commands.json ] || scripts/build.sh >/dev/null
sources=()
for f in "${files[@]}"; do
  [[ $f == src/*.cpp ]] && sources+=("$f")
done
echo "== clang-tidy (${#sources[@]} files)" >&2
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# One file a run, one run a core, the largest files first, so that no core
# is left with a long file at the end. Each run writes its findings (stdout)
# and errors (stderr: no compile command for a file, a file that does not
# compile) to its own log, so parallel runs do not interleave. The compile
# commands are g++'s: a g++-only option such as -Wno-restrict must not become
# an error for clang when the build has -Werror.
((${#sources[@]} == 0)) || mapfile -t sources < <(ls -S -- "${sources[@]}")
status=0
# shellcheck disable=SC2016 # expanded by the inner bash
printf '%s\0' "${sources[@]}" |
  xargs -0 -r -P "$(nproc)" -n 1 bash -c '
    exec clang-tidy -p build --quiet --warnings-as-errors="*" \
      --extra-arg=-Wno-unknown-warning-option "$@" \
      >"$0/$(printf %s "$1" | tr / _).log" 2>&1' "$logs" ||
  status=$?
# A clean run prints only "N warnings generated." (warnings outside the
# checks); anything else, even with exit status 0 (a file skipped for want of
# a compile command), fails the check.
shopt -s nullglob
report=$(cat /dev/null "$logs"/*.log | grep -Ev '^[0-9]+ warnings? generated\.$' || true)
if [ "$status" -ne 0 ] || [ -n "$report" ]; then
  [ -z "$report" ] || printf '%s\n' "$report"
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "check: clean" >&2

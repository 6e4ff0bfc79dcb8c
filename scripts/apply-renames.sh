#!/usr/bin/env bash
# Renames functions across src/, fuzz/ and bench/ from a list of
# "oldName NewName" lines (default scripts/rename-pending.txt; blank lines and
# lines starting with # are skipped). Each old name is replaced as a whole word
# in every C++ file that holds it, comments included. Refuses the whole list,
# before it changes anything, when a line is not two identifiers or a new name
# is already in use as a word in those files (a test suite of that name, as in
# TEST(FetchJob, ...), is no clash). Needs GNU sed and grep.
set -euo pipefail
cd "$(dirname "$0")/.."

list=${1:-scripts/rename-pending.txt}
[ -f "$list" ] || { echo "apply-renames: no list at $list" >&2; exit 1; }

mapfile -d '' -t files < <(find src fuzz bench -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

olds=()
news=()
bad=0
while read -r old new extra || [ -n "${old:-}" ]; do
  [ -z "${old:-}" ] || [[ $old == \#* ]] && continue
  if ! [[ $old =~ ^[A-Za-z_][A-Za-z0-9_]*$ && ${new:-} =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || [ -n "${extra:-}" ]; then
    echo "apply-renames: $list: not \"oldName NewName\": $old ${new:-} ${extra:-}" >&2
    bad=1
    continue
  fi
  taken=$(grep -Hnw -- "$new" "${files[@]}" | grep -Ev ":[0-9]+:(TEST|TEST_F|TEST_P)\($new," || true)
  if [ -n "$taken" ]; then
    printf 'apply-renames: %s is already used:\n%s\n' "$new" "$taken" >&2
    bad=1
    continue
  fi
  olds+=("$old")
  news+=("$new")
done <"$list"
[ "$bad" -eq 0 ] || exit 1

for k in "${!olds[@]}"; do
  mapfile -t hits < <(grep -lw -- "${olds[$k]}" "${files[@]}" || true)
  [ "${#hits[@]}" -eq 0 ] && { echo "apply-renames: ${olds[$k]} is not used" >&2; continue; }
  sed -i "s/\\b${olds[$k]}\\b/${news[$k]}/g" "${hits[@]}"
  echo "${olds[$k]} -> ${news[$k]}: ${#hits[@]} file(s)" >&2
done

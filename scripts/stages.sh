# Stages of a set-up script, sourced by demo.sh and test.sh: each stage is
# named when it starts and timed when it ends; the first failure names its
# stage, prints the summary so far and ends the script with the stage's code.
# A build's progress is one line of ninja's "[done/total]" counter, its full
# output kept in a log that is shown when it fails.

__stage_rows=()
__stage_start=$SECONDS

# "1m05s" or "7s".
__stage_time() {
  local s=$1
  if ((s >= 60)); then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

# The table of the stages run so far: stage, result, time, and the total.
stage_summary() {
  local row name result took
  printf '\n%-34s %-18s %s\n' "stage" "result" "time" >&2
  for row in "${__stage_rows[@]}"; do
    IFS='|' read -r name result took <<<"$row"
    printf '%-34s %-18s %s\n' "$name" "$result" "$took" >&2
  done
  printf '%-34s %-18s %s\n' "total" "" "$(__stage_time $((SECONDS - __stage_start)))" >&2
}

# stage NAME COMMAND [ARG...]: runs one command as a named, timed stage.
stage() {
  local name=$1 start=$SECONDS rc=0
  shift
  printf '== %s\n' "$name" >&2
  # Not in a "||" list, where errexit would stop holding inside a shell
  # function given as the command.
  set +e
  (
    set -e
    "$@"
  )
  rc=$?
  set -e
  local took
  took=$(__stage_time $((SECONDS - start)))
  if ((rc != 0)); then
    __stage_rows+=("$name|FAILED (exit $rc)|$took")
    printf '== %s: FAILED after %s (exit %d)\n' "$name" "$took" "$rc" >&2
    stage_summary
    exit "$rc"
  fi
  __stage_rows+=("$name|ok|$took")
  printf '== %s: ok (%s)\n' "$name" "$took" >&2
}

# build_quietly COMMAND [ARG...]: runs a build, showing ninja's counter on
# one line; on failure, the end of its output and where the rest is.
build_quietly() {
  local log rc=0 line shown=0
  log=$(mktemp "${TMPDIR:-/tmp}/velmar-build.XXXXXX")
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
      printf '\r   built %s' "${BASH_REMATCH[1]}" >&2
      shown=1
    fi
  done < <(
    set +e
    ("$@") 2>&1
    echo "__build_status__ $?"
  )
  ((shown)) && printf '\n' >&2
  rc=$(sed -n 's/^__build_status__ //p' "$log" | tail -n 1)
  if [[ $rc != 0 ]]; then
    grep -v '^__build_status__ ' "$log" | tail -n 40 >&2
    printf '   (whole build output: %s)\n' "$log" >&2
    return "${rc:-1}"
  fi
  rm -f "$log"
}

# Stages of a set-up script, sourced by demo.sh and test.sh: each stage is
# named when it starts and timed when it ends; the first failure names its
# stage, prints the summary so far and ends the script with the stage's code.
# A build's progress is one line of ninja's "[done/total]" counter, its full
# output kept in a log that is shown when it fails.
# A stage may also run in the background, beside the stages that follow
# (stage_background), at a lower priority so that those are served first. Its
# output goes to a log of its own, printed whole when the stage is reported:
# as soon as a later stage ends after it, or when stage_wait waits for it. A
# failure there ends the script as one in the foreground does; a failure
# anywhere stops the background stages still running.

__stage_rows=()
__stage_start=$SECONDS
# Background stages not reported yet, "name|pid|log" each; a stage's exit
# code and end time are written to "<log>.status" when it ends.
__stage_background=()

# "1m05s" or "7s".
__stage_time() {
  local s=$1
  if ((s >= 60)); then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

# The table of the stages run so far: stage, result, time, and the total.
stage_summary() {
  local row name result took
  printf '\n%-38s %-18s %s\n' "stage" "result" "time" >&2
  for row in "${__stage_rows[@]}"; do
    IFS='|' read -r name result took <<<"$row"
    printf '%-38s %-18s %s\n' "$name" "$result" "$took" >&2
  done
  printf '%-38s %-18s %s\n' "total" "" "$(__stage_time $((SECONDS - __stage_start)))" >&2
}

# Records a stage's end: its row, and the line that closes it. Returns the
# stage's code.
__stage_end() {
  local name=$1 rc=$2 took
  took=$(__stage_time "$3")
  if ((rc != 0)); then
    __stage_rows+=("$name|FAILED (exit $rc)|$took")
    printf '== %s: FAILED after %s (exit %d)\n' "$name" "$took" "$rc" >&2
  else
    __stage_rows+=("$name|ok|$took")
    printf '== %s: ok (%s)\n' "$name" "$took" >&2
  fi
  return "$rc"
}

# Ends the script after a failed stage: the background stages still running
# are stopped, and the summary printed.
__stage_fail() {
  __stage_stop_background
  stage_summary
  exit "$1"
}

# stage NAME COMMAND [ARG...]: runs one command as a named, timed stage; then
# reports the background stages that have ended meanwhile.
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
  __stage_end "$name" "$rc" $((SECONDS - start)) || __stage_fail "$rc"
  __stage_report_ended
}

# stage_background NAME COMMAND [ARG...]: starts one command as a named stage
# in the background, in a process group of its own (so that it can be stopped
# whole), at a lower priority, its standard input empty and its output in its
# own log.
stage_background() {
  local name=$1 log
  shift
  log=$(mktemp "${TMPDIR:-/tmp}/velmar-stage.XXXXXX")
  printf '== %s: started in the background\n' "$name" >&2
  ((${#__stage_background[@]})) || trap '__stage_stop_background' EXIT
  trap '__stage_stop_background; exit 130' INT
  trap '__stage_stop_background; exit 143' TERM
  set -m
  (
    set +e
    trap - EXIT INT TERM
    renice -n 10 -p "$BASHPID" >/dev/null 2>&1
    start=$SECONDS
    (
      set -e
      "$@"
    ) </dev/null >"$log" 2>&1
    echo "$? $((SECONDS - start))" >"$log.status.tmp"
    mv "$log.status.tmp" "$log.status"
  ) &
  set +m
  __stage_background+=("$name|$!|$log")
}

# stage_wait [NAME...]: waits for the named background stages (all of them
# when none is named) and reports each as it ends; a failed one ends the script.
stage_wait() {
  local entry name pid log want
  while :; do
    want=""
    for entry in "${__stage_background[@]}"; do
      IFS='|' read -r name pid log <<<"$entry"
      if (($# == 0)) || __stage_named "$name" "$@"; then
        want=$pid
        break
      fi
    done
    [ -n "$want" ] || return 0
    wait "$want" 2>/dev/null || true
    __stage_report_ended
  done
}

# Whether $1 is among the remaining arguments.
__stage_named() {
  local name=$1
  shift
  local n
  for n in "$@"; do [ "$n" = "$name" ] && return 0; done
  return 1
}

# Reports, in the order they were started, the background stages that have
# ended: each one's output, then its line and row. A failed one ends the
# script once all that have ended are reported.
__stage_report_ended() {
  local entry name pid log rc took failed=0 left=() ended=()
  for entry in "${__stage_background[@]}"; do
    IFS='|' read -r name pid log <<<"$entry"
    if [ -e "$log.status" ]; then ended+=("$entry"); else left+=("$entry"); fi
  done
  __stage_background=("${left[@]}")
  for entry in "${ended[@]}"; do
    IFS='|' read -r name pid log <<<"$entry"
    wait "$pid" 2>/dev/null || true
    read -r rc took <"$log.status"
    printf '== %s: output\n' "$name" >&2
    cat "$log" >&2
    rm -f "$log" "$log.status"
    __stage_end "$name" "$rc" "$took" || ((failed)) || failed=$rc
  done
  ((failed == 0)) || __stage_fail "$failed"
}

# Stops the background stages still running (their whole process groups) and
# gives each a row; their output so far stays in their logs.
__stage_stop_background() {
  local entry name pid log
  for entry in "${__stage_background[@]}"; do
    IFS='|' read -r name pid log <<<"$entry"
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for entry in "${__stage_background[@]}"; do
    IFS='|' read -r name pid log <<<"$entry"
    wait "$pid" 2>/dev/null || true
    __stage_rows+=("$name|stopped|")
    printf '== %s: stopped (its output so far: %s)\n' "$name" "$log" >&2
  done
  __stage_background=()
}

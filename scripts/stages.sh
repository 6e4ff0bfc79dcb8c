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
# anywhere, or an interrupt, stops the background stages still running.

__stage_rows=()
__stage_start=$SECONDS
# Background stages: their names by number; those not reported yet as
# "number|pid" each. Stage N keeps its output in $__stage_dir/N.log, writes
# "code seconds" to N.status when it ends, and creates N.ok when it succeeds.
__stage_names=()
__stage_running=()
__stage_dir=""

# "1m05s" or "7s".
__stage_time() {
  local s=$1
  if ((s >= 60)); then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

# The table of the stages run so far: stage, result, time, and the total.
stage_summary() {
  local row name result took
  printf '\n%-36s %-18s %s\n' "stage" "result" "time" >&2
  for row in "${__stage_rows[@]}"; do
    IFS='|' read -r name result took <<<"$row"
    printf '%-36s %-18s %s\n' "$name" "$result" "$took" >&2
  done
  printf '%-36s %-18s %s\n' "total" "" "$(__stage_time $((SECONDS - __stage_start)))" >&2
}

# __stage_end NAME CODE SECONDS: gives a stage that ended its row and the line
# that closes it; returns CODE.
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

# Ends the script after a failed stage: stops the background stages still
# running, prints the summary and exits with the stage's code.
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

# stage_background [--after STAGE] NAME COMMAND [ARG...]: starts one command
# as a named stage in the background, or, with --after, once the background
# stage STAGE has succeeded. It runs in a process group of its own (so that it
# can be stopped whole), at a lower priority, with no standard input, its
# output in its own log; its time counts from its start.
stage_background() {
  local after=""
  if [ "$1" = --after ]; then
    after=$(__stage_number "$2") || {
      echo "stage_background: no background stage named $2" >&2
      __stage_fail 2
    }
    shift 2
  fi
  local name=$1 n=${#__stage_names[@]}
  shift
  if [ -z "$__stage_dir" ]; then
    __stage_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmar-stages.XXXXXX")
    trap '__stage_stop_background; rm -rf "$__stage_dir"' EXIT
    trap '__stage_stop_background; exit 130' INT
    trap '__stage_stop_background; exit 143' TERM
  fi
  __stage_names+=("$name")
  if [ -n "$after" ]; then
    printf '== %s: to start in the background after %s\n' "$name" "${__stage_names[$after]}" >&2
  else
    printf '== %s: started in the background\n' "$name" >&2
  fi
  set -m
  (
    set +e
    trap - EXIT INT TERM
    renice -n 10 -p "$BASHPID" >/dev/null 2>&1
    # A failed predecessor leaves this one waiting until it is stopped.
    if [ -n "$after" ]; then
      while [ ! -e "$__stage_dir/$after.ok" ]; do sleep 1; done
    fi
    start=$SECONDS
    (
      set -e
      "$@"
    ) </dev/null >"$__stage_dir/$n.log" 2>&1
    rc=$?
    ((rc != 0)) || : >"$__stage_dir/$n.ok"
    echo "$rc $((SECONDS - start))" >"$__stage_dir/$n.status.tmp"
    mv "$__stage_dir/$n.status.tmp" "$__stage_dir/$n.status"
  ) &
  set +m
  __stage_running+=("$n|$!")
}

# The number of the background stage named $1.
__stage_number() {
  local i
  for i in "${!__stage_names[@]}"; do
    [ "${__stage_names[$i]}" != "$1" ] || { echo "$i"; return 0; }
  done
  return 1
}

# stage_wait [NAME...]: waits for the named background stages (every one when
# none is named) and reports each as it ends; a failed one ends the script.
stage_wait() {
  local entry n pid want
  while :; do
    want=""
    for entry in "${__stage_running[@]}"; do
      IFS='|' read -r n pid <<<"$entry"
      if (($# == 0)) || __stage_named "${__stage_names[$n]}" "$@"; then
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
  local name=$1 other
  shift
  for other in "$@"; do
    [ "$other" != "$name" ] || return 0
  done
  return 1
}

# Reports, in the order they were started, the background stages that have
# ended: each one's output, then its line and row. A failed one ends the
# script once all that have ended are reported.
__stage_report_ended() {
  local entry n pid rc took failed=0 left=() ended=()
  for entry in "${__stage_running[@]}"; do
    IFS='|' read -r n pid <<<"$entry"
    if [ -e "$__stage_dir/$n.status" ]; then ended+=("$entry"); else left+=("$entry"); fi
  done
  __stage_running=("${left[@]}")
  for entry in "${ended[@]}"; do
    IFS='|' read -r n pid <<<"$entry"
    wait "$pid" 2>/dev/null || true
    read -r rc took <"$__stage_dir/$n.status"
    printf '== %s: its output\n' "${__stage_names[$n]}" >&2
    cat "$__stage_dir/$n.log" >&2
    __stage_end "${__stage_names[$n]}" "$rc" "$took" || ((failed)) || failed=$rc
  done
  ((failed == 0)) || __stage_fail "$failed"
}

# Stops the background stages still running or waiting to start (their whole
# process groups), each with a row.
__stage_stop_background() {
  local entry n pid
  for entry in "${__stage_running[@]}"; do
    IFS='|' read -r n pid <<<"$entry"
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for entry in "${__stage_running[@]}"; do
    IFS='|' read -r n pid <<<"$entry"
    wait "$pid" 2>/dev/null || true
    __stage_rows+=("${__stage_names[$n]}|stopped|")
    printf '== %s: stopped\n' "${__stage_names[$n]}" >&2
  done
  __stage_running=()
}

# build_quietly COMMAND [ARG...]: runs a build, showing ninja's counter on
# one line (on a terminal; elsewhere, as in a log, only its last value); on
# failure, the end of its output and where the rest is.
build_quietly() {
  local log rc=0 line count=""
  log=$(mktemp "${TMPDIR:-/tmp}/velmar-build.XXXXXX")
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
      count=${BASH_REMATCH[1]}
      [ ! -t 2 ] || printf '\r   built %s' "$count" >&2
    fi
  done < <(
    set +e
    ("$@") 2>&1
    echo "__build_status__ $?"
  )
  if [ -n "$count" ]; then
    if [ -t 2 ]; then printf '\n' >&2; else printf '   built %s\n' "$count" >&2; fi
  fi
  rc=$(sed -n 's/^__build_status__ //p' "$log" | tail -n 1)
  if [[ $rc != 0 ]]; then
    grep -v '^__build_status__ ' "$log" | tail -n 40 >&2
    printf '   (whole build output: %s)\n' "$log" >&2
    return "${rc:-1}"
  fi
  rm -f "$log"
}

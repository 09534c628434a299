#!/usr/bin/env bash
# Runs each libFuzzer target for a while on its saved corpus, then merges
# what it found back into fuzz/corpus/NAME (only inputs that add coverage).
# FUZZ_JOBS targets run at once (one per core for a campaign); each one's
# output goes to build/fuzz/logs/NAME.log and its last lines to the screen.
# A crash stops that target's run and leaves the input in build/fuzz/crashes/.
# So does a timeout, unless the input, run again alone, finishes in time (a
# fuzzer at low priority on a busy machine can wait longer than the limit).
#
# The budget is SECONDS of wall time per target, or with FUZZ_BUDGET=cpu
# SECONDS of processor time: a campaign is counted in CPU hours, and on a
# machine shared with builds a fuzzer gets less than a core. The target then
# runs in rounds of at most FUZZ_ROUND seconds (600) until its processor time
# adds up, its findings merged after each round.
set -euo pipefail
bin_dir=$1; seconds=$2; shift 2
jobs=${FUZZ_JOBS:-1}
budget=${FUZZ_BUDGET:-wall}
round=${FUZZ_ROUND:-600}
timeout=10  # seconds one input may take
case $budget in wall|cpu) ;; *) echo "FUZZ_BUDGET must be wall or cpu, not '$budget'" >&2; exit 2 ;; esac
# Targets that write files (archives, the pin store, user-dirs.dirs) do so
# under TMPDIR: in memory, their flushes cost nothing, and the fuzzer's time
# goes to inputs rather than to waiting for the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$bin_dir")
mkdir -p "$out/crashes" "$out/logs"

# One libFuzzer run of $1 for $2 wall seconds into scratch corpus $3; adds
# the processor time it had (user + system, seconds) to the file $4 and
# returns the fuzzer's exit status.
run_round() {
  local target=$1 wall=$2 work=$3 cpu_file=$4 name=${1#fuzz_} status=0 user sys real
  local TIMEFORMAT="%U %S %R"
  { time "$bin_dir/$target" -max_total_time="$wall" -max_len=4096 -timeout="$timeout" \
    -artifact_prefix="$out/crashes/$name-" -print_final_stats=1 "$work" "$here/corpus/$name" \
    >> "$out/logs/$name.log" 2>&1; } 2> "$cpu_file.round" || status=$?
  read -r user sys real < "$cpu_file.round"
  rm -f "$cpu_file.round"
  echo "cpu: ${user} s user + ${sys} s system in ${real} s" >> "$out/logs/$name.log"
  awk -v t="$(cat "$cpu_file")" -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f\n", t + u + s }' > "$cpu_file.new"
  mv "$cpu_file.new" "$cpu_file"
  return "$status"
}

# Whether the round of $1 that just failed was a timeout of an input that,
# run again alone, finishes in time: on a machine busy with other work a
# fuzzer at low priority can wait longer than the limit for a processor.
# Such an input is kept beside the findings as "starved-…", and the
# target goes on; anything else is a finding.
starved_timeout() {
  local target=$1 name=${1#fuzz_} artifact
  tail -n 50 "$out/logs/$name.log" | grep -q 'ERROR: libFuzzer: timeout' || return 1
  artifact=$(ls -t "$out/crashes/$name-timeout-"* 2>/dev/null | head -n 1)
  [[ -n $artifact ]] || return 1
  "$bin_dir/$target" -timeout="$timeout" "$artifact" >> "$out/logs/$name.log" 2>&1 || return 1
  echo "timeout under load: $(basename "$artifact") runs alone within ${timeout} s; the target goes on" \
    >> "$out/logs/$name.log"
  mv "$artifact" "$out/crashes/starved-$(basename "$artifact")"
}

one() {
  local target=$1 name=${1#fuzz_}
  local corpus="$here/corpus/$name" log="$out/logs/$name.log" status=0 work cpu_file started
  work=$(mktemp -d); cpu_file=$(mktemp)
  echo 0 > "$cpu_file"
  mkdir -p "$corpus"
  : > "$log"
  started=$(date +%s)
  if [[ $budget == wall ]]; then
    run_round "$target" "$seconds" "$work" "$cpu_file" || status=$?
  else
    while :; do
      local left
      left=$(awk -v b="$seconds" -v t="$(cat "$cpu_file")" 'BEGIN { l = b - t; print (l > 0) ? int(l + 0.999) : 0 }')
      (( left > 0 )) || break
      run_round "$target" $(( left < round ? left : round )) "$work" "$cpu_file" || status=$?
      if (( status != 0 )); then
        starved_timeout "$target" || break
        status=0
      fi
      "$bin_dir/$target" -merge=1 "$corpus" "$work" >> "$log" 2>&1 || true
    done
  fi
  "$bin_dir/$target" -merge=1 "$corpus" "$work" >> "$log" 2>&1 || true
  echo "== $target: $(cat "$cpu_file") s of processor time in $(( $(date +%s) - started )) s, exit $status"
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|ERROR|SUMMARY' "$log" | tail -n 4 || true
  rm -rf "$work" "$cpu_file"
  return "$status"
}
export -f one run_round starved_timeout
export bin_dir seconds budget round timeout here out
printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ {}

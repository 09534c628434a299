#!/usr/bin/env bash
# Runs each libFuzzer target for a while on its saved corpus, then merges
# what it found back into fuzz/corpus/NAME (only inputs that add coverage).
# FUZZ_JOBS targets run at once (one per core for a campaign); each one's
# output goes to build/fuzz/logs/NAME.log and its last lines to the screen.
# A crash stops that target's run and leaves the input in build/fuzz/crashes/.
set -euo pipefail
bin_dir=$1; seconds=$2; shift 2
jobs=${FUZZ_JOBS:-1}
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$bin_dir")
mkdir -p "$out/crashes" "$out/logs"

one() {
  local target=$1 name=${1#fuzz_}
  local corpus="$here/corpus/$name" work log="$out/logs/${1#fuzz_}.log" status=0
  work=$(mktemp -d)
  mkdir -p "$corpus"
  # The processor time the fuzzer had, beside the wall time: a campaign is
  # counted in CPU hours, and on a loaded machine the two differ.
  local TIMEFORMAT="cpu: %U s user + %S s system in %R s"
  { time "$bin_dir/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$out/crashes/$name-" -print_final_stats=1 "$work" "$corpus" > "$log" 2>&1 || status=$?; } 2> "$log.cpu"
  cat "$log.cpu" >> "$log"
  "$bin_dir/$target" -merge=1 "$corpus" "$work" >> "$log" 2>&1 || true
  rm -rf "$work"
  echo "== $target: ${seconds}s, exit $status"
  grep -E 'DONE|stat::number_of_executed_units|stat::average_exec_per_sec|ERROR|SUMMARY|^cpu:' "$log" | tail -n 7 || true
  rm -f "$log.cpu"
  return "$status"
}
export -f one
export bin_dir seconds here out
printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ {}

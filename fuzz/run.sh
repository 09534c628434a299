#!/usr/bin/env bash
# Runs each libFuzzer target for a while on its saved corpus, then merges
# what it found back into fuzz/corpus/NAME (only inputs that add coverage).
# A crash stops the run and leaves the input in build/fuzz/crashes/.
set -euo pipefail
bin_dir=$1; seconds=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
crashes=$(dirname "$bin_dir")/crashes
mkdir -p "$crashes"
for target in "$@"; do
  name=${target#fuzz_}
  corpus="$here/corpus/$name"
  work=$(mktemp -d)
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  "$bin_dir/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$crashes/$name-" -print_final_stats=1 "$work" "$corpus" 2>&1 | tail -n 12
  "$bin_dir/$target" -merge=1 "$corpus" "$work" 2>&1 | tail -n 1
  rm -rf "$work"
done

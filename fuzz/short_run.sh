#!/usr/bin/env bash
# A short libFuzzer run of one target: its saved corpus, then a fixed number
# of new inputs mutated from it with a fixed seed (what it finds is not
# kept; `make fuzz` is for finding). Fails when the target crashes, hangs,
# leaks or breaks its property; the input is left in CRASH_DIR.
set -euo pipefail
binary=$1; corpus=$2; mutations=$3; crashes=$4
[ -x "$binary" ] || { echo "short_run: no fuzz target at $binary" >&2; exit 1; }
[ -d "$corpus" ] || { echo "short_run: no corpus at $corpus" >&2; exit 1; }
mkdir -p "$crashes"
# The targets' scratch folders go to memory when the machine has it: the
# journal's and store's durable writes would otherwise wait on the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
name=$(basename "$binary")
# libFuzzer counts the corpus's own inputs among its runs.
runs=$(( $(find "$corpus" -type f | wc -l) + mutations ))
"$binary" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$crashes/${name}-" -print_final_stats=1 "$scratch" "$corpus"

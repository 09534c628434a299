#!/usr/bin/env bash
# Builds the standard fixtures once (seeded, so every machine has the same
# bytes) and runs every benchmark of the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
FIX=${LUMVALE_BENCH_FIXTURES:-bench-fixtures}
BIN=build/release/bench
SHARED=${LUMVALE_SHARED_DIR:-../shared}
if [ ! -d "$FIX/A" ] || [ ! -d "$FIX/B" ]; then
  echo "bench: building fixtures in $FIX (about 1.5 GB)"
  python3 "$SHARED/tools/mkfixtures.py" "$FIX"
fi
if [ ! -f "$FIX/C/one-gib.bin" ]; then
  mkdir -p "$FIX/C"
  { cat "$FIX"/B/big*.bin; head -c $((24 << 20)) "$FIX/B/big00.bin"; } > "$FIX/C/one-gib.bin"
fi
echo "== scan"
"$BIN/scan_bench" "$FIX"
echo "== transfer"
# Starts its own lumvale-devserver unless LUMVALE_BENCH_SERVER and
# LUMVALE_BENCH_TOKEN name a running server.
"$BIN/transfer_bench" "$FIX"
echo "== sync"
"$BIN/sync_bench" "$FIX"
echo "== tls"
"$BIN/tls_bench" "$FIX"
echo "== diag checks"
"$BIN/diag_checks_bench" "$FIX"
echo "== plan"
"$BIN/plan_bench"
echo "== window"
"$BIN/window_bench" "$FIX"

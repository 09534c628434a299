#!/usr/bin/env bash
# Runs every benchmark of a release build once and prints its figures.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build/release}"
"$build/bench/plan_bench"

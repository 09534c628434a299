#!/usr/bin/env bash
set -euo pipefail
echo "bench: no benchmarks yet"

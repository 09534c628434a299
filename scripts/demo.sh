#!/usr/bin/env bash
# The demo needs the sync commands; until they exist it says so plainly.
set -euo pipefail
echo "demo: the sync commands are not built yet; run 'make test' to exercise what exists."

#!/usr/bin/env bash
# A short bounded fuzz run: both libFuzzer targets side by side for about a
# minute each (FUZZ_SECONDS), then the replay of every saved failing input.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

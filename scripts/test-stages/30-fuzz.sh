#!/usr/bin/env bash
# A short bounded fuzz run: the module's two libFuzzer targets, the
# tool's decode target in its two configurations (images of a megapixel,
# and of the tool's default limit) and its whole conversion, side by side
# for about a minute each (FUZZ_SECONDS),
# then the replay of every saved failing input.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

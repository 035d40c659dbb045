#!/usr/bin/env bash
# The house's habits: the formatting and clang-tidy's checks (scripts/lint.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/lint.sh

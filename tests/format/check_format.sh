#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a C or C++ source under high/, platform/, tools/, tests/ or
# bench/ is not laid out as .clang-format says; prints what clang-format
# would change. Run `clang-format -i <file>` to lay a file out.
# Usage: check_format.sh [source-dir] [clang-format]
set -eu
src=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
tool=${2:-clang-format}
cd "$src"
command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup --tests installs it)" >&2; exit 1; }
pattern='\.(c|cc|cpp|h|hpp)$'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files high platform tools tests bench | grep -E "$pattern")
else
    files=$(find high platform tools tests bench -type f | grep -E "$pattern" | sort)
fi
# shellcheck disable=SC2086
exec "$tool" --dry-run --Werror $files

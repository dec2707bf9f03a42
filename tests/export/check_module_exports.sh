#!/usr/bin/env bash
# Fails unless the export module defines exactly its one entry point.
set -euo pipefail
lib=$1
expected=TempvmgiExportModule
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
if [[ "$actual" != "$expected" ]]; then
    echo "exports of $lib differ from the one expected:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "exports of $lib: $expected, nothing else"

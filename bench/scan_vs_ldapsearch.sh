#!/usr/bin/env bash
# Builds the benchmark without sanitizers and compares Scan with ldapsearch
# on a directory of 100,000 users (or the count given as first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF -DKREL_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j2 --target krel_scan_bench
exec build/bench/krel_scan_bench "${1:-100000}"

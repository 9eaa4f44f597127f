#!/usr/bin/env bash
# Builds the connector with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite. Extra arguments go to ctest (e.g. -R Logger).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/asan
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKREL_SANITIZE=ON >/dev/null
cmake --build "$build_dir"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"

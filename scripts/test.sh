#!/usr/bin/env bash
# Builds the connector with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite. Extra arguments go to ctest (e.g. -R Logger).
set -euo pipefail
cd "$(dirname "$0")/.."

# A clean build costs far more than the run. Two settings make it cheaper:
# - Sources are compiled in groups of 32 (a unity build). The headers of
#   GoogleTest, fmt, nlohmann/json, yaml-cpp and libldap are then parsed, and
#   their templates generated, once per group instead of once per file. Two
#   files of one group that define the same internal name fail to compile,
#   so such a clash cannot slip through unnoticed.
# - Debug information is line tables only (-g1). The sanitizers' reports keep
#   their files and lines; what is left out (variables, types) is a quarter of
#   the compile time and only a debugger needs it.
build_dir=build/asan
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKREL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32 >/dev/null
cmake --build "$build_dir"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Twice as many tests as cores: most of a test's time is waiting, for a
# server to start or for a limit to pass, and a waiting test leaves its core
# to another.
ctest --test-dir "$build_dir" --output-on-failure -j"$(( $(nproc) * 2 ))" "$@"

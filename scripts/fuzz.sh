#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (build/fuzz: the whole
# project with coverage, ASan and UBSan) and runs each one for SECONDS on a
# scratch copy of its seed corpus, one after the other. Exits 1 when a harness
# finds a crash, a leak, a time-out or a broken property, and prints the
# reproducer's path; the scratch directory is then kept, else removed. Writes
# nothing into the tree but build/fuzz.
#
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]     (default 5 s each, every harness)
#
# KREL_FUZZ_CXX names the compiler (default clang++-19).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

seconds=${1:-5}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: SECONDS must be a whole number above 0, not '$seconds'" >&2; exit 2; }
shift $(($# > 0 ? 1 : 0))

# Each harness with the longest input it gets, chosen per parser: enough for
# every structure it reads (a 4096-bit private key PEM is 3.3 KB, an envelope
# needs 256 key-block bytes, a DNS reply over TCP with 40 SRV records 1.5 KB),
# small enough that a run stays fast.
declare -A max_len=(
  [args]=1024 [tool_args]=1024 [config]=8192 [schedule]=512 [public_key]=4096
  [private_key]=8192 [status]=4096 [upload_result]=4096 [package]=8192 [envelope]=1024
  [users_file]=8192 [state_round_trip]=1024
  [dns_reply]=4096 [keytab]=4096 [kdc_list]=2048 [entry]=4096
)
declare -A dict=(
  [args]=args [tool_args]=args [config]=config [schedule]=schedule [status]=json [upload_result]=json
  [state_round_trip]=json
)
# libFuzzer's limit for a single input: far above what any of these parsers
# takes on inputs of the sizes above, so only a real hang reaches it.
per_input_timeout=25

all=(args tool_args config schedule public_key private_key status upload_result package envelope users_file
     state_round_trip dns_reply keytab kdc_list entry)
if [ $# -gt 0 ]; then harnesses=("$@"); else harnesses=("${all[@]}"); fi
for name in "${harnesses[@]}"; do
  [ -n "${max_len[$name]:-}" ] || { echo "fuzz: no harness '$name' (known: ${all[*]})" >&2; exit 2; }
done

cxx=${KREL_FUZZ_CXX:-clang++-19}
command -v "$cxx" >/dev/null 2>&1 ||
  { echo "fuzz: $cxx not found; install clang-19 and libclang-rt-19-dev (scripts/install-deps.sh does)" >&2; exit 2; }

build_dir=$repo/build/fuzz
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
echo "fuzz: building $build_dir with $cxx"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DKREL_FUZZ=ON -DKREL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build_dir" --target krel_fuzzers -j"${KREL_FUZZ_BUILD_JOBS:-2}"

work=$(mktemp -d -t krel-fuzz.XXXXXX)
failed=()
finish() {
  if [ ${#failed[@]} -eq 0 ]; then rm -rf "$work"; fi
}
trap finish EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The sanitizers of clang 19 do not find the unversioned symbolizer by
# themselves; without one a report has addresses instead of lines.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-19 /usr/lib/llvm-19/bin/llvm-symbolizer llvm-symbolizer; do
    if command -v "$s" >/dev/null 2>&1; then export ASAN_SYMBOLIZER_PATH; ASAN_SYMBOLIZER_PATH=$(command -v "$s"); break; fi
  done
fi

# Private keys are made here rather than checked in.
seed_private_keys() {
  local dir=$1
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$dir/rsa-pkcs8.pem" 2>/dev/null
  openssl pkey -in "$dir/rsa-pkcs8.pem" -traditional -out "$dir/rsa-pkcs1.pem"
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/ec.pem"
}

for name in "${harnesses[@]}"; do
  dir=$work/$name
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -R "$repo/fuzz/corpus/$name/." "$dir/corpus/"
  if [ "$name" = private_key ] && command -v openssl >/dev/null 2>&1; then seed_private_keys "$dir/corpus"; fi
  args=(-max_total_time="$seconds" -max_len="${max_len[$name]}" -timeout="$per_input_timeout"
        -artifact_prefix="$dir/artifacts/" -print_final_stats=1)
  if [ -n "${dict[$name]:-}" ]; then args+=(-dict="$repo/fuzz/dict/${dict[$name]}.dict"); fi

  status=0
  "$build_dir/fuzz/${name}_fuzz" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  reproducers=$(find "$dir/artifacts" -type f ! -name 'slow-unit-*' | sort)
  if [ "$status" -eq 0 ] && [ -z "$reproducers" ]; then
    printf 'fuzz: %-14s ok     %9s runs, corpus %s\n' "$name" "${execs:-?}" "$corpus"
    continue
  fi
  failed+=("$name")
  printf 'fuzz: %-14s FAILED (exit %s) after %s runs\n' "$name" "$status" "${execs:-?}" >&2
  grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz: property broken|.*runtime error)' "$dir/log" | head -5 >&2 || true
  for r in $reproducers; do
    echo "fuzz:   reproducer $r" >&2
    echo "fuzz:   replay with: $build_dir/fuzz/${name}_fuzz $r" >&2
  done
  echo "fuzz:   log $dir/log" >&2
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} harness(es) failed: ${failed[*]}; everything is kept in $work" >&2
  exit 1
fi
echo "fuzz: all ${#harnesses[@]} harnesses ran ${seconds}s each without a finding"

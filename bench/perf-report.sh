#!/usr/bin/env bash
# Performance report: reads the same directory with ldapsearch and with the
# connector, and prints one Markdown table of wall-clock time, CPU time and
# peak memory, with the ratios against ldapsearch's read.
#
#   bash bench/perf-report.sh [USERS ...]      (default: 100000 1000000)
#
# For each size it bulk-loads a fresh slapd on 127.0.0.1 with slapadd, warms
# the server's cache with one untimed read, and then measures, each to
# /dev/null:
#   ldapsearch -E pr=100/noprompt          the reference read
#   krel-ad-connector get-users -limit 0   every user as package dumps
#   krel-ad-connector sync-once            every user, encrypted and uploaded
#                                          to a local krel-package-tool receive
#   the same with a safeguard section      also the users compared and kept
#   krel-ad-connector preview              every user read and compared
# Each command runs three times (PERF_RUNS), the commands of one size in
# turns, so that a burst of load on a shared machine hits them alike; the
# median wall time and the median CPU time are reported. Only the ratios
# within one report mean much: machines and their load differ.
#
# PERF_COMPARE=BUILD_DIR adds the get-users and sync-once of another build
# (say, of the commit before a change) to the same turns. When the release
# build has the benchmarks (-DKREL_BUILD_BENCH=ON), the allocations per user
# of the read road (krel_read_allocations_bench) follow the table, of both
# builds.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)

# shellcheck source=common.sh
source bench/common.sh
bench_prepare
if grep -q '^KREL_BUILD_BENCH:BOOL=ON' build/release/CMakeCache.txt; then
  cmake --build build/release --target krel_read_allocations_bench >/dev/null
fi

work="$(mktemp -d -t krel-perf.XXXXXX)"
cleanup() {
  local_receiver_stop "$work/receiver"
  for dir in "$work"/slapd-*; do [ -d "$dir" ] && local_slapd_stop "$dir"; done
  rm -rf "$work"
}
trap cleanup EXIT

local_receiver_start "$work/receiver" "$tool"

# The commands of one size, measured in turns by measure_all: a label and
# the command, quoted for eval.
labels=()
commands=()
command_add() {
  labels+=("$1")
  shift
  commands+=("$(printf '%q ' "$@")")
}

# Runs every command $runs times, one after the other in each round, with
# its standard output to /dev/null, and sets walls[i], cpus[i] and rss[i]
# (KiB) to the medians of command i's runs, from GNU time.
runs="${PERF_RUNS:-3}"
measure_all() {
  local run i
  for i in "${!commands[@]}"; do : > "$work/time.$i"; done
  for (( run = 0; run < runs; run++ )); do
    for i in "${!commands[@]}"; do
      eval "/usr/bin/time -a -o $work/time.$i -f '%e %U %S %M' ${commands[$i]}" >/dev/null
    done
  done
  walls=() cpus=() rss=()
  for i in "${!commands[@]}"; do
    walls[i]="$(median 1 < "$work/time.$i")"
    cpus[i]="$(awk '{ printf "%.2f\n", $2 + $3 }' "$work/time.$i" | median 1)"
    rss[i]="$(median 4 < "$work/time.$i")"
  done
}

# The median of column $1 of the lines read.
median() { awk -v c="$1" '{ print $c }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "x%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

rows=()
allocations=()
repo_build="$(dirname "$connector")"
row() {  # users, what, wall, cpu, rss
  rows+=("| $1 | $2 | $3 | $(ratio "$3" "$ref_wall") | $4 | $(ratio "$4" "$ref_cpu") | $(mib "$5") |")
}

for users in "${sizes[@]}"; do
  dir="$work/slapd-$users"
  mkdir -p "$dir"
  echo "== $users users: loading the directory" >&2
  local_slapd_users_ldif "$users" > "$dir/users.ldif"
  local_slapd_start "$dir" "$dir/users.ldif"
  rm -f "$dir/users.ldif"

  searching="$(bench_searching_section)"
  local_connector_config "$dir/connector.yml" <<< "$searching"
  # The same with the deletion safeguard: every run compares its users with
  # the last accepted snapshot and keeps its own (the repeated runs pass).
  local_connector_config "$dir/guarded.yml" <<< "$searching
safeguard:
  state_file: $dir/state/state.json
  max_drop_percent: 100"
  bench_ldapsearch_command

  echo "== $users users: measuring" >&2
  "${ldapsearch_cmd[@]}" >/dev/null  # warms the server's cache
  labels=() commands=()
  command_add "ldapsearch -E pr=100/noprompt" "${ldapsearch_cmd[@]}"
  command_add "get-users -limit 0" env LOG_LEVEL=1 "$connector" get-users -config "$dir/connector.yml" -limit 0
  command_add "sync-once (to the local receiver)" env LOG_LEVEL=1 "$connector" sync-once -config "$dir/connector.yml"
  if [ -n "${PERF_COMPARE:-}" ]; then
    command_add "get-users -limit 0, build $PERF_COMPARE" env LOG_LEVEL=1 "$PERF_COMPARE/krel-ad-connector" get-users \
      -config "$dir/connector.yml" -limit 0
    command_add "sync-once, build $PERF_COMPARE" env LOG_LEVEL=1 "$PERF_COMPARE/krel-ad-connector" sync-once \
      -config "$dir/connector.yml"
  fi
  command_add "sync-once with the safeguard (compares, keeps the state)" env LOG_LEVEL=1 "$connector" sync-once \
    -config "$dir/guarded.yml"
  command_add "preview" env LOG_LEVEL=1 "$connector" preview -config "$dir/guarded.yml"
  packages_before="$(local_receiver_count "$work/receiver")"
  measure_all
  echo "   $(( $(local_receiver_count "$work/receiver") - packages_before )) packages uploaded" >&2
  ref_wall="${walls[0]}" ref_cpu="${cpus[0]}"
  for i in "${!labels[@]}"; do row "$users" "${labels[$i]}" "${walls[$i]}" "${cpus[$i]}" "${rss[$i]}"; done
  for build in "$repo_build" ${PERF_COMPARE:+"$PERF_COMPARE"}; do
    [ -x "$build/krel_read_allocations_bench" ] || continue
    allocations+=("$users users, build $build: $(LOG_LEVEL=1 "$build/krel_read_allocations_bench" "$dir/connector.yml" "$runs" | grep "^users ")")
  done

  local_slapd_stop "$dir"
  rm -rf "$dir"
done

echo
echo "| users | command | wall s | wall vs ldapsearch | CPU s | CPU vs ldapsearch | peak MiB |"
echo "|------:|---------|-------:|-------------------:|------:|------------------:|---------:|"
printf '%s\n' "${rows[@]}"
echo
echo "medians of $runs runs each, in turns; $(nproc) cores, $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%Y-%m-%d)"
if [ ${#allocations[@]} -gt 0 ]; then
  echo
  echo "The read road (get-users -limit 0, packages dropped), every malloc counted:"
  printf -- '- %s\n' "${allocations[@]}"
fi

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
# Each command runs three times (PERF_RUNS) and the run with the median wall
# time is reported. Only the ratios within one report mean much: machines and
# their load differ.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)

# shellcheck source=common.sh
source bench/common.sh
bench_prepare

work="$(mktemp -d -t krel-perf.XXXXXX)"
cleanup() {
  local_receiver_stop "$work/receiver"
  for dir in "$work"/slapd-*; do [ -d "$dir" ] && local_slapd_stop "$dir"; done
  rm -rf "$work"
}
trap cleanup EXIT

local_receiver_start "$work/receiver" "$tool"

# Runs a command $runs times with its standard output to /dev/null and sets
# wall, cpu and rss_kib from GNU time, taken from the run with the median wall
# time: one run on a shared machine is too easily disturbed.
runs="${PERF_RUNS:-3}"
measure() {
  local stats="$work/time.txt" run
  : > "$stats.all"
  for (( run = 0; run < runs; run++ )); do
    /usr/bin/time -o "$stats" -f "%e %U %S %M" "$@" >/dev/null
    cat "$stats" >> "$stats.all"
  done
  read -r wall user sys rss_kib < <(sort -n "$stats.all" | sed -n "$(( (runs + 1) / 2 ))p")
  cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "x%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

rows=()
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
  measure "${ldapsearch_cmd[@]}"
  ref_wall="$wall" ref_cpu="$cpu"
  row "$users" "ldapsearch -E pr=100/noprompt" "$wall" "$cpu" "$rss_kib"
  measure env LOG_LEVEL=1 "$connector" get-users -config "$dir/connector.yml" -limit 0
  row "$users" "get-users -limit 0" "$wall" "$cpu" "$rss_kib"
  packages_before="$(local_receiver_count "$work/receiver")"
  measure env LOG_LEVEL=1 "$connector" sync-once -config "$dir/connector.yml"
  row "$users" "sync-once (to the local receiver)" "$wall" "$cpu" "$rss_kib"
  echo "   sync-once uploaded $(( $(local_receiver_count "$work/receiver") - packages_before )) packages in $runs runs" >&2
  measure env LOG_LEVEL=1 "$connector" sync-once -config "$dir/guarded.yml"
  row "$users" "sync-once with the safeguard (compares, keeps the state)" "$wall" "$cpu" "$rss_kib"
  measure env LOG_LEVEL=1 "$connector" preview -config "$dir/guarded.yml"
  row "$users" "preview" "$wall" "$cpu" "$rss_kib"

  local_slapd_stop "$dir"
  rm -rf "$dir"
done

echo
echo "| users | command | wall s | wall vs ldapsearch | CPU s | CPU vs ldapsearch | peak MiB |"
echo "|------:|---------|-------:|-------------------:|------:|------------------:|---------:|"
printf '%s\n' "${rows[@]}"
echo
echo "median of $runs runs each; $(nproc) cores, $(uname -r), $(date -u +%Y-%m-%d)"

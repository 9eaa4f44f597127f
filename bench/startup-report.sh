#!/usr/bin/env bash
# Start-up report: how a short read of a small directory compares with
# ldapsearch's, where the time of starting and ending the process counts as
# much as the read itself.
#
#   bash bench/startup-report.sh [ROUNDS]      (default: 21)
#
# Loads a fresh slapd on 127.0.0.1 with 200 users (STARTUP_USERS), warms the
# server's cache with one untimed read of each command, and then runs ROUNDS
# rounds, each of them one run of
#   ldapsearch -E pr=100/noprompt          the reference read
#   krel-ad-connector get-users -limit 0   every user as package dumps
# both to /dev/null, in turns so that a burst of load on the machine hits
# both alike. STARTUP_COMPARE=PATH adds a third command to every round: the
# same get-users by another build of krel-ad-connector (an older one, say). It prints the median wall and CPU time of each, their ratios,
# and the number of shared libraries each maps. One run lasts tens of
# milliseconds: only the medians of many interleaved rounds mean anything on
# a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-21}"
users="${STARTUP_USERS:-200}"

# shellcheck source=common.sh
source bench/common.sh
bench_prepare

work="$(mktemp -d -t krel-startup.XXXXXX)"
cleanup() {
  local_receiver_stop "$work/receiver"
  local_slapd_stop "$work/slapd"
  rm -rf "$work"
}
trap cleanup EXIT

# The configuration names an upload endpoint and a key even for a read.
local_receiver_start "$work/receiver" "$tool"
mkdir -p "$work/slapd"
local_slapd_users_ldif "$users" > "$work/slapd/users.ldif"
local_slapd_start "$work/slapd" "$work/slapd/users.ldif"
bench_searching_section | local_connector_config "$work/connector.yml"

bench_ldapsearch_command
# Errors only, as a script would run it; exported rather than set through
# env(1), whose own start would count against the connector.
export LOG_LEVEL=1
connector_cmd=("$connector" get-users -config "$work/connector.yml" -limit 0)
compare="${STARTUP_COMPARE:-}"
compare_cmd=("$compare" get-users -config "$work/connector.yml" -limit 0)

# Appends "wall cpu" in milliseconds of one run of a command to a file. The
# shell's own clock: GNU time rounds to 10 ms, a third of a run here.
timed() {
  local out="$1" times
  shift
  times="$( { TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null 2>/dev/null; } 2>&1 )"
  awk '{ printf "%.0f %.0f\n", $1 * 1000, ($2 + $3) * 1000 }' <<< "$times" >> "$out"
}

median() {  # file, column
  sort -n -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

# Libraries the dynamic loader maps for a program, itself excluded.
mapped_libraries() {
  LD_TRACE_LOADED_OBJECTS=1 "$1" 2>/dev/null | grep -c '=> /\|^[[:space:]]*/' || true
}

"${ldapsearch_cmd[@]}" >/dev/null
"${connector_cmd[@]}" >/dev/null 2>&1
: > "$work/ldapsearch.times"
: > "$work/connector.times"
: > "$work/compare.times"
echo "== $users users: $rounds interleaved rounds" >&2
for (( round = 0; round < rounds; round++ )); do
  timed "$work/ldapsearch.times" "${ldapsearch_cmd[@]}"
  timed "$work/connector.times" "${connector_cmd[@]}"
  [ -z "$compare" ] || timed "$work/compare.times" "${compare_cmd[@]}"
done

ref_wall="$(median "$work/ldapsearch.times" 1)" ref_cpu="$(median "$work/ldapsearch.times" 2)"
wall="$(median "$work/connector.times" 1)" cpu="$(median "$work/connector.times" 2)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "x%.2f", a / b; else print "-" }'; }

echo
echo "| command | wall ms | wall vs ldapsearch | CPU ms | CPU vs ldapsearch | libraries mapped |"
echo "|---------|--------:|-------------------:|-------:|------------------:|-----------------:|"
echo "| ldapsearch -E pr=100/noprompt | $ref_wall | x1.00 | $ref_cpu | x1.00 | $(mapped_libraries "$(command -v ldapsearch)") |"
echo "| get-users -limit 0 | $wall | $(ratio "$wall" "$ref_wall") | $cpu | $(ratio "$cpu" "$ref_cpu") | $(mapped_libraries "$connector") |"
if [ -n "$compare" ]; then
  wall="$(median "$work/compare.times" 1)" cpu="$(median "$work/compare.times" 2)"
  echo "| get-users -limit 0 of $compare | $wall | $(ratio "$wall" "$ref_wall") | $cpu | $(ratio "$cpu" "$ref_cpu") | $(mapped_libraries "$compare") |"
fi
echo
echo "$users users, median of $rounds interleaved rounds; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r), $(date -u +%Y-%m-%d)"

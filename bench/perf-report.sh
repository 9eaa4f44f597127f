#!/usr/bin/env bash
# Performance report: reads the same directory with ldapsearch and with the
# connector, and prints one Markdown table of wall-clock time, CPU time and
# peak memory, with the ratios against ldapsearch's read at the same page
# size, measured in the same turns.
#
#   bash bench/perf-report.sh [-p PAGE_SIZES] [-a AD_SIZES] [USERS ...]
#
#   USERS          sizes of the plain directory (default 100000 1000000 3000000)
#   -p 100,1000    the page sizes (ldapsearch -E pr=N, ldap.page_size: N)
#   -a 100000      sizes of the directory shaped like Active Directory's users
#                  (five mail addresses, an 8 KiB jpegPhoto, 40 group DNs);
#                  -a 0 leaves it out
#
# A short run: bash bench/perf-report.sh -p 100 -a 0 10000
#
# For each directory it bulk-loads a fresh slapd on 127.0.0.1 (the LDIF piped
# from its generator into slapadd), warms the server's cache with one untimed
# read, runs sync-once with the safeguard once untimed (so that every timed
# run compares with a snapshot) and then measures, each to /dev/null and at
# every page size:
#   ldapsearch -E pr=N/noprompt            the reference read; in the AD-shaped
#                                          directory once with every attribute
#                                          and once with the mapped ones only,
#                                          which is the reference
#   krel-ad-connector get-users -limit 0   every user as package dumps
#   krel-ad-connector sync-once            every user, encrypted and uploaded
#                                          to a local krel-package-tool receive
#   the same with a safeguard section      also the users compared and kept
#   krel-ad-connector preview              every user read and compared
# Each command runs three times (PERF_RUNS), all commands of one directory in
# turns, so that a burst of load on a shared machine hits them alike; the
# medians of the wall time, the CPU time and the peak memory are reported.
# Only the ratios within one report mean much: machines and their load differ.
#
# PERF_SLAPD_CPUS and PERF_CLIENT_CPUS (taskset lists, say 0,1 and 2-4) pin
# slapd and the measured commands to cores of their own.
#
# PERF_COMPARE=BUILD_DIR adds the get-users and sync-once of another build
# (say, of the commit before a change) to the same turns. When the release
# build has the benchmarks (-DKREL_BUILD_BENCH=ON), the allocations per user
# of the read road (krel_read_allocations_bench, PERF_ALLOCATION_ROUNDS
# rounds, 1 by default) follow the table, of both builds and every page size.
set -euo pipefail
cd "$(dirname "$0")/.."

pages=(100 1000)
ad_sizes=(100000)
while getopts "p:a:" option; do
  case "$option" in
    p) IFS=, read -r -a pages <<< "$OPTARG" ;;
    a) IFS=, read -r -a ad_sizes <<< "$OPTARG" ;;
    *) sed -n '7,14p' "$0" >&2; exit 2 ;;
  esac
done
shift $(( OPTIND - 1 ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 3000000)
[ "${ad_sizes[*]}" != 0 ] || ad_sizes=()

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

# The commands of one directory, measured in turns by measure_all: a label,
# the page size, the index of the command its ratios are taken against, and
# the command, quoted for eval.
labels=()
command_pages=()
references=()
commands=()
command_add() {  # label, page size, reference index (-1: itself), command ...
  labels+=("$1")
  command_pages+=("$2")
  if [ "$3" -lt 0 ]; then references+=("${#commands[@]}"); else references+=("$3"); fi
  shift 3
  [ -n "${PERF_CLIENT_CPUS:-}" ] && set -- taskset -c "$PERF_CLIENT_CPUS" "$@"
  commands+=("$(printf '%q ' "$@")")
}

# Runs every command $runs times, one after the other in each round, with
# its standard output to /dev/null, and sets walls[i], cpus[i] and rss[i]
# (KiB) to the medians of command i's runs, from GNU time. The packages the
# receiver stored are removed after every round: at millions of users they
# would fill the disk.
runs="${PERF_RUNS:-3}"
measure_all() {
  local run i
  for i in "${!commands[@]}"; do : > "$work/time.$i"; done
  for (( run = 0; run < runs; run++ )); do
    for i in "${!commands[@]}"; do
      eval "/usr/bin/time -a -o $work/time.$i -f '%e %U %S %M' ${commands[$i]}" >/dev/null
    done
    find "$work/receiver/packages" -type f -delete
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

# Disk a directory of $2 users of kind $1 takes at most while it is measured:
# slapd's database and the packages of one round of uploads, MiB.
disk_needed_mib() {
  case "$1" in
    plain) echo $(( $2 * 4 / 1024 + 512 )) ;;
    ad) echo $(( $2 * 40 / 1024 + 512 )) ;;
  esac
}

# Loads directory $2 of $3 users of kind $1 into a fresh slapd and writes
# the connector's configurations beside it: connector-N.yml and guarded-N.yml
# for every page size N.
directory_load() {
  local kind="$1" dir="$2" users="$3" page searching
  mkdir -p "$dir"
  echo "== $kind directory, $users users: loading" >&2
  if [ "$kind" = ad ]; then
    local_slapd_start "$dir" /dev/stdin < <(bench_ad_users_ldif "$users")
  else
    local_slapd_start "$dir" /dev/stdin < <(local_slapd_users_ldif "$users")
  fi
  echo "   database $(du -sh "$dir/db" | cut -f1)" >&2
  [ -z "${PERF_SLAPD_CPUS:-}" ] || taskset -acp "$PERF_SLAPD_CPUS" "$(cat "$dir/slapd.launcher-pid")" >/dev/null
  searching="$(bench_searching_section)"
  for page in "${pages[@]}"; do
    local_connector_config "$dir/connector-$page.yml" <<< "$searching"
    # The same with the deletion safeguard: every run compares its users with
    # the last accepted snapshot and keeps its own (the repeated runs pass).
    local_connector_config "$dir/guarded-$page.yml" <<< "$searching
safeguard:
  state_file: $dir/state/state.json
  max_drop_percent: 100"
    sed -i "/^ldap:\$/a\\  page_size: $page" "$dir/connector-$page.yml" "$dir/guarded-$page.yml"
  done
}

# The commands of directory $2 (kind $1), every page size.
directory_commands() {
  local kind="$1" dir="$2" page reference mapped
  read -r -a mapped <<< "$(bench_mapped_attributes)"
  labels=() command_pages=() references=() commands=()
  for page in "${pages[@]}"; do
    if [ "$kind" = ad ]; then
      # Against the read of the mapped attributes, which is what we ask for.
      bench_ldapsearch_command "$page"
      command_add "ldapsearch -E pr=$page/noprompt, every attribute" "$page" $(( ${#commands[@]} + 1 )) \
        "${ldapsearch_cmd[@]}"
      bench_ldapsearch_command "$page" "${mapped[@]}"
      command_add "ldapsearch -E pr=$page/noprompt, the mapped attributes" "$page" -1 "${ldapsearch_cmd[@]}"
    else
      bench_ldapsearch_command "$page"
      command_add "ldapsearch -E pr=$page/noprompt" "$page" -1 "${ldapsearch_cmd[@]}"
    fi
    reference=$(( ${#commands[@]} - 1 ))
    local config="$dir/connector-$page.yml" guarded="$dir/guarded-$page.yml"
    command_add "get-users -limit 0" "$page" "$reference" env LOG_LEVEL=1 "$connector" get-users -config "$config" \
      -limit 0
    command_add "sync-once" "$page" "$reference" env LOG_LEVEL=1 "$connector" sync-once -config "$config"
    if [ -n "${PERF_COMPARE:-}" ]; then
      command_add "get-users -limit 0, build $PERF_COMPARE" "$page" "$reference" env LOG_LEVEL=1 \
        "$PERF_COMPARE/krel-ad-connector" get-users -config "$config" -limit 0
      command_add "sync-once, build $PERF_COMPARE" "$page" "$reference" env LOG_LEVEL=1 \
        "$PERF_COMPARE/krel-ad-connector" sync-once -config "$config"
    fi
    command_add "sync-once with the safeguard" "$page" "$reference" env LOG_LEVEL=1 "$connector" sync-once \
      -config "$guarded"
    command_add "preview" "$page" "$reference" env LOG_LEVEL=1 "$connector" preview -config "$guarded"
  done
}

# Measures directory $2 of $3 users of kind $1 and appends its rows.
directory_measure() {
  local kind="$1" dir="$2" users="$3" i page build name
  name="$([ "$kind" = ad ] && echo "AD-shaped" || echo "plain")"
  echo "== $kind directory, $users users: measuring" >&2
  bench_ldapsearch_command "${pages[0]}"
  "${ldapsearch_cmd[@]}" >/dev/null  # warms the server's cache
  LOG_LEVEL=1 "$connector" sync-once -config "$dir/guarded-${pages[0]}.yml" >/dev/null  # the first snapshot
  directory_commands "$kind" "$dir"
  measure_all
  for i in "${!labels[@]}"; do
    rows+=("| $name | $users | ${command_pages[$i]} | ${labels[$i]} | ${walls[$i]} | $(ratio "${walls[$i]}" "${walls[${references[$i]}]}") \
| ${cpus[$i]} | $(ratio "${cpus[$i]}" "${cpus[${references[$i]}]}") | $(mib "${rss[$i]}") |")
    echo "   ${rows[-1]}" >&2  # what a run stopped early still shows
  done
  for page in "${pages[@]}"; do
    for build in "$repo_build" ${PERF_COMPARE:+"$PERF_COMPARE"}; do
      [ -x "$build/krel_read_allocations_bench" ] || continue
      allocations+=("$name, $users users, page $page, build $build: $(LOG_LEVEL=1 "$build/krel_read_allocations_bench" \
        "$dir/connector-$page.yml" "${PERF_ALLOCATION_ROUNDS:-1}" | grep "^users ")")
      echo "   ${allocations[-1]}" >&2
    done
  done
}

directories=()
for users in "${sizes[@]}"; do directories+=("plain $users"); done
for users in "${ad_sizes[@]}"; do directories+=("ad $users"); done
for entry in "${directories[@]}"; do
  read -r kind users <<< "$entry"
  dir="$work/slapd-$kind-$users"
  needed="$(disk_needed_mib "$kind" "$users")"
  available="$(df --output=avail -BM "$work" | tail -1 | tr -dc 0-9)"
  if [ "$available" -lt "$needed" ]; then
    echo "== $kind directory, $users users: left out, $needed MiB of disk needed and $available MiB free" >&2
    continue
  fi
  directory_load "$kind" "$dir" "$users"
  directory_measure "$kind" "$dir" "$users"
  local_slapd_stop "$dir"
  rm -rf "$dir"
done

echo
echo "| directory | users | page | command | wall s | wall vs ldapsearch | CPU s | CPU vs ldapsearch | peak MiB |"
echo "|-----------|------:|-----:|---------|-------:|-------------------:|------:|------------------:|---------:|"
printf '%s\n' "${rows[@]}"
echo
echo "medians of $runs runs each, in turns; $(nproc) cores, $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%Y-%m-%d)"
if [ ${#allocations[@]} -gt 0 ]; then
  echo
  echo "The read road (get-users -limit 0, packages dropped), every malloc counted:"
  printf -- '- %s\n' "${allocations[@]}"
fi

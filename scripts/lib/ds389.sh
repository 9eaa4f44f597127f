#!/usr/bin/env bash
# A 389 Directory Server instance for the tests (the directory of FreeIPA and
# Red Hat Directory Server), suffix dc=pelloran,dc=test, on 127.0.0.1 only.
#
#   ds389.sh start DIR     # (make the template once,) copy it, start on free ports
#   ds389.sh stop DIR      # stop the server this script started in DIR, by its PID
#   ds389.sh restart DIR   # stop it and start it again on the same ports
#   ds389.sh template DIR  # only make DIR/template (when missing or out of date)
#
# Everything lives in DIR (the build tree's ds389): the instance made with
# dscreate and loaded with its population in DIR/template, kept while
# DIR/template/stamp matches this script, the population script and the
# server's version; the running copy in DIR/run, whose manifest.json tells the
# tests what they may rely on (the ids the server gave every user among it);
# DIR/state says whether the server is running and, when it is not, why.
#
# 389-ds keeps absolute paths in its configuration, so every path of the
# instance goes through the link DIR/live, which names DIR/build while the
# template is made and DIR/run afterwards. Its tools find the instance
# through a defaults file of its own (PREFIX/share/dirsrv/inf/defaults.inf,
# with_systemd = 0 and every writable path under DIR/live). The template is
# made in a private mount and network namespace: dscreate starts the server
# on every address before it can be told otherwise, and nothing outside the
# namespace sees it. A running copy listens on 127.0.0.1 alone (both
# nsslapd-listenhost and nsslapd-securelistenhost, whose default is every
# address), on two ports free at its start, with a certificate of the
# template's own CA for ldaps and StartTLS.
# Without root (or without 389-ds) nothing starts: the state says why and the
# tests skip with that reason.
set -euo pipefail

readonly DS_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly DS_SCRIPT="$DS_LIB_DIR/$(basename "${BASH_SOURCE[0]}")"
readonly DS_POPULATION="$DS_LIB_DIR/ds389_population.py"
readonly DS_INSTANCE=krel
readonly DS_BASE_DN="dc=pelloran,dc=test"
readonly DS_DM_DN="cn=Directory Manager"
readonly DS_READY_LIMIT=60   # seconds for a started server to answer on ldaps
readonly FIXTURE_STOP_LIMIT=30  # seconds between TERM and KILL
readonly DS_FIXUP_LIMIT=300  # seconds for the entryUUID fix-up task
readonly DS_SYSTEM_DEFAULTS=/usr/share/dirsrv/inf/defaults.inf

log() { echo "ds389: $*" >&2; }

# shellcheck source=fixture-common.sh
. "$DS_LIB_DIR/fixture-common.sh"

write_state() {
  write_fixture_state "$1" "$2" "$3" "${4:-}" "$1/run/manifest.json" "$1/run/root/log/slapd-$DS_INSTANCE/access"
}

unavailable_reason() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "the 389 Directory Server instance needs root (this is uid $(id -u))"
  elif [ ! -x /usr/sbin/ns-slapd ] || ! command -v dscreate >/dev/null 2>&1 || [ ! -f "$DS_SYSTEM_DEFAULTS" ]; then
    echo "389 Directory Server is not installed (ns-slapd, dscreate); scripts/install-deps.sh installs 389-ds-base"
  elif ! command -v unshare >/dev/null 2>&1 || ! command -v ldapsearch >/dev/null 2>&1 ||
       ! command -v certutil >/dev/null 2>&1 || ! command -v python3 >/dev/null 2>&1; then
    echo "unshare, ldap-utils, certutil or python3 is missing; scripts/install-deps.sh installs them"
  fi
}

template_stamp() {
  { sha256sum "$DS_SCRIPT" "$DS_LIB_DIR/fixture-common.sh" "$DS_POPULATION" | awk '{ print $1 }'; { /usr/sbin/ns-slapd -v 2>&1 || true; } | head -n 3; } |
    sha256sum | awk '{ print $1 }'
}

new_password() {
  printf 'Kr3l-Ds!%s' "$(od -An -N16 -tu8 /dev/urandom | tr -d ' \n' | cut -c1-20)"
}

conf_dir() { echo "$1/live/root/etc/dirsrv/slapd-$DS_INSTANCE"; }
pid_file() { echo "$1/live/root/run/dirsrv/slapd-$DS_INSTANCE.pid"; }

# The system's defaults with every path the server or its tools write moved
# under DIR/live/root, the server run as root, and no systemd.
write_defaults() {
  local dir="$1" root="$1/live/root"
  mkdir -p "$root/share/dirsrv/inf"
  sed -e "s|^with_systemd = .*|with_systemd = 0|" -e "s|^enable_rust = @enable_rust@|enable_rust = 1|" \
    -e "s|^user = .*|user = root|" -e "s|^group = .*|group = root|" \
    -e "s|^tmp_dir = .*|tmp_dir = $root/tmp|" \
    -e "s|^initconfig_dir = .*|initconfig_dir = $root/etc/default|" \
    -e "s|^tmpfiles_d = .*|tmpfiles_d = $root/etc/tmpfiles.d|" \
    -e "s|^run_dir = .*|run_dir = $root/run/dirsrv|" \
    -e "s|^ldapi = .*|ldapi = $root/run/slapd-{instance_name}.socket|" \
    -e "s|^pid_file = .*|pid_file = $root/run/dirsrv/slapd-{instance_name}.pid|" \
    -e "s|^inst_dir = .*|inst_dir = $root/lib/dirsrv/slapd-{instance_name}|" \
    -e "s|/etc/dirsrv/slapd-|$root/etc/dirsrv/slapd-|g" \
    -e "s|/run/lock/dirsrv|$root/run/lock/dirsrv|" -e "s|/var/log/dirsrv|$root/log|g" \
    -e "s|/var/lib/dirsrv|$root/lib/dirsrv|g" -e "s|/dev/shm/slapd-|$root/shm/slapd-|" \
    "$DS_SYSTEM_DEFAULTS" > "$root/share/dirsrv/inf/defaults.inf"
  mkdir -p "$root/tmp" "$root/etc/default" "$root/etc/tmpfiles.d"
}

# 389-ds's own tools, pointed at the instance's defaults file.
ds_tool() {
  local dir="$1"
  shift
  PREFIX="$dir/live/root" "$@"
}

make_ca_and_certificate() {
  make_ca "$1" "pelloran.test 389-ds fixture CA"
  issue_certificate "$1" server "DNS:localhost,IP:127.0.0.1"
}

# The PID recorded in `instance` (DIR/build or DIR/run) counts only while it
# is an ns-slapd of this instance: a PID may have been reused since.
runs_this_instance() {
  tr '\0' ' ' < "/proc/$1/cmdline" | grep -q -- "slapd-$DS_INSTANCE"
}

stop_recorded() {
  stop_recorded_pid "$1/server.pid" ns-slapd runs_this_instance ns-slapd
}

# ldapsearch as the Directory Manager over plain LDAP on loopback.
dm_ldap() {
  local dir="$1" tool="$2" port="$3"
  shift 3
  "$tool" -x -H "ldap://127.0.0.1:$port" -D "$DS_DM_DN" -y "$dir/live/secrets/dm-password" -o nettimeout=10 "$@"
}

# Starts the instance DIR/live points at in the background with the ports in
# its configuration, waits until it answers `probe` (a command), and records
# its PID in DIR/live/server.pid.
launch() {
  local dir="$1" instance="$1/live" started pid waited=0
  shift
  started="$(now_ms)"
  mkdir -p "$instance/root/run/dirsrv" "$instance/root/run/lock/dirsrv/slapd-$DS_INSTANCE" "$instance/root/shm/slapd-$DS_INSTANCE"
  # In the foreground (-d 0), in a session of its own and without the
  # output or the lock (fd 9) of this script: ctest waits for the pipes of a
  # setup test to close, and the server must outlive that test.
  setsid /usr/sbin/ns-slapd -D "$(conf_dir "$dir")" -i "$(pid_file "$dir")" -d 0 \
    </dev/null >>"$instance/server.out" 2>&1 9>&- &
  pid=$!
  echo "$pid" > "$instance/server.pid"
  while ! "$@" >/dev/null 2>&1; do
    if ! alive "$pid"; then
      fail "$dir" "ns-slapd (pid $pid) ended before it answered; its log: $(tail -n 15 "$instance/root/log/slapd-$DS_INSTANCE/errors" 2>/dev/null | tr '\n' '|')"
    fi
    waited=$(( waited + 1 ))
    if [ "$waited" -ge $(( DS_READY_LIMIT * 5 )) ]; then
      stop_pid "$pid"
      fail "$dir" "ns-slapd did not answer within ${DS_READY_LIMIT} s; its log: $(tail -n 15 "$instance/root/log/slapd-$DS_INSTANCE/errors" 2>/dev/null | tr '\n' '|')"
    fi
    sleep 0.2
  done
  log "ns-slapd pid $pid answers after $(seconds_since "$started") s"
}

answers_plain() {
  ldapsearch -x -H "ldap://127.0.0.1:$1" -o nettimeout=2 -b "" -s base -LLL namingContexts
}

# Inside the template's namespace: dscreate, TLS, limits, population.
create_instance() {
  local dir="$1" build="$1/build" started
  ip link set lo up
  write_defaults "$dir"
  cat > "$build/instance.inf" <<EOF
[general]
full_machine_name = localhost
strict_host_checking = False
start = False
[slapd]
instance_name = $DS_INSTANCE
port = 389
secure_port = 636
root_password = $(cat "$build/secrets/dm-password")
self_sign_cert = False
[backend-userroot]
suffix = $DS_BASE_DN
sample_entries = no
EOF
  started="$(now_ms)"
  if ! ds_tool "$dir" dscreate from-file "$build/instance.inf" >"$build/log/dscreate.log" 2>&1; then
    fail "$dir" "dscreate from-file failed: $(tail -n 12 "$build/log/dscreate.log" | tr '\n' '|')"
  fi
  rm -f "$build/instance.inf"
  log "dscreate made the instance in $(seconds_since "$started") s"
  echo "create_seconds=$(seconds_since "$started")" > "$build/timings"

  make_ca_and_certificate "$build/tls"
  if ! { ds_tool "$dir" dsctl "$DS_INSTANCE" tls import-ca "$build/tls/ca.crt" "krel fixture CA" &&
         ds_tool "$dir" dsctl "$DS_INSTANCE" tls import-server-key-cert "$build/tls/server.crt" "$build/tls/server.key"; } \
       >"$build/log/tls.log" 2>&1; then
    fail "$dir" "the server's certificate could not be imported: $(tail -n 8 "$build/log/tls.log" | tr '\n' '|')"
  fi
  rm -f "$build/tls/server.key"

  started="$(now_ms)"
  python3 "$DS_POPULATION" ldif "$build/secrets" > "$build/population.ldif"
  if ! ds_tool "$dir" dsctl "$DS_INSTANCE" ldif2db userRoot "$build/population.ldif" >"$build/log/import.log" 2>&1; then
    fail "$dir" "the offline import failed: $(tail -n 8 "$build/log/import.log" | tr '\n' '|')"
  fi
  rm -f "$build/population.ldif"
  echo "import_seconds=$(seconds_since "$started")" >> "$build/timings"
  log "population imported in $(seconds_since "$started") s"
}

# Both listen addresses in one change, and TLS on: the server listens on
# 127.0.0.1 alone from its next start.
configure_server() {
  local dir="$1" build="$1/build"
  dm_ldap "$dir" ldapmodify 389 >"$build/log/config.log" 2>&1 <<EOF || fail "$dir" "configuring the server failed: $(tail -n 5 "$build/log/config.log" | tr '\n' '|')"
dn: cn=config
changetype: modify
replace: nsslapd-listenhost
nsslapd-listenhost: 127.0.0.1
-
replace: nsslapd-securelistenhost
nsslapd-securelistenhost: 127.0.0.1
-
replace: nsslapd-security
nsslapd-security: on
EOF
}

# An offline import assigns no entryUUID: the fix-up task gives every entry
# one. Waits until no user lacks it.
fix_up_entry_uuids() {
  local dir="$1" build="$1/build" started deadline
  started="$(now_ms)"
  deadline=$(( $(date +%s) + DS_FIXUP_LIMIT ))
  if ! ds_tool "$dir" dsconf "$DS_INSTANCE" plugin entryuuid fixup --wait "$DS_BASE_DN" >"$build/log/fixup.log" 2>&1; then
    fail "$dir" "the entryUUID fix-up task failed: $(tail -n 8 "$build/log/fixup.log" | tr '\n' '|')"
  fi
  while dm_ldap "$dir" ldapsearch 389 -b "$DS_BASE_DN" -LLL -E pr=1000/noprompt \
        "(&(objectClass=inetOrgPerson)(!(entryUUID=*)))" 1.1 | grep -q '^dn'; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "$dir" "users still lack entryUUID ${DS_FIXUP_LIMIT} s after the fix-up"
    sleep 1
  done
  echo "fixup_seconds=$(seconds_since "$started")" >> "$build/timings"
  log "entryUUID fix-up done in $(seconds_since "$started") s"
}

# The second half of the template, inside the namespace: start, configure,
# fix up, read the ids back into the manifest, stop.
cmd_build_inside() {
  local dir="$1" build="$1/build"
  create_instance "$dir"
  launch "$dir" answers_plain 389
  configure_server "$dir"
  stop_recorded "$build"
  launch "$dir" answers_plain 389
  fix_up_entry_uuids "$dir"
  if ! dm_ldap "$dir" ldapsearch 389 -b "$DS_BASE_DN" -LLL -o ldif-wrap=no -E pr=1000/noprompt \
        "(objectClass=inetOrgPerson)" mail nsAccountLock entryUUID nsUniqueId > "$build/read-back.ldif" ||
     ! python3 "$DS_POPULATION" manifest "$build/read-back.ldif" > "$build/manifest.json" 2>"$build/log/manifest.log"; then
    stop_recorded "$build"
    fail "$dir" "the loaded directory is not what was loaded: $(head -n 8 "$build/log/manifest.log" | tr '\n' '|')"
  fi
  rm -f "$build/read-back.ldif"
  stop_recorded "$build"
}

build_template() {
  local dir="$1" build="$1/build" f
  stop_recorded "$build"
  rm -rf "$build" "$dir/template"
  mkdir -p "$build/secrets" "$build/log"
  chmod 700 "$build/secrets"
  for f in dm-password krel-reader-password krel-sync-password user-password; do
    ( umask 077; new_password > "$build/secrets/$f" )
  done
  ln -sfn build "$dir/live"
  if ! unshare --mount --net --propagation private bash "$DS_SCRIPT" build-inside "$dir"; then
    [ -f "$dir/state" ] && grep -qx 'state=failed' "$dir/state" || fail "$dir" "making the template failed"
    exit 1
  fi
  # The instance, its CA and its secrets; no logs, locks or sockets.
  rm -rf "$build/root/run" "$build/root/shm" "$build/root/tmp" "$build/server.pid" "$build/server.out"
  find "$build/root/log" -type f -delete
  template_stamp > "$build/stamp"
  mv "$build" "$dir/template"
}

template_is_current() {
  local dir="$1"
  [ -f "$dir/template/stamp" ] && [ "$(cat "$dir/template/stamp")" = "$(template_stamp)" ]
}

# Two ports free on 127.0.0.1 now.
free_ports() {
  python3 - <<'PY'
import socket
sockets = []
for _ in range(2):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    sockets.append(s)
print(" ".join(str(s.getsockname()[1]) for s in sockets))
for s in sockets:
    s.close()
PY
}

set_ports() {
  local dir="$1" ldap_port="$2" ldaps_port="$3" dse
  dse="$(conf_dir "$dir")/dse.ldif"
  sed -i -e "s/^nsslapd-port: .*/nsslapd-port: $ldap_port/" -e "s/^nsslapd-secureport: .*/nsslapd-secureport: $ldaps_port/I" "$dse"
  grep -qx "nsslapd-port: $ldap_port" "$dse" && grep -qix "nsslapd-secureport: $ldaps_port" "$dse" ||
    fail "$dir" "the ports could not be set in $dse"
}

answers_ldaps() {
  LDAPTLS_CACERT="$1/run/tls/ca.crt" LDAPTLS_REQCERT=demand \
    ldapsearch -x -H "ldaps://localhost:$2" -o nettimeout=2 -b "" -s base -LLL namingContexts
}

publish_ports() {
  local live="$1" ldap_port="$2" ldaps_port="$3"
  python3 - "$live/manifest.json" "$ldap_port" "$ldaps_port" <<'PY'
import json, sys
path, ldap_port, ldaps_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, encoding="utf-8") as f:
    manifest = json.load(f)
manifest.update({"ldap_port": ldap_port, "ldaps_port": ldaps_port})
with open(path + ".new", "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=1)
    f.write("\n")
PY
  mv "$live/manifest.json.new" "$live/manifest.json"
}

# Starts DIR/run on the ports it was given and checks it answers on both.
start_run() {
  local dir="$1" ldap_port ldaps_port
  read -r ldap_port ldaps_port < "$dir/run/ports"
  launch "$dir" answers_ldaps "$dir" "$ldaps_port"
  answers_plain "$ldap_port" >/dev/null 2>&1 || fail "$dir" "the server answers on ldaps but not on port $ldap_port"
  write_state "$dir" running "" "$(cat "$dir/run/server.pid")"
}

cmd_start() {
  local dir="$1" started reason
  reason="$(unavailable_reason)"
  if [ -n "$reason" ]; then
    write_state "$dir" skipped "$reason"
    log "not started: $reason"
    return 0
  fi
  stop_recorded "$dir/run"
  write_state "$dir" starting "the start has not finished"
  template_is_current "$dir" || build_template "$dir"

  started="$(now_ms)"
  rm -rf "$dir/run"
  cp -a "$dir/template" "$dir/run"
  ln -sfn run "$dir/live"
  free_ports > "$dir/run/ports"
  set_ports "$dir" $(cat "$dir/run/ports")
  publish_ports "$dir/run" $(cat "$dir/run/ports")
  start_run "$dir"
  echo "start_seconds=$(seconds_since "$started")" >> "$dir/run/timings"
  log "started from the template in $(seconds_since "$started") s; manifest $dir/run/manifest.json"
}

cmd_restart() {
  local dir="$1"
  [ -f "$dir/run/ports" ] || fail "$dir" "no instance was started in $dir/run"
  stop_recorded "$dir/run"
  ln -sfn run "$dir/live"
  start_run "$dir"
}

cmd_stop() {
  local dir="$1"
  stop_recorded "$dir/run"
  stop_recorded "$dir/build"
  if [ -f "$dir/state" ] && grep -qx 'state=running' "$dir/state"; then
    write_state "$dir" stopped "the server was stopped by ds389.sh stop"
  fi
}

main() {
  [ "$#" -eq 2 ] || { echo "usage: $0 start|stop|restart|template DIR" >&2; exit 2; }
  local command="$1" dir
  mkdir -p "$2"
  dir="$(cd "$2" && pwd)"
  # Called by build_template, which holds the lock.
  if [ "$command" = build-inside ]; then
    cmd_build_inside "$dir"
    return
  fi
  # One command at a time per DIR (two test runs of one build tree).
  exec 9>"$dir/.lock"
  flock 9
  case "$command" in
    start) cmd_start "$dir" ;;
    stop) cmd_stop "$dir" ;;
    restart) cmd_restart "$dir" ;;
    template)
      local reason
      reason="$(unavailable_reason)"
      [ -z "$reason" ] || { log "$reason"; exit 1; }
      template_is_current "$dir" || build_template "$dir" ;;
    *) echo "usage: $0 start|stop|restart|template DIR" >&2; exit 2 ;;
  esac
}

main "$@"

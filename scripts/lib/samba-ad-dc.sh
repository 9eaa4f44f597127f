#!/usr/bin/env bash
# A real Active Directory domain controller for the tests: Samba's AD DC,
# domain PELLORAN (realm PELLORAN.TEST), on loopback only.
#
#   samba-ad-dc.sh start DIR      # (provision once,) copy the template, start, wait for ldaps
#   samba-ad-dc.sh stop DIR       # stop the DC this script started in DIR, by its PID
#   samba-ad-dc.sh provision DIR  # only make DIR/template (when missing or out of date)
#
# Everything lives in DIR (the build tree's ad-dc): the provisioned and
# populated domain in DIR/template, kept while DIR/template/stamp matches this
# script, the population script and the Samba version; the running copy in
# DIR/run, whose manifest.json tells the tests what they may rely on; DIR/state
# says whether the DC is running and, when it is not, why. For the Kerberos
# bind the domain has a service account (the computer krelsync$) whose keys
# are in DIR/run/secrets/krelsync.keytab, and every start writes the
# krb5.conf that names the DC's KDC (DIR/run/krb5.conf). Provisioning and
# loading the population take about a minute or two, a start from the
# template a few seconds.
#
# The DC's ports are Samba's fixed ones (389, 636, 88, 464, 3268, 3269), on
# 127.0.0.1 and ::1 only: one DC per machine. A start waits up to
# KREL_AD_DC_PORT_WAIT seconds (default 300) for another one to go away.
# Its DNS server, which holds the domain's own records (the controllers' SRV
# records, dc1.pelloran.test), listens on a free port chosen at every start
# and named in the manifest (dns_port); it forwards nothing.
# Without root (or without Samba) nothing starts: the state says why and the
# tests skip with that reason.
set -euo pipefail

readonly AD_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly AD_POPULATION="$AD_LIB_DIR/ad_population.py"
readonly AD_REALM=PELLORAN.TEST
readonly AD_DOMAIN=PELLORAN
readonly AD_BASE_DN="DC=pelloran,DC=test"
readonly AD_ADMIN_DN="CN=Administrator,CN=Users,$AD_BASE_DN"
readonly AD_HOST_NAME=dc1
readonly AD_DNS_DOMAIN=pelloran.test
readonly AD_DC_FQDN="$AD_HOST_NAME.$AD_DNS_DOMAIN"
readonly AD_PORTS=(389 636 88 464 3268 3269)
readonly AD_SERVICE_NAME=krelsync  # the computer account krelsync$
readonly AD_READY_LIMIT=60         # seconds for a started DC to answer on ldaps
readonly FIXTURE_STOP_LIMIT=20     # seconds between TERM and KILL
# A DC whose stop never came (the test run was killed) ends by itself.
readonly AD_MAX_RUNTIME="${KREL_AD_DC_MAX_RUNTIME:-10800}"
readonly AD_PORT_WAIT="${KREL_AD_DC_PORT_WAIT:-300}"

log() { echo "samba-ad-dc: $*" >&2; }

# shellcheck source=fixture-common.sh
. "$AD_LIB_DIR/fixture-common.sh"

write_state() {
  write_fixture_state "$1" "$2" "$3" "${4:-}" "$1/run/manifest.json" "$1/run/log/dc.out"
}

# Why this machine cannot run the DC, or nothing when it can.
unavailable_reason() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "the Samba AD DC needs root (this is uid $(id -u))"
  elif ! command -v samba >/dev/null 2>&1 || ! command -v samba-tool >/dev/null 2>&1; then
    echo "Samba's AD DC is not installed (samba, samba-tool); scripts/install-deps.sh installs it"
  elif ! command -v ldapadd >/dev/null 2>&1 || ! command -v python3 >/dev/null 2>&1; then
    echo "ldap-utils or python3 is missing; scripts/install-deps.sh installs them"
  fi
}

# What the template is made from: a change to any of it provisions anew.
template_stamp() {
  { sha256sum "${BASH_SOURCE[0]}" "$AD_LIB_DIR/fixture-common.sh" "$AD_POPULATION" | awk '{ print $1 }'; samba --version; } | sha256sum | awk '{ print $1 }'
}

# Digits after a fixed head: the head meets the domain's complexity rule, and
# digits can never spell a user's name, which the rule forbids.
new_password() {
  local digits
  digits="$(od -An -N16 -tu8 /dev/urandom | tr -d ' \n' | cut -c1-20)"
  printf 'Kr3l-Fx!%s' "$digits"
}

write_smb_conf() {
  local live="$1" dns_port="$2"
  mkdir -p "$live/etc" "$live/log" "$live/pid" "$live/cache"
  cat > "$live/etc/smb.conf" <<EOF
# Written by scripts/lib/samba-ad-dc.sh at every start.
[global]
	netbios name = DC1
	workgroup = $AD_DOMAIN
	realm = $AD_REALM
	server role = active directory domain controller
	# The directory, its KDC and its DNS server only: no SMB, RPC or NetBIOS.
	server services = ldap, cldap, kdc, dns
	interfaces = lo
	bind interfaces only = yes
	# Not port 53, which the machine's own resolver may hold, and no
	# forwarder: a name outside the domain gets no answer, and no question
	# leaves the machine.
	dns port = $dns_port
	dns forwarder =
	private dir = $live/private
	state directory = $live/state
	cache directory = $live/cache
	lock directory = $live
	binddns dir = $live/bind-dns
	pid directory = $live/pid
	ncalrpc dir = $live/pid/ncalrpc
	ntp signd socket directory = $live/pid/ntp_signd
	winbindd socket directory = $live/pid/winbindd
	log file = $live/log/samba.log
	# A copy for tests, made again from the template at every start: speed
	# over durability.
	ldb:nosync = true
	tls enabled = yes
	tls certfile = $live/tls/dc.crt
	tls keyfile = $live/tls/dc.key
	tls cafile = $live/tls/ca.crt
	# A GSSAPI bind inside TLS without a second SASL layer, as Windows DCs
	# take it; simple binds still need TLS.
	ldap server require strong auth = allow_sasl_over_tls
EOF
}

# The realm's KDC for the connector's Kerberos bind (KRB5_CONFIG): the DC's
# own name as the service host, never one canonicalised through DNS.
write_krb5_conf() {
  local live="$1"
  cat > "$live/krb5.conf" <<EOF
[libdefaults]
	default_realm = $AD_REALM
	dns_lookup_kdc = false
	dns_lookup_realm = false
	dns_canonicalize_hostname = false
	rdns = false
[realms]
	$AD_REALM = {
		kdc = 127.0.0.1:88
	}
[domain_realm]
	$AD_DC_FQDN = $AD_REALM
EOF
}

# A service account for the Kerberos bind: a computer account (no person
# user more), its password drawn here, its keys exported to a keytab; and
# the ldap/ service principal name of the DC, which provisioning leaves out.
add_kerberos_service() {
  local dir="$1" build="$2" conf="$2/etc/smb.conf"
  ( umask 077; new_password > "$build/secrets/krelsync-password" )
  if ! { samba-tool computer create "$AD_SERVICE_NAME" -s "$conf" &&
         samba-tool user setpassword "$AD_SERVICE_NAME\$" --newpassword="$(cat "$build/secrets/krelsync-password")" -s "$conf" &&
         samba-tool spn add "ldap/$AD_DC_FQDN" 'DC1$' -s "$conf" &&
         ( umask 077; samba-tool domain exportkeytab "$build/secrets/krelsync.keytab" \
             --principal="$AD_SERVICE_NAME\$@$AD_REALM" -s "$conf" ); } >"$build/log/kerberos.log" 2>&1; then
    stop_recorded_dc "$build"
    fail "$dir" "the Kerberos service account could not be made: $(tail -n 8 "$build/log/kerberos.log" | tr '\n' '|')"
  fi
}

# The DC's certificate, issued at every start. libldap checks a URL host of
# "localhost" against this machine's own name, so that name is in it too; the
# DC's own name is the one its SRV records give.
issue_dc_certificate() {
  issue_certificate "$1" dc "DNS:$AD_DC_FQDN,DNS:localhost,IP:127.0.0.1,IP:::1"
}

# Something accepts connections on ADDRESS:PORT.
listening() {
  (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}

# A DC that is stopping may have closed its sockets on one loopback address
# and not yet on the other: a new one started then fails to bind.
port_in_use() {
  listening 127.0.0.1 "$1" || listening ::1 "$1"
}

# A port free for TCP and UDP on the loopback addresses (::1 where the
# machine has it), where the DC's DNS server listens.
free_dns_port() {
  python3 - <<'PY'
import socket

def bindable(family, kind, address, port):
    try:
        with socket.socket(family, kind) as s:
            s.bind((address, port))
        return True
    except OSError:
        return False

addresses = [(socket.AF_INET, "127.0.0.1")]
if bindable(socket.AF_INET6, socket.SOCK_STREAM, "::1", 0):
    addresses.append((socket.AF_INET6, "::1"))
for _ in range(100):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    if all(bindable(family, kind, address, port)
           for family, address in addresses for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM)):
        print(port)
        break
else:
    raise SystemExit("no port is free for TCP and UDP on the loopback addresses")
PY
}

# Waits for the DC's fixed ports to be free on both loopback addresses;
# another build tree's DC may hold them.
wait_for_ports() {
  local dir="$1" deadline=$(( $(date +%s) + AD_PORT_WAIT )) port busy
  while :; do
    busy=""
    for port in "${AD_PORTS[@]}"; do port_in_use "$port" && busy="$busy $port"; done
    [ -z "$busy" ] && return 0
    if [ "$(date +%s)" -ge "$deadline" ]; then
      fail "$dir" "the DC's ports on 127.0.0.1 are still taken after ${AD_PORT_WAIT} s ($busy ): $(ss -ltnpH 2>/dev/null | grep -E ":(${busy// /|}) " | tr -s ' ' | head -3 | tr '\n' ';')"
    fi
    [ -n "${announced:-}" ] || { log "the DC's ports are taken ($busy ); waiting up to ${AD_PORT_WAIT} s for them"; announced=1; }
    sleep 2
  done
}

ldap_env() {
  local live="$1"
  export LDAPTLS_CACERT="$live/tls/ca.crt" LDAPTLS_REQCERT=demand
}

# The DC of `live` answers on ldaps, and its DNS server listens.
answers() {
  local live="$1"
  ldapsearch -x -H ldaps://127.0.0.1 -o nettimeout=2 -b "" -s base -LLL namingContexts >/dev/null 2>&1 &&
    listening 127.0.0.1 "$(cat "$live/dns-port")"
}

# Writes the smb.conf of `live` with a DNS port free now, starts the DC in
# the background and waits for it to answer; leaves its PID in
# $live/pid/dc.pid and its DNS port in $live/dns-port.
launch() {
  local dir="$1" live="$2" started pid waited=0 dns_port
  started="$(now_ms)"
  dns_port="$(free_dns_port)" || fail "$dir" "no free port for the DC's DNS server"
  echo "$dns_port" > "$live/dns-port"
  write_smb_conf "$live" "$dns_port"
  : > "$live/log/dc.out"
  # A session of its own and no inherited output: ctest waits for the pipes
  # of a setup test to close, and the DC must outlive that test.
  # Nor the lock of this script (fd 9), which would otherwise be held for as
  # long as the DC runs.
  setsid samba -F -M single --maximum-runtime="$AD_MAX_RUNTIME" -s "$live/etc/smb.conf" --debug-stdout -d 1 \
    </dev/null >"$live/log/dc.out" 2>&1 9>&- &
  pid=$!
  echo "$pid" > "$live/pid/dc.pid"
  ldap_env "$live"
  while ! answers "$live"; do
    if ! alive "$pid"; then
      fail "$dir" "the DC (pid $pid) ended before it answered on ldaps and DNS; its log: $(tail -n 15 "$live/log/dc.out" | tr '\n' '|')"
    fi
    waited=$(( waited + 1 ))
    if [ "$waited" -ge $(( AD_READY_LIMIT * 5 )) ]; then
      stop_pid "$pid"
      fail "$dir" "the DC did not answer on ldaps://127.0.0.1:636 and DNS 127.0.0.1:$dns_port within ${AD_READY_LIMIT} s; its log: $(tail -n 15 "$live/log/dc.out" | tr '\n' '|')"
    fi
    sleep 0.2
  done
  log "DC pid $pid answers on ldaps and DNS (port $dns_port) after $(seconds_since "$started") s"
}

# The PID recorded in `live`, if that process is still the samba started
# there: a PID may have been reused since. Samba rewrites its command line,
# but keeps its own PID file in the pid directory of that smb.conf, beside ours.
is_the_dc() {
  [ "$(tr -d ' \n' < "$(dirname "$2")/samba.pid" 2>/dev/null)" = "$1" ]
}

stop_recorded_dc() {
  stop_recorded_pid "$1/pid/dc.pid" samba is_the_dc "the DC"
}

# The DC's name in its DNS zone resolves to the loopback addresses it listens
# on, and to nothing else. The provisioning leaves out an IPv4 address of
# 127.0.0.1 and would take the machine's first IPv6 address, so ::1 is given
# to it and 127.0.0.1 added here, in the domain's database while no DC runs.
set_dc_address_records() {
  local build="$1" samba_python
  # Samba's Python modules belong to the interpreter samba-tool runs with,
  # which need not be the first python3 on the PATH.
  samba_python="$(head -n 1 "$(command -v samba-tool)" | sed -e 's/^#! *//' -e 's/ .*//')"
  "$samba_python" - "$build/etc/smb.conf" "$AD_DC_FQDN" <<'PY'
import sys
from samba.auth import system_session
from samba.param import LoadParm
from samba.provision.sambadns import AAAARecord, ARecord
from samba.samdb import SamDB

smb_conf, fqdn = sys.argv[1], sys.argv[2]
lp = LoadParm()
lp.load(smb_conf)
samdb = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
samdb.dns_replace(fqdn, [ARecord("127.0.0.1"), AAAARecord("::1")])
node, records = samdb.dns_lookup(fqdn)
print(node, [(r.wType, r.data) for r in records])
PY
}

# Provisions the domain into DIR/build, loads the population, checks it and
# keeps the result as DIR/template.
build_template() {
  local dir="$1" build="$1/build" started loaded
  stop_recorded_dc "$build"
  rm -rf "$build" "$dir/template"
  mkdir -p "$build/secrets" "$build/log"
  chmod 700 "$build/secrets"
  local f
  for f in admin-password reader-password user-password; do
    ( umask 077; new_password > "$build/secrets/$f" )
  done

  started="$(now_ms)"
  # -s /dev/null: nothing from the machine's own smb.conf.
  if ! samba-tool domain provision -s /dev/null --targetdir="$build" --realm="$AD_REALM" --domain="$AD_DOMAIN" \
      --server-role=dc --dns-backend=SAMBA_INTERNAL --host-name=$AD_HOST_NAME --host-ip6=::1 \
      --adminpass="$(cat "$build/secrets/admin-password")" --option="ldb:nosync = true" \
      >"$build/log/provision.log" 2>&1; then
    fail "$dir" "samba-tool domain provision failed: $(tail -n 15 "$build/log/provision.log" | tr '\n' '|')"
  fi
  log "provisioned $AD_REALM in $(seconds_since "$started") s"
  echo "provision_seconds=$(seconds_since "$started")" > "$build/timings"
  if ! set_dc_address_records "$build" >"$build/log/dns-records.log" 2>&1; then
    fail "$dir" "setting the DC's address records failed: $(tail -n 8 "$build/log/dns-records.log" | tr '\n' '|')"
  fi

  make_ca "$build/tls" "PELLORAN.TEST fixture CA"
  issue_dc_certificate "$build/tls"
  wait_for_ports "$dir"
  launch "$dir" "$build"

  started="$(now_ms)"
  python3 "$AD_POPULATION" ldif "$build/secrets" > "$build/population.ldif"
  ldap_env "$build"
  if ! ldapadd -x -H ldaps://127.0.0.1 -D "$AD_ADMIN_DN" -y "$build/secrets/admin-password" \
      -f "$build/population.ldif" >"$build/log/load.log" 2>&1; then
    stop_recorded_dc "$build"
    fail "$dir" "loading the population failed: $(tail -n 8 "$build/log/load.log" | tr '\n' '|')"
  fi
  loaded="$(seconds_since "$started")"
  log "population loaded in $loaded s"
  echo "load_seconds=$loaded" >> "$build/timings"

  local search=(ldapsearch -x -H ldaps://127.0.0.1 -D "$AD_ADMIN_DN" -y "$build/secrets/admin-password"
                -b "$AD_BASE_DN" -LLL -o ldif-wrap=no -E pr=500/noprompt)
  if ! "${search[@]}" "(&(objectCategory=person)(objectClass=user))" \
        sAMAccountName mail givenName sn title userAccountControl accountExpires > "$build/persons.ldif" ||
     ! "${search[@]}" "(|(objectClass=group)(objectClass=computer)(objectClass=contact))" 1.1 > "$build/others.ldif" ||
     ! python3 "$AD_POPULATION" manifest "$build/persons.ldif" "$build/others.ldif" > "$build/manifest.json" 2>"$build/log/manifest.log"; then
    stop_recorded_dc "$build"
    fail "$dir" "the loaded domain is not what was loaded: $(head -n 8 "$build/log/manifest.log" | tr '\n' '|')"
  fi
  add_kerberos_service "$dir" "$build"
  stop_recorded_dc "$build"

  # Only the domain, its CA and its secrets go into the template.
  rm -rf "$build/pid" "$build/cache" "$build/dns-port" "$build/msg.sock" "$build/msg.lock" "$build/tls/dc.crt" \
    "$build/tls/dc.key" "$build/private/ldapi" "$build/private/ldap_priv" "$build/population.ldif"
  template_stamp > "$build/stamp"
  mv "$build" "$dir/template"
}

template_is_current() {
  local dir="$1"
  [ -f "$dir/template/stamp" ] && [ "$(cat "$dir/template/stamp")" = "$(template_stamp)" ]
}

cmd_provision() {
  local dir="$1"
  if template_is_current "$dir"; then
    log "template in $dir/template is current"
  else
    build_template "$dir"
  fi
}

# The DC's DNS server in the manifest: its port, chosen at this start, its
# zone and the name its controller records give.
publish_dns() {
  local live="$1"
  python3 - "$live/manifest.json" "$(cat "$live/dns-port")" "$AD_DNS_DOMAIN" "$AD_DC_FQDN" <<'PY'
import json, sys
path, port, domain, fqdn = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with open(path, encoding="utf-8") as f:
    manifest = json.load(f)
manifest.update({"dns_port": port, "dns_domain": domain, "dc_fqdn": fqdn})
with open(path + ".new", "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=1)
    f.write("\n")
PY
  mv "$live/manifest.json.new" "$live/manifest.json"
}

cmd_start() {
  local dir="$1" live="$1/run" started reason pid
  reason="$(unavailable_reason)"
  if [ -n "$reason" ]; then
    write_state "$dir" skipped "$reason"
    log "not started: $reason"
    return 0
  fi
  stop_recorded_dc "$live"
  write_state "$dir" starting "the start has not finished"
  cmd_provision "$dir"

  started="$(now_ms)"
  rm -rf "$live"
  cp -a "$dir/template" "$live"
  issue_dc_certificate "$live/tls"
  write_krb5_conf "$live"
  wait_for_ports "$dir"
  launch "$dir" "$live"
  publish_dns "$live"
  pid="$(cat "$live/pid/dc.pid")"
  echo "start_seconds=$(seconds_since "$started")" >> "$live/timings"
  write_state "$dir" running "" "$pid"
  log "started from the template in $(seconds_since "$started") s; manifest $live/manifest.json"
}

cmd_stop() {
  local dir="$1"
  stop_recorded_dc "$dir/run"
  stop_recorded_dc "$dir/build"
  if [ -f "$dir/state" ] && grep -qx 'state=running' "$dir/state"; then
    write_state "$dir" stopped "the DC was stopped by samba-ad-dc.sh stop"
  fi
}

main() {
  [ "$#" -eq 2 ] || { echo "usage: $0 start|stop|provision DIR" >&2; exit 2; }
  local command="$1" dir
  mkdir -p "$2"
  dir="$(cd "$2" && pwd)"
  # One command at a time per DIR (two test runs of one build tree).
  exec 9>"$dir/.lock"
  flock 9
  case "$command" in
    start) cmd_start "$dir" ;;
    stop) cmd_stop "$dir" ;;
    provision)
      local reason
      reason="$(unavailable_reason)"
      [ -z "$reason" ] || { log "$reason"; exit 1; }
      cmd_provision "$dir" ;;
    *) echo "usage: $0 start|stop|provision DIR" >&2; exit 2 ;;
  esac
}

main "$@"

# A throw-away OpenLDAP server on 127.0.0.1 for the quickstart and the
# benchmarks. Source this file, then:
#
#   local_slapd_users_ldif COUNT > users.ldif   # base, ou=users and COUNT users
#   local_slapd_start DIR users.ldif            # bulk-load with slapadd, start slapd
#   ... use $LOCAL_SLAPD_URL, $LOCAL_SLAPD_ROOT_DN, $LOCAL_SLAPD_ROOT_PASSWORD ...
#   local_slapd_stop DIR
#
# The root password is drawn at random for every server and kept in
# DIR/root-password (mode 0600); nothing here listens beyond loopback.

LOCAL_SLAPD_SUFFIX="dc=pelloran,dc=local"
LOCAL_SLAPD_USERS_DN="ou=users,dc=pelloran,dc=local"
LOCAL_SLAPD_ROOT_DN="cn=admin,dc=pelloran,dc=local"
# An equality index on objectClass is what any production slapd has; without
# it every paged search that dereferences aliases walks the whole database
# once per page looking for alias entries.
LOCAL_SLAPD_INDEXES="${LOCAL_SLAPD_INDEXES-objectClass eq}"

_local_slapd_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Users shaped like an Active Directory export: inetOrgPerson plus the AD
# style account attributes, one valid address each. AWK_CODE, when given,
# prints more lines of user n's entry (with the awk variables it names in
# -v NAME=VALUE arguments after it).
local_slapd_users_ldif() {
  local count="$1" more="${2:-}"
  shift $(( $# > 1 ? 2 : 1 ))
  awk -v count="$count" -v suffix="$LOCAL_SLAPD_SUFFIX" -v users="$LOCAL_SLAPD_USERS_DN" "$@" 'BEGIN {
    printf "dn: %s\nobjectClass: dcObject\nobjectClass: organization\ndc: pelloran\no: Pelloran\n\n", suffix
    printf "dn: %s\nobjectClass: organizationalUnit\nou: users\n\n", users
    for (n = 1; n <= count; n++) {
      printf "dn: uid=user%d,%s\nobjectClass: inetOrgPerson\nobjectClass: krelTestADAccount\n", n, users
      printf "uid: user%d\ncn: User %d\nsn: User%d\ngivenName: Test\nmail: user%d@pelloran.local\n", n, n, n, n
      printf "displayName: User %d\ntitle: Tester\nsAMAccountName: user%d\n", n, n
      printf "userPrincipalName: user%d@pelloran.local\nuserAccountControl: 512\n", n
      '"$more"'
      printf "\n"
    }
  }'
}

_local_slapd_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

_local_slapd_config() {
  local dir="$1" password_hash="$2" schema
  for schema in core cosine inetorgperson nis; do
    echo "include /etc/ldap/schema/$schema.schema"
  done
  cat <<EOF
include $_local_slapd_dir/slapd/krel-test-ad.schema
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
sizelimit unlimited
database mdb
maxsize 17179869184
suffix "$LOCAL_SLAPD_SUFFIX"
rootdn "$LOCAL_SLAPD_ROOT_DN"
rootpw $password_hash
directory $dir/db
sizelimit unlimited
EOF
  [ -n "$LOCAL_SLAPD_INDEXES" ] && echo "index $LOCAL_SLAPD_INDEXES"
  echo "access to * by * read"
}

# local_slapd_start DIR LDIF: sets LOCAL_SLAPD_PORT, LOCAL_SLAPD_URL,
# LOCAL_SLAPD_ROOT_PASSWORD and LOCAL_SLAPD_PASSWORD_FILE.
local_slapd_start() {
  local dir="$1" ldif="$2" attempt port
  mkdir -p "$dir/db"
  LOCAL_SLAPD_PASSWORD_FILE="$dir/root-password"
  ( umask 077; head -c 18 /dev/urandom | base64 | tr '+/' 'xy' | tr -d '\n' > "$LOCAL_SLAPD_PASSWORD_FILE" )
  LOCAL_SLAPD_ROOT_PASSWORD="$(cat "$LOCAL_SLAPD_PASSWORD_FILE")"
  # Only the hash goes into the configuration file.
  local hash
  hash="$(slappasswd -s "$LOCAL_SLAPD_ROOT_PASSWORD")" || return 1
  ( umask 077; _local_slapd_config "$dir" "$hash" > "$dir/slapd.conf" )
  slapadd -q -f "$dir/slapd.conf" -l "$ldif" || { echo "slapadd failed" >&2; return 1; }

  for attempt in 1 2 3 4 5; do
    port=$(( 20000 + RANDOM % 40000 ))
    _local_slapd_port_in_use "$port" && continue
    slapd -d 0 -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$port/" >>"$dir/slapd.log" 2>&1 &
    echo $! > "$dir/slapd.launcher-pid"
    local waited=0
    while [ "$waited" -lt 100 ]; do
      if _local_slapd_port_in_use "$port"; then
        LOCAL_SLAPD_PORT="$port"
        LOCAL_SLAPD_URL="ldap://127.0.0.1:$port"
        return 0
      fi
      kill -0 "$(cat "$dir/slapd.launcher-pid")" 2>/dev/null || break
      sleep 0.1
      waited=$(( waited + 1 ))
    done
    local_slapd_stop "$dir"
  done
  echo "slapd did not start; its log:" >&2
  cat "$dir/slapd.log" >&2
  return 1
}

local_slapd_stop() {
  local dir="$1" pid
  [ -f "$dir/slapd.launcher-pid" ] || return 0
  pid="$(cat "$dir/slapd.launcher-pid")"
  rm -f "$dir/slapd.launcher-pid"
  kill -TERM "$pid" 2>/dev/null || return 0
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 100 ]; do
    sleep 0.1
    waited=$(( waited + 1 ))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

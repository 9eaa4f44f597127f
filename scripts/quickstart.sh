#!/usr/bin/env bash
# Quickstart on an embedded default: everything on this machine, nothing to
# configure. Installs the build dependencies, builds the connector and the
# package tool, starts a throw-away slapd on 127.0.0.1, fills it with test
# users through the connector's own generate-test-users (dev mode), starts a
# local receiver in place of the Krel integration API, then runs
# check-config, check-connect-ldap, get-users and sync-once against them and
# shows what the receiver decrypted. Everything it started is stopped and
# its scratch directory removed when it ends, also on failure or Ctrl-C.
#
#   bash scripts/quickstart.sh [USERS]     (default 500)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
users="${1:-500}"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

step "Installing the build dependencies"
bash scripts/install-deps.sh

step "Building (Release)"
build_dir=build/release
# shellcheck source=lib/release-build.sh
source scripts/lib/release-build.sh
release_build "$build_dir" krel-ad-connector krel-package-tool
connector="$repo/$build_dir/krel-ad-connector"
tool="$repo/$build_dir/krel-package-tool"

# shellcheck source=lib/local-slapd.sh
source "$repo/scripts/lib/local-slapd.sh"
# shellcheck source=lib/local-receiver.sh
source "$repo/scripts/lib/local-receiver.sh"
# shellcheck source=lib/local-config.sh
source "$repo/scripts/lib/local-config.sh"

work="$(mktemp -d -t krel-quickstart.XXXXXX)"
cleanup() {
  local_receiver_stop "$work/receiver"
  local_slapd_stop "$work/slapd"
  rm -rf "$work"
}
trap cleanup EXIT

step "Starting a local directory (slapd on 127.0.0.1)"
mkdir -p "$work/slapd"
local_slapd_users_ldif 0 > "$work/slapd/base.ldif"
local_slapd_start "$work/slapd" "$work/slapd/base.ldif"
echo "slapd listens on $LOCAL_SLAPD_URL (suffix $LOCAL_SLAPD_SUFFIX)"

step "Starting the local receiver (krel-package-tool receive) with a new key pair"
local_receiver_start "$work/receiver" "$tool"
echo "receiver listens on $LOCAL_RECEIVER_URL"
echo "it opens packages with $LOCAL_RECEIVER_PRIVATE_KEY; the connector seals them for $LOCAL_RECEIVER_PUBLIC_KEY"

config="$work/ad-connector.yml"
local_connector_config "$config" <<EOF
log_level: 0
domain_name: pelloran.local
ldap_attribute_mapping:
  user_id: uid
  email: mail
  name_attrs: [givenName]
  position_attrs: [title]
ldap_searching:
  - base_dn: "$LOCAL_SLAPD_USERS_DN"
    filter: "(objectClass=inetOrgPerson)"
    domain_name: pelloran.local
automation:
  schedule:
    - "30 2 * * 1-5 full"
safeguard:
  state_file: "$work/state/state.json"
  max_drop_percent: 20
  min_users: 1
EOF
echo "configuration: $config"

step "Filling the directory: DEV_MODE=true krel-ad-connector generate-test-users -limit $users"
# In dev mode the process waits for a signal once the command is done.
DEV_MODE=true LOGGING_WITHOUT_TIME=true "$connector" generate-test-users -config "$config" \
  -limit "$users" -domain pelloran.local > "$work/generate.log" 2>&1 &
generator=$!
until grep -q "application completed" "$work/generate.log"; do
  if ! kill -0 "$generator" 2>/dev/null; then break; fi
  sleep 0.1
done
kill -TERM "$generator" 2>/dev/null || true
if ! wait "$generator"; then
  cat "$work/generate.log"
  echo "generate-test-users failed" >&2
  exit 1
fi
tail -n 3 "$work/generate.log"

run() {
  step "krel-ad-connector $*"
  LOGGING_WITHOUT_TIME=true "$connector" "$@" -config "$config"
}
run check-config
run check-connect-ldap
run get-users -limit 3
run check-connect-krel
run sync-once
run preview -limit 3

step "What the deletion safeguard remembers of the accepted snapshot"
cat "$work/state/state.json"
ls -l "$work/state"

step "What the receiver stored and decrypted"
cat "$work/receiver/receiver.out"
first="$(find "$work/receiver/packages" -type f | sort | head -n 1)"
if [ -z "$first" ]; then
  echo "the receiver stored no package" >&2
  exit 1
fi
"$tool" inspect -in "$first" > "$work/inspect.txt"
head -n 30 "$work/inspect.txt"
echo "... ($(grep -c '' "$work/inspect.txt") lines in all)"

step "Done: every test server is stopped and $work is removed"

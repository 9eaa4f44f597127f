# What the benchmarks share. Source this file from the repository's root,
# then:
#
#   bench_prepare                 # the optimised build of both programs and the
#                                 # local servers' helpers; sets connector, tool
#   bench_ldapsearch_command      # after local_slapd_start: sets ldapsearch_cmd,
#                                 # the reference read of every user
#   bench_searching_section       # prints the connector's ldap_searching section
#                                 # for the same users

bench_prepare() {
  local build_dir=build/release repo
  repo="$(pwd)"
  # shellcheck source=../scripts/lib/release-build.sh
  source scripts/lib/release-build.sh
  release_build "$build_dir" krel-ad-connector krel-package-tool >/dev/null
  connector="$repo/$build_dir/krel-ad-connector"
  tool="$repo/$build_dir/krel-package-tool"
  # shellcheck source=../scripts/lib/local-slapd.sh
  source "$repo/scripts/lib/local-slapd.sh"
  # shellcheck source=../scripts/lib/local-receiver.sh
  source "$repo/scripts/lib/local-receiver.sh"
  # shellcheck source=../scripts/lib/local-config.sh
  source "$repo/scripts/lib/local-config.sh"
}

# One page of 100 entries at a time, as the connector reads.
bench_ldapsearch_command() {
  ldapsearch_cmd=(ldapsearch -LLL -x -H "$LOCAL_SLAPD_URL" -D "$LOCAL_SLAPD_ROOT_DN" -y "$LOCAL_SLAPD_PASSWORD_FILE"
    -b "$LOCAL_SLAPD_USERS_DN" -E pr=100/noprompt "(objectClass=inetOrgPerson)")
}

bench_searching_section() {
  cat <<EOF
ldap_searching:
  - base_dn: "$LOCAL_SLAPD_USERS_DN"
    filter: "(objectClass=inetOrgPerson)"
    domain_name: pelloran.local
    attribute_mapping:
      user_id: uid
      email: mail
      name_attrs: [givenName, sn]
      position_attrs: [title]
      set_user_status_blocked_if_attr_equal: {userAccountControl: "514"}
EOF
}

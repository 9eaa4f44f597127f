# What the benchmarks share. Source this file from the repository's root,
# then:
#
#   bench_prepare                 # the optimised build of both programs and the
#                                 # local servers' helpers; sets connector, tool
#   bench_ldapsearch_command [PAGE [ATTRIBUTE ...]]
#                                 # after local_slapd_start: sets ldapsearch_cmd,
#                                 # the reference read of every user, PAGE
#                                 # entries a page (100), all attributes or those
#   bench_searching_section       # prints the connector's ldap_searching section
#                                 # for the same users
#   bench_mapped_attributes       # the attributes that section's mapping reads
#   bench_ad_users_ldif COUNT     # like local_slapd_users_ldif, entries shaped
#                                 # like Active Directory's users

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

# One page of 100 entries at a time unless told otherwise, as the connector
# reads by default.
bench_ldapsearch_command() {
  local page="${1:-100}"
  [ $# -gt 0 ] && shift
  ldapsearch_cmd=(ldapsearch -LLL -x -H "$LOCAL_SLAPD_URL" -D "$LOCAL_SLAPD_ROOT_DN" -y "$LOCAL_SLAPD_PASSWORD_FILE"
    -b "$LOCAL_SLAPD_USERS_DN" -E "pr=$page/noprompt" "(objectClass=inetOrgPerson)" "$@")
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

# What the mapping above reads, which is all the connector asks the server for.
bench_mapped_attributes() {
  echo uid mail givenName sn title userAccountControl
}

# Users as an Active Directory domain holds them: the attributes of
# local_slapd_users_ldif, five mail addresses, a photo of 8 KiB (jpegPhoto)
# and 40 group DNs in a multi-valued DN attribute (seeAlso, which a person
# may have, where AD has memberOf). Every user has the same photo: slapd
# stores each copy apart all the same, and awk then only prints.
bench_ad_users_ldif() {
  local count="$1" photo
  photo="$( { printf '\xff\xd8\xff\xe0'; head -c 8186 /dev/urandom; printf '\xff\xd9'; } | base64 -w0)"
  local_slapd_users_ldif "$count" '
      printf "mail: test.user%d@pelloran.local\nmail: tuser%d@pelloran.local\n", n, n
      printf "mail: user%d@mail.pelloran.local\nmail: user%d@pelloran.example\n", n, n
      for (k = 0; k < 40; k++)
        printf "seeAlso: cn=Group %04d,ou=groups,%s\n", (n * 37 + k * 53) % 2000, suffix
      printf "jpegPhoto:: %s\n", photo' -v photo="$photo"
}

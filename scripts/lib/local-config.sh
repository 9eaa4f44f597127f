# The connector's configuration for the local servers of local-slapd.sh and
# local-receiver.sh. Source this file (after those two), then:
#
#   local_connector_config FILE <<EOF
#   ...sections of your own (ldap_searching, automation, ...)...
#   EOF
#
# writes the sections that connect to the local directory and receiver,
# followed by what standard input holds, mode 0600.

local_connector_config() {
  local file="$1"
  (
    umask 077
    cat > "$file" <<CONFIG
krel:
  public_key_file: $LOCAL_RECEIVER_PUBLIC_KEY
integration:
  uri: $LOCAL_RECEIVER_URL/upload
  connection_test_uri: $LOCAL_RECEIVER_URL/test
  token_file: $LOCAL_RECEIVER_TOKEN_FILE
ldap:
  url: 127.0.0.1
  port: $LOCAL_SLAPD_PORT
  user_dn: "$LOCAL_SLAPD_ROOT_DN"
  password_file: $LOCAL_SLAPD_PASSWORD_FILE
  base_dn: "$LOCAL_SLAPD_SUFFIX"
CONFIG
    cat >> "$file"
  )
}

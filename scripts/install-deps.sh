#!/usr/bin/env bash
# Installs every Debian package needed to build, test, fuzz, benchmark and
# package the connector. Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libldap-dev libcurl4-openssl-dev
  # DNS look-ups of the domain controllers and KDCs
  libc-ares-dev
  # the Kerberos bind: tickets from a keytab (krb5), the SASL library's
  # headers, and its GSSAPI mechanism, which libldap loads at run time
  libkrb5-dev libsasl2-dev libsasl2-modules-gssapi-mit
  libyaml-cpp-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # metrics (registry, text format, /metrics endpoint)
  prometheus-cpp-dev
  slapd ldap-utils openssl tinyproxy
  # a DNS server for the tests of domain controller discovery; the -base
  # package is the program alone, without a system service to stop
  dnsmasq-base
  ca-certificates procps time
  # scripts/check-package.sh: dpkg-shlibdeps, rpmbuild, systemd-analyze;
  # scdoc makes the manual pages, man-db and groff-base render them; lintian
  # and rpmlint judge the packages, logrotate reads the rotation file,
  # init-system-helpers runs the maintainer scripts in a directory
  dpkg-dev rpm systemd scdoc man-db groff-base lintian rpmlint logrotate init-system-helpers
  # promtool (in Debian's prometheus package) checks the shipped alert rules
  prometheus
  # scripts/fuzz.sh: clang 19 (the first that compiles std::expected with
  # this libstdc++), libFuzzer and the sanitizer runtimes, llvm-symbolizer
  clang-19 libclang-rt-19-dev llvm
  # scripts/lib/samba-ad-dc.sh: a Samba AD domain controller for the tests
  # (samba-tool is in samba-common-bin, python3 writes the population,
  # python3-samba adds the DC's loopback address to its DNS zone);
  # iproute2's ss names whoever holds the DC's ports
  samba-ad-dc samba-ad-provision samba-dsdb-modules samba-vfs-modules samba-common-bin
  winbind krb5-user ldb-tools python3 python3-samba iproute2
  # scripts/lib/ds389.sh: a 389 Directory Server instance for the tests
  # (dscreate, dsctl, dsconf; certutil and pk12util load its certificate);
  # util-linux's unshare gives the instance's creation a namespace of its own
  389-ds-base libnss3-tools util-linux
)

# The packaged Samba, winbind and KDC services are never used: the tests run
# a DC of their own on loopback; Prometheus is there for promtool alone. Stops whatever an install started and keeps
# it from starting at boot.
stop_packaged_services() {
  local svc
  for svc in samba-ad-dc samba smbd nmbd winbind krb5-kdc prometheus; do
    if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true
    elif command -v service >/dev/null 2>&1; then
      $SUDO service "$svc" stop >/dev/null 2>&1 || true
    fi
  done
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  stop_packaged_services
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
# slapd asks debconf questions on install; answer them non-interactively and keep
# the system instance from being configured (tests run their own slapd).
echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections
# krb5-config (pulled in by krb5-user) asks for a default realm and its
# servers; the tests' DC brings its own krb5.conf, so the machine's names none.
$SUDO debconf-set-selections <<'EOF'
krb5-config krb5-config/default_realm string
krb5-config krb5-config/kerberos_servers string
krb5-config krb5-config/admin_server string
krb5-config krb5-config/add_servers_realm string
krb5-config krb5-config/add_servers boolean false
krb5-config krb5-config/read_conf boolean true
EOF
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The packaged slapd and tinyproxy services are not used; the tests start their own.
for svc in slapd tinyproxy; do
  if command -v service >/dev/null 2>&1; then $SUDO service "$svc" stop >/dev/null 2>&1 || true; fi
done
stop_packaged_services

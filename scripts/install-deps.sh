#!/usr/bin/env bash
# Installs every Debian package needed to build, test, fuzz, benchmark and
# package the connector. Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libldap-dev libcurl4-openssl-dev
  libyaml-cpp-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # metrics (registry, text format, /metrics endpoint) and systemd readiness
  prometheus-cpp-dev libsystemd-dev
  slapd ldap-utils openssl tinyproxy
  # a DNS server for the tests of domain controller discovery; the -base
  # package is the program alone, without a system service to stop
  dnsmasq-base
  ca-certificates procps time
  # scripts/check-package.sh: dpkg-shlibdeps, rpmbuild, systemd-analyze;
  # scdoc makes the manual pages, man-db and groff-base render them
  dpkg-dev rpm systemd scdoc man-db groff-base
  # scripts/fuzz.sh: clang 19 (the first that compiles std::expected with
  # this libstdc++), libFuzzer and the sanitizer runtimes, llvm-symbolizer
  clang-19 libclang-rt-19-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
# slapd asks debconf questions on install; answer them non-interactively and keep
# the system instance from being configured (tests run their own slapd).
echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The packaged slapd and tinyproxy services are not used; the tests start their own.
for svc in slapd tinyproxy; do
  if command -v service >/dev/null 2>&1; then $SUDO service "$svc" stop >/dev/null 2>&1 || true; fi
done

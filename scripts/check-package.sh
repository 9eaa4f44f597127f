#!/usr/bin/env bash
# Builds the release packages (.deb, and .rpm when rpmbuild exists) and checks
# what an operator gets from them: names, control fields, files and modes, the
# conffiles, lintian's verdict, the .deb's whole life (install, remove, purge)
# in a directory of its own, the systemd unit, log rotation, the manual pages
# (every configuration key documented) and a binary that runs. Stops at the
# first failing check with a message saying what is wrong. Writes only below
# build/: the .deb is installed with `dpkg --root` into the work directory,
# whose maintainer scripts honour DPKG_ROOT, so neither this machine's
# packages nor its systemd, nor another run of this check, are touched.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build_dir=$repo/build/release
started=$SECONDS
checks=0

fail() {
  echo "check-package: FAIL: $*" >&2
  exit 1
}
ok() {
  checks=$((checks + 1))
  echo "check-package: ok: $*"
}
need() {
  command -v "$1" >/dev/null 2>&1 || fail "$1 not found; install $2 (scripts/install-deps.sh does)"
}

need cmake cmake
need cpack cmake
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need scdoc scdoc
need man man-db
need groff groff-base
need lintian lintian
need logrotate logrotate
need deb-systemd-helper init-system-helpers

mkdir -p "$repo/build"
work=$(mktemp -d "$repo/build/check-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# rpm and rpmbuild keep a database under the home directory and scriptlet
# files in /var/tmp; give them both inside the work directory.
mkdir "$work/home" "$work/tmp"
export HOME=$work/home
# The compiler's temporary files too.
export TMPDIR=$work/tmp
printf '%%_tmppath %s\n' "$work/tmp" >"$HOME/.rpmmacros"

# --- Build and package --------------------------------------------------------
echo "check-package: building $build_dir"
# shellcheck source=lib/release-build.sh
source scripts/lib/release-build.sh
release_build "$build_dir" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; fail "build"; }
built=$SECONDS

# The version as CMake took it from the project: the one the binary and the
# package file names carry.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build_dir/CMakeCache.txt"
deb=$build_dir/krel-ad-connector-$version.deb
rpm_file=$build_dir/krel-ad-connector-$version.rpm

generators=(DEB)
if command -v rpmbuild >/dev/null 2>&1; then
  generators+=(RPM)
else
  echo "check-package: rpmbuild not found, the .rpm is not built or checked"
fi
rm -f "$deb" "$rpm_file"
for g in "${generators[@]}"; do
  (cd "$build_dir" && cpack -G "$g") >"$work/cpack-$g.log" 2>&1 || { cat "$work/cpack-$g.log" >&2; fail "cpack -G $g"; }
done
packaged=$SECONDS

# --- .deb: name and control fields ------------------------------------------
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$build_dir"/*.deb 2>/dev/null || echo none)"
ok "$(basename "$deb") exists"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = krel-ad-connector ] || fail "Package is '$(field Package)', not krel-ad-connector"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)', not $(dpkg --print-architecture)"
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty: the library dependencies were not computed"
for lib in libldap libcurl libssl libc-ares; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends does not name $lib: $depends"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
ok "control fields: Package, Version $version, Architecture, Depends ($depends)"

# --- .deb: files, modes, conffile -------------------------------------------
dpkg-deb -c "$deb" >"$work/deb-files"
expect_entry() {  # mode, path: one line of dpkg-deb -c with that mode and owner root
  grep -Eq "^$1 root/root +[0-9]+ [0-9-]+ [0-9:]+ \./$2\$" "$work/deb-files" ||
    fail "the .deb lacks $2 with mode $1 owned by root: $(grep -F "$2" "$work/deb-files" || echo absent)"
}
expect_entry -rwxr-xr-x usr/bin/krel-ad-connector
expect_entry -rwxr-xr-x usr/bin/krel-package-tool
expect_entry -rw-r----- etc/krel/ad-connector.yml
expect_entry -rw-r--r-- lib/systemd/system/krel-ad-connector.service
expect_entry -rw-r--r-- etc/logrotate.d/krel-ad-connector
expect_entry -rw-r--r-- usr/share/doc/krel-ad-connector/copyright
expect_entry -rw-r--r-- usr/share/doc/krel-ad-connector/changelog.gz
expect_entry -rw-r--r-- usr/share/doc/krel-ad-connector/examples/krel-ad-connector.rules.yml
if grep -q '\./usr/lib/systemd' "$work/deb-files"; then fail "the .deb carries the RPM unit path /usr/lib/systemd"; fi
ok "the .deb holds both binaries, the 0640 configuration, the unit in /lib/systemd/system, the logrotate file," \
  "the copyright, the changelog and the alert rules"

# The alert rules as the .deb holds them are rules Prometheus loads.
dpkg-deb --fsys-tarfile "$deb" |
  tar -xO ./usr/share/doc/krel-ad-connector/examples/krel-ad-connector.rules.yml >"$work/alert-rules.yml" ||
  fail "cannot read the alert rules from $(basename "$deb")"
promtool check rules "$work/alert-rules.yml" >"$work/promtool.txt" 2>&1 ||
  { cat "$work/promtool.txt" >&2; fail "promtool check rules rejects the packaged alert rules"; }
grep -q 'SUCCESS: 3 rules found' "$work/promtool.txt" ||
  fail "promtool found other than three rules: $(cat "$work/promtool.txt")"
ok "promtool check rules accepts the three packaged alert rules"

# lintian, as Debian checks a package: it exits non-zero on an error tag (or
# when it cannot check at all); its other tags are shown, not judged.
if ! lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1; then
  cat "$work/lintian.txt" >&2
  fail "lintian reports errors on $(basename "$deb")"
fi
grep -v 'running with root privileges' "$work/lintian.txt" || true
ok "lintian reports no error on $(basename "$deb")"

# The manual pages, as man/*.scd names them: manN/NAME.N.gz.
man_pages=(man8/krel-ad-connector.8 man1/krel-package-tool.1 man5/krel-ad-connector.yml.5)
for page in "${man_pages[@]}"; do
  expect_entry -rw-r--r-- "usr/share/man/$page.gz"
done
ok "the .deb holds the manual pages ${man_pages[*]}"

# render_pages ROOT WHAT: every page below ROOT/usr/share/man renders with
# man -l without a single groff warning and under its own title.
render_pages() {
  local root=$1 what=$2 page name title
  for page in "${man_pages[@]}"; do
    name=$(basename "$page")
    [ -f "$root/usr/share/man/$page.gz" ] || fail "$what: no /usr/share/man/$page.gz to render"
    # -ww: every groff warning; man exits 0 even when groff warns, so any
    # output on standard error is the failure.
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$root/usr/share/man/$page.gz" \
      >"$work/page.txt" 2>"$work/page-warnings" || [ -s "$work/page-warnings" ]; then
      cat "$work/page-warnings" >&2
      fail "$what: man -l finds problems in $page"
    fi
    title="${name%.*}(${name##*.})"
    [[ "$(head -1 "$work/page.txt")" == "$title"* ]] ||
      fail "$what: $page renders with the title '$(head -1 "$work/page.txt")', not $title"
    grep -q '^NAME' "$work/page.txt" || fail "$what: $page renders without a NAME section"
  done
}

mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles" 2>/dev/null)" = "$(printf '/etc/krel/ad-connector.yml\n/etc/logrotate.d/krel-ad-connector')" ] ||
  fail "conffiles does not list exactly /etc/krel/ad-connector.yml and /etc/logrotate.d/krel-ad-connector"
ok "conffiles lists the configuration and the logrotate file"

# --- .deb: install, remove, purge --------------------------------------------
# The whole life of the package in a directory of its own: `dpkg --root`
# with the maintainer scripts run outside a chroot, DPKG_ROOT set, as the
# scripts and deb-systemd-helper support. The libraries the package depends
# on are not in that directory, hence --force-depends; nothing is run from it.
life=$work/life
mkdir -p "$life/var/lib/dpkg/info" "$life/var/lib/dpkg/updates" "$life/var/lib/dpkg/triggers"
touch "$life/var/lib/dpkg/status"
in_life() {  # dpkg action...: dpkg acting on the directory, its output in $work/dpkg-out
  dpkg --root="$life" --force-script-chrootless --force-depends --log="$work/dpkg.log" "$@" >"$work/dpkg-out" 2>&1 ||
    { cat "$work/dpkg-out" >&2; fail "dpkg --root $* failed"; }
}
wants=$life/etc/systemd/system/multi-user.target.wants/krel-ad-connector.service

in_life -i "$deb"
grep -q "systemctl enable --now krel-ad-connector" "$work/dpkg-out" ||
  fail "a first install does not tell how to start the service: $(cat "$work/dpkg-out")"
[ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "the install enabled the service"
[ -d "$life/var/log/krel" ] && [ "$(stat -c %a "$life/var/log/krel")" = 750 ] ||
  fail "the install did not make /var/log/krel with mode 0750"
ok "install: the service is neither enabled nor started, the operator is told what to do, /var/log/krel exists"

# What the operator and the service leave: the enablement (as systemctl
# enable writes it), a secret file, the safeguard's state, a log.
mkdir -p "$(dirname "$wants")" "$life/var/lib/krel-ad-connector"
ln -s /lib/systemd/system/krel-ad-connector.service "$wants"
echo secret >"$life/etc/krel/token"
echo '{}' >"$life/var/lib/krel-ad-connector/state.json"
echo line >"$life/var/log/krel/ad-connector.log"

in_life -r krel-ad-connector
[ ! -e "$life/usr/bin/krel-ad-connector" ] || fail "remove left the binary"
[ -L "$wants" ] || fail "a plain remove dropped the operator's enablement"
for kept in etc/krel/ad-connector.yml var/lib/krel-ad-connector/state.json var/log/krel/ad-connector.log; do
  [ -e "$life/$kept" ] || fail "a plain remove deleted /$kept"
done
in_life -i "$deb"
[ -L "$wants" ] && [ ! -e "$life/etc/systemd/system/krel-ad-connector.service" ] ||
  fail "a reinstall does not bring the unit back as the operator had it"
ok "remove keeps the configuration, the state, the logs and the enablement; a reinstall unmasks the unit"

in_life -P krel-ad-connector
for gone in etc/krel/ad-connector.yml etc/logrotate.d/krel-ad-connector var/lib/krel-ad-connector var/log/krel; do
  [ ! -e "$life/$gone" ] || fail "purge left /$gone"
done
[ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "purge left the enablement $wants"
[ -f "$life/etc/krel/token" ] || fail "purge removed the operator's secret file in /etc/krel"
ok "purge removes the configuration, the enablement, /var/lib/krel-ad-connector and /var/log/krel; secrets stay"

# The scripts go through deb-systemd-helper and deb-systemd-invoke, not
# systemctl, for what they do to the unit.
# (The post-install hint names a systemctl command for the operator.)
if grep -nE "^[^'#]*systemctl +(start|stop|restart|try-restart|enable|disable|mask|unmask)" \
  "$work/control/postinst" "$work/control/prerm" "$work/control/postrm"; then
  fail "a maintainer script calls systemctl where deb-systemd-helper or deb-systemd-invoke belongs"
fi
ok "maintainer scripts use deb-systemd-helper and deb-systemd-invoke"

# --- .deb: the unit and the binary --------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
unit=$root/lib/systemd/system/krel-ad-connector.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = "/usr/bin/krel-ad-connector sync" ] || fail "ExecStart is '$exec_start'"
# A stop signal ends the service with status 0: only Restart=always brings it
# back after a reload (SIGHUP) or a log rotation. No core file may hold the
# secrets in its memory.
for line in 'Restart=always' 'ExecReload=/bin/kill -HUP $MAINPID' 'LimitCORE=0' \
  'Documentation=man:krel-ad-connector(8) man:krel-ad-connector.yml(5)' \
  'ReadWritePaths=-/var/lib/prometheus/node-exporter' 'ReadWritePaths=/run'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks the line $line"
done
ok "the unit restarts always, reloads with SIGHUP, forbids core files, names its manual page and may write the" \
  "node exporter's directory"

rotate=$root/etc/logrotate.d/krel-ad-connector
for word in '/var/log/krel/\*.log {' weekly 'rotate 8' compress postrotate \
  'systemctl reload krel-ad-connector.service'; do
  grep -q "$word" "$rotate" || fail "the logrotate file lacks '$word'"
done
# -d: reads and checks the file, rotates nothing.
logrotate -d -s "$work/logrotate.state" "$rotate" >"$work/logrotate.log" 2>&1 ||
  { cat "$work/logrotate.log" >&2; fail "logrotate refuses the logrotate file"; }
if grep -qi '^error' "$work/logrotate.log"; then cat "$work/logrotate.log" >&2; fail "logrotate finds errors"; fi
ok "logrotate accepts /etc/logrotate.d/krel-ad-connector: weekly, 8 kept, compressed, a reload after"
[ -x "$root/usr/bin/krel-ad-connector" ] || fail "ExecStart names a binary the package does not hold"
if command -v systemd-analyze >/dev/null 2>&1; then
  # verify insists that ExecStart's binary exists on this machine; a copy of
  # the unit points at the extracted one instead.
  mkdir "$work/unit" "$work/run"
  sed "s|^ExecStart=/usr/bin/krel-ad-connector |ExecStart=$root/usr/bin/krel-ad-connector |" "$unit" \
    >"$work/unit/krel-ad-connector.service"
  # The user manager checks the same syntax, values and commands, but keeps its
  # runtime files in XDG_RUNTIME_DIR; the system manager would write below
  # /run/systemd. verify exits 0 on unknown keys and bad values and only
  # prints them, so any output is a failure.
  # It also looks up the Documentation= pages: the package's own.
  if ! XDG_RUNTIME_DIR=$work/run MANPATH=$root/usr/share/man \
    systemd-analyze --user verify "$work/unit/krel-ad-connector.service" \
    >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify finds problems in the unit"
  fi
  ok "systemd-analyze verify accepts the unit"
else
  echo "check-package: systemd-analyze not found, the unit is not verified"
fi

render_pages "$root" "the .deb"
ok "man -l renders the .deb's manual pages without warnings"
bash scripts/lib/check-man-keys.sh "$build_dir/krel-config-keys" man/krel-ad-connector.yml.5.scd ||
  fail "krel-ad-connector.yml(5) does not document every configuration key"
ok "krel-ad-connector.yml(5) documents every key of the program's key table"

binary=$root/usr/bin/krel-ad-connector
out=$(LOG_LEVEL=1 "$binary" version -config "$root/etc/krel/ad-connector.yml" 2>&1) ||
  fail "the packaged binary fails 'version' with the packaged configuration: $out"
[ "$out" = "$version" ] || fail "the packaged binary prints '$out' for 'version', not $version"
ok "the packaged binary prints $version and parses the packaged configuration"

# --- .rpm ---------------------------------------------------------------------
if [[ " ${generators[*]} " == *" RPM "* ]]; then
  need rpm rpm
  [ -f "$rpm_file" ] || fail "cpack made no $(basename "$rpm_file"): $(ls "$build_dir"/*.rpm 2>/dev/null || echo none)"
  ok "$(basename "$rpm_file") exists"
  [ "$(rpm -qp --qf '%{NAME} %{VERSION}' "$rpm_file")" = "krel-ad-connector $version" ] ||
    fail "the .rpm is '$(rpm -qp --qf '%{NAME} %{VERSION}' "$rpm_file")'"
  # rpmlint, with two errors on purpose: the configuration is 0640 (it may
  # hold secrets), and packages are signed when released, not when built.
  need rpmlint rpmlint
  rpmlint "$rpm_file" >"$work/rpmlint.txt" 2>&1 || true
  grep -E ': [EW]: ' "$work/rpmlint.txt" || true
  grep -q 'packages and 0 specfiles checked' "$work/rpmlint.txt" || { cat "$work/rpmlint.txt" >&2; fail "rpmlint did not run"; }
  rpm_errors=$(grep ': E: ' "$work/rpmlint.txt" |
    grep -v -e ': E: non-readable /etc/krel/ad-connector.yml 640$' -e ': E: no-signature$' || true)
  [ -z "$rpm_errors" ] || fail "rpmlint reports errors: $rpm_errors"
  ok "rpmlint reports no error but the 0640 of the configuration and the missing signature"
  rpm -qpR "$rpm_file" >"$work/rpm-requires"
  grep -q '^libldap' "$work/rpm-requires" || fail "the .rpm does not require libldap: automatic requirements missing"
  grep -q '^libcares' "$work/rpm-requires" || fail "the .rpm does not require c-ares (libcares): automatic requirements missing"
  # mode, flags (c: %config, n: noreplace) and path of every file
  rpm -qp --qf '[%{FILEMODES:perms} %{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm_file" >"$work/rpm-files"
  expect_rpm() {
    grep -Eq "^$1 $2 $3\$" "$work/rpm-files" ||
      fail "the .rpm lacks $3 as '$1 $2': $(grep -F "$3" "$work/rpm-files" || echo absent)"
  }
  expect_rpm -rwxr-xr-x '' /usr/bin/krel-ad-connector
  expect_rpm -rwxr-xr-x '' /usr/bin/krel-package-tool
  expect_rpm -rw-r----- cn /etc/krel/ad-connector.yml
  expect_rpm -rw-r--r-- '' /usr/lib/systemd/system/krel-ad-connector.service
  expect_rpm -rw-r--r-- cn /etc/logrotate.d/krel-ad-connector
  expect_rpm -rw-r--r-- d /usr/share/doc/krel-ad-connector/copyright
  expect_rpm -rw-r--r-- d /usr/share/doc/krel-ad-connector/examples/krel-ad-connector.rules.yml
  for page in "${man_pages[@]}"; do
    expect_rpm -rw-r--r-- d "/usr/share/man/$page.gz"  # rpm marks manual pages %doc
  done
  rpm -qpl "$rpm_file" >"$work/rpm-list"
  for path in /lib/systemd/system/krel-ad-connector.service /usr/lib/systemd /usr/lib/systemd/system /usr/bin \
    /usr/share/man /usr/share/man/man1 /usr/share/man/man5 /usr/share/man/man8 /usr/share/doc /etc/logrotate.d \
    /usr/share/lintian/overrides/krel-ad-connector; do
    if grep -qx "$path" "$work/rpm-list"; then fail "the .rpm claims $path"; fi
  done
  [ "$(rpm -qp --configfiles "$rpm_file")" = "$(printf '/etc/krel/ad-connector.yml\n/etc/logrotate.d/krel-ad-connector')" ] ||
    fail "rpm --configfiles is '$(rpm -qp --configfiles "$rpm_file")'"
  ok "the .rpm holds both binaries, the unit in /usr/lib/systemd/system, the 0640 %config(noreplace) file" \
    "and the manual pages"

  # The pages as the .rpm holds them (rpmbuild may compress them anew).
  mkdir "$work/rpm-root"
  rpm2archive -n - <"$rpm_file" | tar -x -C "$work/rpm-root" ||
    fail "rpm2archive cannot unpack $(basename "$rpm_file")"
  render_pages "$work/rpm-root" "the .rpm"
  ok "man -l renders the .rpm's manual pages without warnings"

  rpm -qp --scripts "$rpm_file" >"$work/rpm-scripts"
  for s in postinstall preuninstall postuninstall; do
    grep -q "^$s scriptlet" "$work/rpm-scripts" || fail "the .rpm has no $s scriptlet"
  done
  # The scriptlets as the package holds them. rpm passes the number of
  # instances installed afterwards: %post 1 on a first install, 2 on an
  # upgrade; %preun and %postun 1 on an upgrade, 0 on erase.
  for tag in POSTIN PREUN POSTUN; do
    rpm -qp --qf "%{$tag}" "$rpm_file" >"$work/rpm-$tag"
    chmod +x "$work/rpm-$tag"
  done
  # The scriptlets run here with a fake systemctl that records its calls, and
  # again with none at all (a container). They must never start or enable
  # the service, and must tell the operator on a first install what to do.
  mkdir "$work/bin" "$work/bin-no-systemctl"
  printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/systemctl-calls" >"$work/bin/systemctl"
  chmod +x "$work/bin/systemctl"
  for tool in cat rm; do ln -s "$(command -v $tool)" "$work/bin-no-systemctl/$tool"; done
  with_systemctl=$work/bin:/usr/bin:/bin
  without_systemctl=$work/bin-no-systemctl
  # The scripts talk to systemd only when it runs, as they find out themselves.
  if [ -d /run/systemd/system ]; then systemd_runs=1; else systemd_runs=; fi
  unit_name=krel-ad-connector.service

  # expect_calls "calls when systemd runs" "calls otherwise" script PATH args...
  # (calls separated by \n; none at all without a systemctl on PATH)
  expect_calls() {
    local want=$2 script=$3 path=$4
    [ -n "$systemd_runs" ] && want=$1
    [ "$path" = "$without_systemctl" ] && want=
    shift 4
    [ -x "$script" ] || fail "$(basename "$script") is not executable"
    rm -f "$work/systemctl-calls"
    PATH=$path /bin/sh "$script" "$@" >"$work/script-out" 2>&1 ||
      fail "$(basename "$script") $* failed: $(cat "$work/script-out")"
    local got
    got=$(cat "$work/systemctl-calls" 2>/dev/null || true)
    want=$(printf '%b' "$want")
    [ "$got" = "$want" ] || fail "$(basename "$script") $* called systemctl with '$got', expected '$want'"
  }
  expect_hint() {
    grep -q "systemctl enable --now krel-ad-connector" "$work/script-out" ||
      fail "$1 on a first install does not tell how to start the service"
  }
  for path in "$with_systemctl" "$without_systemctl"; do
    expect_calls "daemon-reload" "" "$work/rpm-POSTIN" "$path" 1
    expect_hint %post
    expect_calls "daemon-reload" "" "$work/rpm-POSTIN" "$path" 2
    expect_calls "" "" "$work/rpm-PREUN" "$path" 1
    expect_calls "daemon-reload\ntry-restart $unit_name" "" "$work/rpm-POSTUN" "$path" 1
    expect_calls "stop $unit_name\n--no-reload disable $unit_name" "--no-reload disable $unit_name" \
      "$work/rpm-PREUN" "$path" 0
    expect_calls "daemon-reload" "" "$work/rpm-POSTUN" "$path" 0
  done
  ok "rpm scriptlets: no start or enable, stop and disable on erase, a post-install hint"
fi

echo "check-package: all $checks checks passed in $((SECONDS - started))s" \
  "(build $((built - started))s, cpack $((packaged - built))s, checks $((SECONDS - packaged))s)"

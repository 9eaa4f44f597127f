# Sourced by the directory fixtures of the tests (samba-ad-dc.sh, ds389.sh):
# timing, the state file the tests read, the processes they start and stop,
# and the certificates of their own CAs. Each script defines log() and its
# FIXTURE_STOP_LIMIT (seconds between TERM and KILL) before using these.

now_ms() { date +%s%3N; }
seconds_since() { awk -v a="$1" -v b="$(now_ms)" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }

# DIR/state: key=value lines that tests/support/fixture_state.cc reads.
write_fixture_state() {
  local dir="$1" state="$2" reason="$3" pid="$4" manifest="$5" log_file="$6"
  {
    echo "state=$state"
    echo "reason=$reason"
    echo "pid=$pid"
    echo "manifest=$manifest"
    echo "log=$log_file"
  } > "$dir/state.new"
  mv "$dir/state.new" "$dir/state"
}

# Ends the script with the fixture in state "failed" and `reason` told;
# write_state is the script's own (write_fixture_state with its paths).
fail() {
  local dir="$1" reason="$2"
  write_state "$dir" failed "$reason"
  log "$reason"
  exit 1
}

# Running, not merely waiting to be reaped.
alive() {
  local state
  state="$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# The PID that PID_FILE records, when that process still runs the program
# EXE and the script's own CHECK (called with the PID and PID_FILE) agrees
# that it is the fixture's server: never a PID that was recycled meanwhile.
recorded_pid_of() {
  local pid_file="$1" exe="$2" check="$3" pid
  [ -f "$pid_file" ] || return 0
  pid="$(cat "$pid_file")"
  [ -n "$pid" ] && alive "$pid" || return 0
  [ "$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)")" = "$exe" ] || return 0
  "$check" "$pid" "$pid_file" && echo "$pid"
  return 0
}

# Stops the server that PID_FILE records (see recorded_pid_of) and removes the file.
stop_recorded_pid() {
  local pid_file="$1" exe="$2" check="$3" what="$4" pid
  pid="$(recorded_pid_of "$pid_file" "$exe" "$check")"
  if [ -n "$pid" ]; then
    stop_pid "$pid"
    log "stopped $what pid $pid"
  fi
  rm -f "$pid_file"
}

# TERM, a bounded wait, then KILL; only ever a PID the script started.
stop_pid() {
  local pid="$1" waited=0
  kill -TERM "$pid" 2>/dev/null || return 0
  while alive "$pid"; do
    if [ "$waited" -ge $(( FIXTURE_STOP_LIMIT * 10 )) ]; then
      log "pid $pid did not end within ${FIXTURE_STOP_LIMIT} s of TERM; killing it"
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.1
    waited=$(( waited + 1 ))
  done
  # Reaped by us when it is our child; otherwise wait until it is gone.
  wait "$pid" 2>/dev/null || true
  while alive "$pid"; do sleep 0.1; done
}

# A CA of the fixture's own in TLS/ca.crt and TLS/ca.key, named `subject_cn`.
make_ca() {
  local tls="$1" subject_cn="$2"
  mkdir -p "$tls"
  ( umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout "$tls/ca.key" -out "$tls/ca.crt" \
      -subj "/O=krel tests/CN=$subject_cn" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null )
  chmod 644 "$tls/ca.crt"
}

# A server certificate TLS/NAME.crt (key TLS/NAME.key) of that CA for the
# subject alternative names `names` (DNS:...,IP:...) and this machine's own
# names: libldap checks a URL host of "localhost" against them.
issue_certificate() {
  local tls="$1" name="$2" names="$3" host
  for host in "$(hostname 2>/dev/null || true)" "$(hostname -f 2>/dev/null || true)"; do
    [ -n "$host" ] && [ "$host" != localhost ] && case ",$names," in *",DNS:$host,"*) ;; *) names="$names,DNS:$host" ;; esac
  done
  ( umask 077
    openssl req -newkey rsa:2048 -nodes -keyout "$tls/$name.key" -out "$tls/$name.csr" -subj "/CN=localhost" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
      "$names" > "$tls/$name.ext"
    openssl x509 -req -sha256 -days 825 -in "$tls/$name.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
      -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" -extfile "$tls/$name.ext" -out "$tls/$name.crt" 2>/dev/null )
  chmod 644 "$tls/$name.crt"
  rm -f "$tls/$name.csr" "$tls/$name.ext"
}

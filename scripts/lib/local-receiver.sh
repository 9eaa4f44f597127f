# A local receiving endpoint for the connector's uploads: krel-package-tool
# receive on 127.0.0.1, with a fresh RSA key pair and a random token. Source
# this file, then:
#
#   local_receiver_start DIR TOOL   # sets LOCAL_RECEIVER_URL, LOCAL_RECEIVER_TOKEN_FILE,
#                                   # LOCAL_RECEIVER_PUBLIC_KEY, LOCAL_RECEIVER_PRIVATE_KEY
#   local_receiver_count DIR        # packages stored so far
#   local_receiver_stop DIR
#
# Stored packages go to DIR/packages; what the receiver prints per package
# goes to DIR/receiver.out.

local_receiver_start() {
  local dir="$1" tool="$2"
  mkdir -p "$dir/packages"
  LOCAL_RECEIVER_PRIVATE_KEY="$dir/receiver.key"
  LOCAL_RECEIVER_PUBLIC_KEY="$dir/receiver.pub"
  ( umask 077; openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$LOCAL_RECEIVER_PRIVATE_KEY" 2>/dev/null )
  openssl pkey -in "$LOCAL_RECEIVER_PRIVATE_KEY" -pubout -out "$LOCAL_RECEIVER_PUBLIC_KEY"
  LOCAL_RECEIVER_TOKEN_FILE="$dir/token"
  ( umask 077; head -c 24 /dev/urandom | base64 | tr '+/' 'xy' | tr -d '\n' > "$LOCAL_RECEIVER_TOKEN_FILE" )
  : > "$dir/receiver.out"
  "$tool" receive -key "$LOCAL_RECEIVER_PRIVATE_KEY" -out "$dir/packages" -listen 127.0.0.1:0 \
    -token-file "$LOCAL_RECEIVER_TOKEN_FILE" >"$dir/receiver.out" 2>"$dir/receiver.err" &
  echo $! > "$dir/receiver.pid"
  local waited=0 line
  while [ "$waited" -lt 100 ]; do
    line="$(grep -m1 '^listening on ' "$dir/receiver.out" || true)"
    if [ -n "$line" ]; then
      LOCAL_RECEIVER_URL="${line#listening on }"
      return 0
    fi
    kill -0 "$(cat "$dir/receiver.pid")" 2>/dev/null || break
    sleep 0.1
    waited=$(( waited + 1 ))
  done
  echo "krel-package-tool receive did not start:" >&2
  cat "$dir/receiver.err" >&2
  return 1
}

local_receiver_count() {
  find "$1/packages" -type f | wc -l
}

local_receiver_stop() {
  local dir="$1" pid
  [ -f "$dir/receiver.pid" ] || return 0
  pid="$(cat "$dir/receiver.pid")"
  rm -f "$dir/receiver.pid"
  kill -TERM "$pid" 2>/dev/null || return 0
  wait "$pid" 2>/dev/null || true
}

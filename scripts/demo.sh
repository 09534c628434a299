#!/usr/bin/env bash
# A guided tour: the reference server on loopback, two "computers" (two sync
# folders) linked to one account, files syncing both ways, a conflict kept as
# a copy, and the status command. Everything lives under demo-data/.
# DEMO_TLS=1 (make demo-tls) takes the same tour over HTTPS: a throw-away
# certificate authority made here signs the server's certificate, and the
# client trusts it through LUMVALE_CA_BUNDLE.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${BUILD_DIR:-build/release}")
SERVER_BIN="$BUILD/server/lumvale-devserver"
CLIENT="$BUILD/engine/lumvale_client"
DEFAULT_PORT=8765
DEMO="$PWD/demo-data"
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@"; }

for bin in "$SERVER_BIN" "$CLIENT"; do
  [ -x "$bin" ] || { echo "demo: $bin is missing; run 'make demo' (it builds first)" >&2; exit 1; }
done

rm -rf "$DEMO"
mkdir -p "$DEMO/server"

say "Creating a demo account on a fresh reference server (data in demo-data/server)"
"$SERVER_BIN" create-user --data "$DEMO/server" --email demo@example.test --password demo-password --name Demo >/dev/null
"$SERVER_BIN" grant --data "$DEMO/server" --email demo@example.test --path '*' --level rw >/dev/null
TOKEN_A=$("$SERVER_BIN" link-device --data "$DEMO/server" --email demo@example.test --machine-id demo-a --name laptop)
TOKEN_B=$("$SERVER_BIN" link-device --data "$DEMO/server" --email demo@example.test --machine-id demo-b --name desktop)
echo "Linked two computers, 'laptop' and 'desktop', each with its own device token."

TLS_ARGS=()
SCHEME=http
if [ "${DEMO_TLS:-0}" = 1 ]; then
  say "Making a throw-away certificate authority and a server certificate for 127.0.0.1 (demo-data/tls)"
  TLS="$DEMO/tls"
  mkdir -p "$TLS"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Lumenvale demo authority" \
    -keyout "$TLS/ca.key" -out "$TLS/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$TLS/server.key" -out "$TLS/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$TLS/server.ext"
  openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" -CAcreateserial -days 2 \
    -extfile "$TLS/server.ext" -out "$TLS/server.pem" 2>/dev/null
  TLS_ARGS=(--tls-cert "$TLS/server.pem" --tls-key "$TLS/server.key")
  SCHEME=https
  echo "Authority: $TLS/ca.pem (a company would install theirs with update-ca-certificates)"
fi

# Starts the server on the port given (0: a free one); true once it listens,
# false when it exited first (the port was in use) or did not listen in 10 s.
start_server() {
  : >"$DEMO/server.out"
  "$SERVER_BIN" serve --data "$DEMO/server" --host 127.0.0.1 --port "$1" ${TLS_ARGS[@]+"${TLS_ARGS[@]}"} \
    >"$DEMO/server.out" 2>"$DEMO/server.log" &
  SERVER_PID=$!
  for _ in $(seq 1 500); do
    grep -q '^listening on ' "$DEMO/server.out" 2>/dev/null && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || { wait "$SERVER_PID" || true; return 1; }
    sleep 0.02
  done
  kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null || true
  return 1
}

say "Starting the server on 127.0.0.1, port $DEFAULT_PORT (a free one if that is taken)"
SERVER_PID=
trap '[ -z "$SERVER_PID" ] || { kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null || true; }' EXIT
if ! start_server "$DEFAULT_PORT"; then
  sed 's/^/  /' "$DEMO/server.log"
  echo "Taking a free port instead."
  start_server 0 || { echo "demo: the server did not start; see $DEMO/server.log" >&2; exit 1; }
fi
ADDR=$(sed -n 's/^listening on //p' "$DEMO/server.out")
URL="$SCHEME://$ADDR"
echo "Server answering at $URL"
if [ "$SCHEME" = https ]; then
  say "Without the authority, this computer refuses the server's certificate"
  echo "\$ $CLIENT init --server $URL --token <laptop's token> --root $DEMO/laptop"
  "$CLIENT" init --server "$URL" --token "$TOKEN_A" --root "$DEMO/laptop" || true
  echo "With LUMVALE_CA_BUNDLE naming the authority, it is trusted (beside the system's own authorities):"
  export LUMVALE_CA_BUNDLE="$TLS/ca.pem"
  echo "\$ export LUMVALE_CA_BUNDLE=$LUMVALE_CA_BUNDLE"
fi

say "Linking the laptop's folder with 'init'"
echo "\$ $CLIENT init --server $URL --token <laptop's token> --root $DEMO/laptop"
"$CLIENT" init --server "$URL" --token "$TOKEN_A" --root "$DEMO/laptop"
say "Linking the desktop's folder with 'init'"
echo "\$ $CLIENT init --server $URL --token <desktop's token> --root $DEMO/desktop"
"$CLIENT" init --server "$URL" --token "$TOKEN_B" --root "$DEMO/desktop"

say "The laptop creates a few files and syncs: they go up to the server"
mkdir -p "$DEMO/laptop/Projects/Plans" "$DEMO/laptop/Photos"
echo "Budget: 1200" > "$DEMO/laptop/Projects/Plans/budget.txt"
echo "Meeting notes, Monday" > "$DEMO/laptop/Projects/notes.md"
printf 'not really a picture\n' > "$DEMO/laptop/Photos/beach.jpg"
run "$CLIENT" sync --root "$DEMO/laptop"

say "The desktop syncs: the files come down"
run "$CLIENT" sync --root "$DEMO/desktop"
run find "$DEMO/desktop" -path "$DEMO/desktop/.lumvale" -prune -o -type f -print

say "Both computers edit the same file before syncing"
echo "Budget: 1500 (laptop's estimate)" > "$DEMO/laptop/Projects/Plans/budget.txt"
echo "Budget: 1350 (desktop's estimate)" > "$DEMO/desktop/Projects/Plans/budget.txt"
echo "The laptop syncs first; its edit reaches the server:"
run "$CLIENT" sync --root "$DEMO/laptop"
echo "The desktop syncs next: it keeps its own edit as a conflict copy and takes the server's version:"
run "$CLIENT" sync --root "$DEMO/desktop"
echo "The desktop's next pass uploads the conflict copy, and the laptop's pass brings it down — no version lost:"
run "$CLIENT" sync --root "$DEMO/desktop" --quiet
run "$CLIENT" sync --root "$DEMO/laptop"
run ls "$DEMO/laptop/Projects/Plans"

say "Status on each computer (a dry pass: shows what a sync would change)"
run "$CLIENT" status --root "$DEMO/laptop"
run "$CLIENT" status --root "$DEMO/desktop"

say "Stopping the server; the demo's files stay in demo-data/ to look at"
q() { printf '%q' "$1"; }
cat <<EOF
To carry on with the same data, start the server again on the same port (Ctrl-C stops it):
  $(q "$SERVER_BIN") serve --data $(q "$DEMO/server") --host 127.0.0.1 --port ${ADDR##*:}${TLS_ARGS[@]+ ${TLS_ARGS[*]}}
and, in another terminal, keep using the two folders:
  $(q "$CLIENT") sync --root $(q "$DEMO/laptop")
  $(q "$CLIENT") sync --root $(q "$DEMO/desktop")
  $(q "$CLIENT") status --root $(q "$DEMO/laptop")
EOF
if [ "$SCHEME" = https ]; then
  echo "with the demo's authority trusted in that terminal:"
  echo "  export LUMVALE_CA_BUNDLE=$(q "$TLS/ca.pem")"
fi

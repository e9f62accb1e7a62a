#!/usr/bin/env bash
# The run command: installs what is missing, builds a Release build and starts the viewer.
#
#   scripts/run.sh          the viewer with your own data folder
#   scripts/run.sh --demo   the viewer against stand-in peers on loopback, in a temporary
#                           data folder that holds a demo book; see the README
#
# The build lives in build-release/ (KVZ_RUN_BUILD_DIR moves it).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVZ_RUN_BUILD_DIR:-$root/build-release}"

# What the demo's hosts and sync server accept. Demo values, printed for the user.
demo_password="demo"
demo_host_id="100200300"
demo_sync_user="operator"
demo_sync_password="secret"

usage() {
    sed -n '2,8s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

demo=0
case "${1:-}" in
"") ;;
--demo) demo=1 ;;
-h | --help)
    usage
    exit 0
    ;;
*)
    usage >&2
    exit 2
    ;;
esac

"$root/scripts/deps.sh"

# The stand-ins and the demo's data writer are built with the tests; only the named
# targets are compiled.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DKVZ_TESTS=ON -DKVZ_BENCH=OFF -DKVZ_SANITIZE=OFF -DKVZ_FUZZ=OFF >/dev/null
targets=(kvz-viewer)
if [ "$demo" = 1 ]; then
    targets+=(standinhost_main standinrelay_main standinsync_main kvz-demo-data)
fi
if [ -x "$build/src/kvz-viewer" ]; then
    echo "run.sh: bringing the build in $build up to date..."
else
    echo "run.sh: building the viewer in $build; the first build takes a few minutes."
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

viewer="$build/src/kvz-viewer"
tools="$build/tests"

if [ "$demo" = 0 ]; then
    exec "$viewer"
fi

# ---- the demo ----

work="$(mktemp -d "${TMPDIR:-/tmp}/kvz-demo.XXXXXX")"
pids=()

stop_standins() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
cleanup() {
    stop_standins
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start NAME PATTERN COMMAND...: starts a stand-in with its output in $work/NAME.log and
# waits until a line matches PATTERN (an extended regex whose first group is the port it
# listens on); the port goes to $port.
start() {
    local name="$1" pattern="$2"
    shift 2
    "$@" >"$work/$name.log" 2>&1 &
    pids+=("$!")
    local pid="$!" waited=0 line
    while :; do
        line="$(grep -E -m1 "$pattern" "$work/$name.log" || true)"
        if [ -n "$line" ]; then
            port="$(sed -E "s/.*$pattern.*/\\1/" <<<"$line")"
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 300 ]; then
            echo "run.sh: the stand-in $name did not start:" >&2
            cat "$work/$name.log" >&2
            exit 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}

start host 'ready: stand-in host on 127\.0\.0\.1:([0-9]+)' \
    "$tools/standinhost_main" --port 0 --password "$demo_password"
host_port="$port"
start relay 'stand-in relay on port ([0-9]+)' \
    "$tools/standinrelay_main" --password "$demo_password" 0 "$demo_host_id" 0
relay_port="$port"
start sync 'stand-in sync server on 127\.0\.0\.1 port ([0-9]+)' "$tools/standinsync_main" 0
sync_port="$port"

# The viewer's per-user folder is the application data location for "KVZ Viewer", which
# XDG_DATA_HOME moves; the data writer finds it the same way.
export XDG_DATA_HOME="$work/data"
data_folder="$("$build/scripts/demo/kvz-demo-data" --host-port "$host_port" --relay-port "$relay_port" \
    --host-id "$demo_host_id" --sync-port "$sync_port" --sync-user "$demo_sync_user")"

cat <<EOF
KVZ Viewer demo, everything on 127.0.0.1:
  "Stand-in host (direct)"  port $host_port        password: $demo_password
  "Stand-in host (by ID)"   ID $demo_host_id through the relay on port $relay_port   password: $demo_password
  "Stand-in sync server"    port $sync_port        user: $demo_sync_user   password: $demo_sync_password
To see a remote screen: double-click a host (or select it and press Return) and type its
password. The toolbar's Full control and View only buttons only choose the mode a
double-click opens; they start nothing themselves.
To see the sync server's books: press "Sign in" at the right end of the toolbar and sign in
as $demo_sync_user with the password $demo_sync_password.
Data folder: $data_folder (removed when the viewer exits)
EOF

status=0
"$viewer" || status=$?
exit "$status"

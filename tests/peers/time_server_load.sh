#!/usr/bin/env bash
# Load run of the program's time servers beside their yardsticks, in a private
# network namespace, each server a process of its own: RFC-868 (ours on port
# 37, a minimal accept-send-close server on 3038, xinetd's internal time
# service on 3037) and SNTP (ours on port 37 too, a minimal UDP responder on
# 3124, chronyd -x on 1123).
#   tests/peers/time_server_load.sh [BUILD_DIR] [time_load options]   (default build/native)
# Prints the figures of time_load; exit 0 when every client of every server got
# a right reply, 1 on any lost or wrong reply or a failure to start, 77 when it
# cannot run here (no xinetd or chronyd, not root).
set -u

if [ "${1:-}" != "--inside" ]; then
    BUILD_DIR=${1:-build/native}
    [ $# -gt 0 ] && shift
    TOOL=$(realpath -e "$BUILD_DIR/time_load" 2>/dev/null) || {
        echo "time_server_load: $BUILD_DIR/time_load not built"
        exit 1
    }
    [ -x "$BUILD_DIR/min_server" ] || {
        echo "time_server_load: $BUILD_DIR/min_server not built"
        exit 1
    }
    for peer in xinetd chronyd; do
        if ! command -v $peer >/dev/null; then
            echo "time_server_load: skipped ($peer not installed)"
            exit 77
        fi
    done
    if [ "$(id -u)" != 0 ]; then
        echo "time_server_load: skipped (needs root for a network namespace and ports 37 and 123)"
        exit 77
    fi
    # Nothing started from here may set the clock; the namespace keeps every
    # packet on its own loopback.
    exec setpriv --bounding-set=-sys_time --inh-caps=-sys_time \
        unshare --net -- bash "$0" --inside "$TOOL" "$(realpath "$BUILD_DIR")" "$@"
fi

TOOL=$2
BUILD_DIR=$3
shift 3
OUR_PORT=37
XINETD_PORT=3037
MINIMAL_TCP=3038
CHRONY_PORT=1123
MINIMAL_UDP=3124
XINETD_PORT6=3039
MINIMAL_TCP6=3040
MINIMAL_UDP6=3125
ip link set lo up || exit 1
if ip -o link show | grep -qv ': lo:'; then
    echo "time_server_load: not in a private network namespace"
    exit 1
fi

WORK=$(mktemp -d -t zentick-time-load-XXXXXX)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# Rate limits lifted (cps, instances, per_source) and no per-connection log,
# so xinetd is measured at its best, as our server is (which logs nothing here).
cat >"$WORK/xinetd.conf" <<EOC
defaults
{
    log_type    = FILE $WORK/xinetd.log
    instances   = UNLIMITED
    per_source  = UNLIMITED
    cps         = 1000000 1
}
service time
{
    type           = INTERNAL UNLISTED
    id             = time-stream
    socket_type    = stream
    protocol       = tcp
    user           = root
    wait           = no
    bind           = 127.0.0.1
    port           = $XINETD_PORT
    instances      = UNLIMITED
    per_source     = UNLIMITED
    cps            = 1000000 1
    log_on_success =
    log_on_failure =
}
service time
{
    type           = INTERNAL UNLISTED
    id             = time-stream6
    socket_type    = stream
    protocol       = tcp
    user           = root
    wait           = no
    flags          = IPv6
    bind           = ::1
    port           = $XINETD_PORT6
    instances      = UNLIMITED
    per_source     = UNLIMITED
    cps            = 1000000 1
    log_on_success =
    log_on_failure =
}
EOC
# chronyd as a server only: -x keeps it off the clock; no rate limit is set.
cat >"$WORK/chrony.conf" <<EOC
port $CHRONY_PORT
bindaddress 127.0.0.1
allow 127.0.0.0/8
allow ::1
local stratum 8
cmdport 0
bindcmdaddress /
driftfile $WORK/drift
pidfile $WORK/chronyd.pid
EOC

xinetd -dontfork -f "$WORK/xinetd.conf" -pidfile "$WORK/xinetd.pid" >"$WORK/xinetd.out" 2>&1 &
PIDS+=($!)
chronyd -x -d -u root -f "$WORK/chrony.conf" >"$WORK/chronyd.out" 2>&1 &
PIDS+=($!)
"$TOOL" --serve $OUR_PORT >"$WORK/ours.out" 2>&1 &
PIDS+=($!)
"$BUILD_DIR/min_server" time "$MINIMAL_TCP" >"$WORK/min_server_time.out" 2>&1 &
PIDS+=($!)
"$BUILD_DIR/min_server" sntp "$MINIMAL_UDP" >"$WORK/min_server_sntp.out" 2>&1 &
PIDS+=($!)
"$BUILD_DIR/min_server" time "$MINIMAL_TCP6" ipv6 >"$WORK/min_server_time6.out" 2>&1 &
PIDS+=($!)
"$BUILD_DIR/min_server" sntp "$MINIMAL_UDP6" ipv6 >"$WORK/min_server_sntp6.out" 2>&1 &
PIDS+=($!)

bound() {  # 4|6 tcp|udp port: the family's loopback or any address holds it (TCP: listening)
    local hex table addresses remote
    hex=$(printf '%04X' "$3")
    if [ "$1" = 6 ]; then
        table=/proc/net/${2}6 addresses="00000000000000000000000001000000|0{32}" remote="0{32}"
    else
        table=/proc/net/$2 addresses="0100007F|00000000" remote="00000000"
    fi
    if [ "$2" = tcp ]; then
        grep -qiE " ($addresses):$hex $remote:0000 0A " "$table"
    else
        grep -qiE " ($addresses):$hex " "$table"
    fi
}
all_bound() {
    grep -q serving "$WORK/ours.out" && bound 4 tcp $XINETD_PORT && bound 4 tcp $MINIMAL_TCP &&
        bound 4 udp $CHRONY_PORT && bound 4 udp $MINIMAL_UDP && bound 6 tcp $XINETD_PORT6 &&
        bound 6 tcp $MINIMAL_TCP6 && bound 6 udp $CHRONY_PORT && bound 6 udp $MINIMAL_UDP6
}
for _ in $(seq 50); do
    all_bound && break
    sleep 0.1
done
if ! all_bound; then
    echo "time_server_load: a server did not start"
    sed 's/^/    /' "$WORK"/*.out "$WORK/xinetd.log" 2>/dev/null
    exit 1
fi
# "xinetd -version" prints the version and the options it was built with, no name.
read -r version options < <(xinetd -version 2>&1 | head -n 1)
echo "time_server_load: the peers are xinetd $version${options:+ (built with: $options)} and $(chronyd -v 2>&1 |
    head -n 1 | cut -d' ' -f1-4)"

rc=0
timeout 200 "$TOOL" --target ours=$OUR_PORT --target minimal=$MINIMAL_TCP --target xinetd=$XINETD_PORT \
    --sequential 2000 --bursts 5 --burst-size 100 --deadline 60 "$@" || rc=1
timeout 200 "$TOOL" --protocol sntp --target ours=$OUR_PORT --target minimal=$MINIMAL_UDP \
    --target chronyd=$CHRONY_PORT --sequential 2000 --bursts 5 --burst-size 100 --deadline 60 "$@" || rc=1
# The same over ::1: ours on its dual-stack sockets, the others on IPv6 ones.
timeout 200 "$TOOL" --family 6 --target ours=$OUR_PORT --target minimal=$MINIMAL_TCP6 \
    --target xinetd=$XINETD_PORT6 --sequential 2000 --bursts 5 --burst-size 100 --deadline 60 "$@" || rc=1
timeout 200 "$TOOL" --family 6 --protocol sntp --target ours=$OUR_PORT --target minimal=$MINIMAL_UDP6 \
    --target chronyd=$CHRONY_PORT --sequential 2000 --bursts 5 --burst-size 100 --deadline 60 "$@" || rc=1
if [ "$rc" != 0 ]; then
    sed 's/^/    peers: /' "$WORK"/*.out "$WORK/xinetd.log" 2>/dev/null
fi
exit "$rc"

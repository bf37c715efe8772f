# Shared by scripts/test and scripts/demo: paths, progress output, and the
# guard that keeps every process of ours from setting the clock.

ZENTICK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ZENTICK_BUILD="$ZENTICK_ROOT/build"
ZENTICK_JOBS="${ZENTICK_JOBS:-$(nproc 2>/dev/null || echo 2)}"
export PYTHONUNBUFFERED=1  # progress lines as they happen, also through pipes

# True while cap_sys_time (bit 25) is in this process's bounding set.
may_set_clock() {
    local bnd
    bnd=$(awk '/^CapBnd:/ {print $2}' /proc/self/status)
    (( (16#$bnd >> 25) & 1 ))
}

# Re-executes the calling script without cap_sys_time, so that nothing it
# starts can ever change the clock of this machine. Without root there is no
# such right to drop.
drop_clock_right() {
    if [ "$(id -u)" -eq 0 ] && may_set_clock; then
        exec setpriv --bounding-set=-sys_time --inh-caps=-sys_time -- "$@"
    fi
}

# Runs a command in a private network namespace with loopback up.
in_netns() {
    if [ "$(id -u)" -eq 0 ]; then
        unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
    else
        unshare --map-root-user --net -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
    fi
}

step_started=0
step() {
    step_started=$(date +%s)
    printf '==> %s\n' "$*"
}
step_done() {
    printf '    %s (%d s)\n' "$1" "$(( $(date +%s) - step_started ))"
}

# Runs a command with its output in a log file; on failure shows the first
# error lines (a parallel build buries them) and the end of the log.
logged() {
    local log="$1"; shift
    mkdir -p "$(dirname "$log")"
    local rc=0
    "$@" >"$log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] && return 0
    if grep -q -E ' error:|: error |FAILED:' "$log"; then
        echo "    first errors in ${log#"$ZENTICK_ROOT"/}:"
        grep -m 12 -E ' error:|: error |FAILED:' "$log" | cut -c1-240 | sed 's/^/      /'
    fi
    echo "    last lines of ${log#"$ZENTICK_ROOT"/}:"
    tail -n 15 "$log" | cut -c1-240 | sed 's/^/      /'
    return "$rc"
}

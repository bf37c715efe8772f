# Shared by scripts/fuzz and scripts/fuzz-replay: the list of fuzz targets and
# their build with clang in build/fuzz.

FUZZ_BUILD="$ZENTICK_BUILD/fuzz"

# Every tests/fuzz/*.cpp is a target named after its file.
fuzz_all_targets() {
    local src
    for src in "$ZENTICK_ROOT"/tests/fuzz/*.cpp; do
        [ -e "$src" ] && basename "$src" .cpp
    done
}

# Refuses names that are not targets; prints the chosen (or all) targets.
fuzz_pick_targets() {  # names...
    local all t
    all=" $(fuzz_all_targets | tr '\n' ' ') "
    if [ "$#" -eq 0 ]; then
        fuzz_all_targets
        return
    fi
    for t in "$@"; do
        if [[ "$all" != *" $t "* ]]; then
            echo "unknown fuzz target: $t (targets:$all)" >&2
            return 1
        fi
        echo "$t"
    done
}

# Configures build/fuzz with clang when needed and builds the given targets;
# the output goes to build/logs/fuzz-configure.log and fuzz-build.log.
fuzz_build() {  # targets...
    local logs="$ZENTICK_BUILD/logs"
    # Configured every time: a new target file is only known after that.
    CC=clang CXX=clang++ logged "$logs/fuzz-configure.log" cmake -S "$ZENTICK_ROOT" -B "$FUZZ_BUILD" \
        -DZENTICK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo || return 1
    local args=()
    for t in "$@"; do args+=(--target "$t"); done
    logged "$logs/fuzz-build.log" cmake --build "$FUZZ_BUILD" -j "$ZENTICK_JOBS" "${args[@]}"
}

# A folder for the targets' scratch files (in memory where possible), removed
# by fuzz_remove_scratch; a target that crashes cannot clean up after itself.
fuzz_make_scratch() {
    ZENTICK_FUZZ_SCRATCH=$(mktemp -d /dev/shm/zentick-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
    export ZENTICK_FUZZ_SCRATCH
}
fuzz_remove_scratch() {
    [ -n "${ZENTICK_FUZZ_SCRATCH:-}" ] && rm -rf "$ZENTICK_FUZZ_SCRATCH"
}

#!/usr/bin/env bash
# The release is reproducible: two clean clones of this commit, in folders of
# different lengths, each build Zentick.exe and run ./scripts/release, the
# second at least 2 s later (the zip's clock ticks in 2 s), in a time zone
# 14 hours away and with another umask; the setup programs, zips and
# SHA256SUMS must be byte-identical. Each build of Zentick.exe alone takes
# seconds, so both are full builds rather than one reused.
#
#   tests/release/reproducible.sh [WORK_FOLDER]     (default build/repro)
# Exits 0 when identical, 1 otherwise; prints each artifact's size and sum.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
WORK="${1:-$ROOT/build/repro}"
rm -rf "$WORK"
mkdir -p "$WORK"
COMMIT="$(git -C "$ROOT" rev-parse HEAD)" || exit 1
echo "commit $COMMIT"

release_in() {  # folder TZ umask
    local folder="$1"
    git clone -q --no-hardlinks "$ROOT" "$folder" && git -C "$folder" checkout -q "$COMMIT" || return 1
    (cd "$folder" && umask "$3" && TZ="$2" ./scripts/release >"$folder.log" 2>&1) || {
        echo "release in $folder failed:"; tail -n 20 "$folder.log" | sed 's/^/    /'; return 1; }
}

release_in "$WORK/a" UTC 022 || exit 1
sleep 2
release_in "$WORK/second-clone-in-a-longer-folder" Pacific/Kiritimati 077 || exit 1

failed=0
for name in Zentick-1.4-setup.exe Zentick-1.4.zip SHA256SUMS; do
    a="$WORK/a/build/release/$name" b="$WORK/second-clone-in-a-longer-folder/build/release/$name"
    if cmp -s "$a" "$b"; then
        printf '%s  %d bytes  sha256 %s  identical\n' "$name" "$(stat -c %s "$a")" "$(sha256sum "$a" | cut -d' ' -f1)"
    else
        printf '%s  DIFFERS: %d / %d bytes, first difference: %s\n' "$name" "$(stat -c %s "$a")" "$(stat -c %s "$b")" \
            "$(cmp "$a" "$b" 2>&1 | head -1)"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && rm -rf "$WORK"
exit "$failed"

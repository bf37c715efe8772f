#!/usr/bin/env bash
# Builds OpenSSL for the Windows program: static libraries from the upstream
# tarball inside Debian's openssl source package (Debian's patched tree does not
# assemble for mingw), with only what TLS 1.3 and NTS need. The result is cached
# under build/openssl/, keyed by the tarball's checksum, so a rebuild is free.
#
#   scripts/lib/openssl.sh [--quiet]     prints the prefix (with include/ and lib/)
#
# The source comes through apt-get source with a private APT_CONFIG (its own
# source list, lists and cache), so this machine's apt is left as it is.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
CACHE="${ZENTICK_OPENSSL_CACHE:-$ROOT/build/openssl}"
mkdir -p "$CACHE/logs"
quiet="${1:-}"
note() { [ "$quiet" = "--quiet" ] || echo "openssl: $*" >&2; }

# The source package: fetched once into the cache.
SRC="$CACHE/source"
tarball() { ls "$SRC"/openssl_*.orig.tar.gz 2>/dev/null | sort -V | tail -1; }
if [ -z "$(tarball)" ]; then
    note "fetching Debian's openssl source package"
    apt_dir="$CACHE/apt"
    rm -rf "$apt_dir" && mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$SRC"
    # The machine's own mirrors, as sources.
    mirrors=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
              sed -n -E 's/^(URIs:|deb( \[[^]]*\])?) *//p' | tr ' ' '\n' | grep -E '^https?://.*debian' | sort -u || true)
    [ -n "$mirrors" ] || mirrors="http://deb.debian.org/debian http://deb.debian.org/debian-security"
    : >"$apt_dir/sources.list"
    for m in $mirrors; do
        case "$m" in
            *security*) echo "deb-src $m bookworm-security main" >>"$apt_dir/sources.list" ;;
            *) echo "deb-src $m bookworm main" >>"$apt_dir/sources.list"
               echo "deb-src $m bookworm-updates main" >>"$apt_dir/sources.list" ;;
        esac
    done
    cat >"$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/parts";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "root";
CONF
    APT_CONFIG="$apt_dir/apt.conf" apt-get -q update >"$CACHE/logs/apt.log" 2>&1 ||
        { echo "openssl: apt-get update failed (build/openssl/logs/apt.log)" >&2; exit 1; }
    (cd "$SRC" && APT_CONFIG="$apt_dir/apt.conf" apt-get -q --download-only source openssl) >>"$CACHE/logs/apt.log" 2>&1 ||
        { echo "openssl: apt-get source openssl failed (build/openssl/logs/apt.log)" >&2; exit 1; }
    rm -rf "$apt_dir"
fi
TARBALL="$(tarball)"
[ -n "$TARBALL" ] || { echo "openssl: no upstream tarball in $SRC" >&2; exit 1; }
SUM="$(sha256sum "$TARBALL" | cut -c1-16)"
VERSION="$(basename "$TARBALL" | sed -E 's/^openssl_(.*)\.orig\.tar\.gz$/\1/')"
# The recipe (this script) is part of the key: other options, another build.
RECIPE="$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-8)"
PREFIX="$CACHE/$VERSION-$SUM-$RECIPE/win32"
if [ -f "$PREFIX/lib/libssl.a" ] && [ -f "$PREFIX/VERSION" ]; then
    echo "$PREFIX"
    exit 0
fi

note "building OpenSSL $VERSION for i686-w64-mingw32 (log: build/openssl/logs/win32.log)"
WORK="$CACHE/work-win32"
# Builds of other tarballs or recipes are of no more use.
find "$CACHE" -mindepth 1 -maxdepth 1 -type d -name '*-*-*' ! -name "$VERSION-$SUM-$RECIPE" -exec rm -rf {} +
rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK"
tar -xzf "$TARBALL" -C "$WORK" --strip-components=1
log="$CACHE/logs/win32.log"
# Only TLS 1.3 with its usual groups and signatures, AES and CMAC for NTS.
options=(no-shared no-module no-tests no-engine no-legacy no-dso
         no-ssl3 no-tls1 no-tls1_1 no-dtls no-srp no-psk no-srtp no-ct no-ocsp no-cms no-cmp no-ts
         no-comp no-ui-console no-async no-autoload-config no-filenames no-ssl-trace
         no-aria no-bf no-blake2 no-camellia no-cast no-des no-dsa no-idea no-md4 no-mdc2
         no-rc2 no-rc4 no-rmd160 no-scrypt no-seed no-siphash no-sm2 no-sm3 no-sm4 no-whirlpool
         no-gost no-ec2m no-padlockeng no-capieng no-afalgeng no-ktls
         no-err no-dh no-chacha no-poly1305 no-ocb no-rfc3779 no-tls1_2 no-dgram no-sctp no-nextprotoneg
         no-deprecated)
(
    cd "$WORK"
    # The caller's compiler settings (CMake exports its own) are not OpenSSL's.
    unset CC CXX CPP CFLAGS CXXFLAGS CPPFLAGS LDFLAGS AR RANLIB RC
    # No time or folder of this build inside the library: the same tarball gives the
    # same bytes anywhere (the date is the release's own, the folder mapped away).
    export SOURCE_DATE_EPOCH="$(stat -c %Y VERSION.dat)"
    # Each function in a section of its own, so the program's link keeps only what it calls.
    CFLAGS="-Os -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections -ffile-prefix-map=$WORK/=" ./Configure mingw "${options[@]}" \
        --prefix=/zentick-openssl --openssldir=/zentick-openssl/ssl --cross-compile-prefix=i686-w64-mingw32-
    sed -i "s|mkbuildinf.pl \"\$(CC) \$(LIB_CFLAGS)|mkbuildinf.pl \"\$(CC) \$(subst -ffile-prefix-map=$WORK/=,,\$(LIB_CFLAGS))|" Makefile
    make -j "${ZENTICK_JOBS:-8}" build_libs
) >"$log" 2>&1 || { echo "openssl: the build failed; the last lines of build/openssl/logs/win32.log:" >&2
                    tail -n 15 "$log" >&2; exit 1; }
mkdir -p "$PREFIX/lib"
cp "$WORK/libssl.a" "$WORK/libcrypto.a" "$PREFIX/lib/"
cp -r "$WORK/include" "$PREFIX/include"
cp "$WORK/LICENSE.txt" "$PREFIX/LICENSE.txt"
echo "$VERSION" >"$PREFIX/VERSION"
rm -rf "$WORK"
note "built into ${PREFIX#"$ROOT"/}"
echo "$PREFIX"

#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the built tree into a scratch prefix and builds a consumer against it, once through
# find_package and once through pkg-config; the consumer checks that the headers' version macros
# agree with each package's version.
# usage: check_install.sh BUILD_DIR WORK_DIR CMAKE
#        check_install.sh --root ROOT WORK_DIR CMAKE   (packages unpacked into ROOT: ROOT/usr)
# CC and VY_CONSUMER_CMAKE_ARGS (e.g. a cross toolchain file) choose the consumer's compiler;
# VY_CONSUMER_LDFLAGS are added to the pkg-config build's link.
set -eu
if [ "$1" = --root ]; then
    shift
    prefix="$(cd "$1" && pwd)/usr"
    build=""
else
    build=$1
fi
work=$2
cmake=$3
src=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
if [ -n "$build" ]; then
    prefix="$work/prefix"
    "$cmake" --install "$build" --prefix "$prefix" >/dev/null
fi
libdir=$(dirname "$(find "$prefix" -name 'libveridazav.so.1' | head -n 1)")
test -L "$libdir/libveridazav.so"
test -L "$libdir/libveridazav.so.1"

if [ -n "${VY_CONSUMER_CMAKE_ARGS:-}" ]; then
    # A cross toolchain searches its target root only: name the package directly.
    # shellcheck disable=SC2086
    set -- $VY_CONSUMER_CMAKE_ARGS -DVerIdAzav_DIR="$libdir/cmake/VerIdAzav"
else
    set --
fi
"$cmake" -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$work/cmake-build/consumer"

PKG_CONFIG_PATH="$libdir/pkgconfig"
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086
"${CC:-cc}" -std=c11 -Wall -Wextra -Werror -o "$work/consumer-pc" "$src/consumer.c" \
    -DVY_PACKAGE_VERSION="\"$(pkg-config --modversion veridazav)\"" \
    $(pkg-config --cflags --libs veridazav) ${VY_CONSUMER_LDFLAGS:-}
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$work/consumer-pc"

# Without the Cflags' layout definitions: where the target's default file offsets are 32 bits
# (32-bit ARM), the headers refuse the consumer, naming the fix; elsewhere it builds as before.
printf '#include <sys/types.h>\n_Static_assert(sizeof(off_t) == 8, "");\n' >"$work/probe.c"
plain="-I$prefix/include -L$libdir -lveridazav -DVY_PACKAGE_VERSION=\"$(pkg-config --modversion veridazav)\""
if "${CC:-cc}" -std=c11 -c -o "$work/probe.o" "$work/probe.c" 2>/dev/null; then
    # shellcheck disable=SC2086
    "${CC:-cc}" -std=c11 -Wall -Wextra -Werror -o "$work/consumer-plain" "$src/consumer.c" \
        $plain ${VY_CONSUMER_LDFLAGS:-}
    echo "consumer without the definitions: builds (64-bit file offsets by default)"
else
    # shellcheck disable=SC2086
    if "${CC:-cc}" -std=c11 -o "$work/consumer-plain" "$src/consumer.c" $plain \
        ${VY_CONSUMER_LDFLAGS:-} 2>"$work/plain.err"; then
        echo "a consumer with 32-bit file offsets was not refused" >&2
        exit 1
    fi
    grep -q -- '-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64' "$work/plain.err" || {
        cat "$work/plain.err" >&2
        exit 1
    }
    echo "consumer without the definitions: refused"
fi
echo "installed consumer: ok"

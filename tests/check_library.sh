#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the shared library's exported symbols against the committed list (exactly, each under
# the version node), its SONAME and its needed libraries.
# usage: check_library.sh LIBRARY EXPORTS_FILE [sanitized]
# NM and READELF name the target's tools (default: nm, readelf).
set -eu
nm=${NM:-nm}
readelf=${READELF:-readelf}
lib=$1
list=$2
sanitized=${3:-}
node=VERIDAZAV_1.0
status=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! LC_ALL=C sort -c "$list" 2>/dev/null; then
    echo "$list is not sorted (LC_ALL=C sort)"
    status=1
fi
LC_ALL=C sort -u "$list" >"$tmp/expected"

# The version node itself: "NODE" (GNU nm) or "NODE@@NODE" (llvm-nm, a Clang build's NM).
"$nm" -D --defined-only "$lib" | awk '{print $3}' | grep -vxE "$node(@@$node)?" >"$tmp/raw" || true
if grep -v "@@$node\$" "$tmp/raw" >"$tmp/unversioned"; then
    echo "exported without the version node $node:"
    sed 's/^/  /' "$tmp/unversioned"
    status=1
fi
sed 's/@.*//' "$tmp/raw" | LC_ALL=C sort -u >"$tmp/exports"
if LC_ALL=C comm -23 "$tmp/exports" "$tmp/expected" | grep . >"$tmp/extra"; then
    echo "exported but not in $list:"
    sed 's/^/  /' "$tmp/extra"
    status=1
fi
if LC_ALL=C comm -13 "$tmp/exports" "$tmp/expected" | grep . >"$tmp/missing"; then
    echo "listed in $list but not exported:"
    sed 's/^/  /' "$tmp/missing"
    status=1
fi

soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libveridazav.so.1" ]; then
    echo "SONAME is '$soname', expected libveridazav.so.1"
    status=1
fi

if [ -z "$sanitized" ]; then
    needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for n in $needed; do
        case "$n" in
        libc.so.6 | ld-linux*.so.* | ld*.so.1 | libjson-c.so.* | libiniparser.so.*) ;;
        *)
            echo "unexpected needed library: $n"
            status=1
            ;;
        esac
    done
fi

[ $status -eq 0 ] && echo "exports: $(wc -l <"$tmp/exports") symbols under $node, as listed"
exit $status

#!/bin/sh
# Checks the shared library's exported symbols, SONAME and needed libraries.
# usage: check_library.sh LIBRARY [sanitized]
set -eu
lib=$1
sanitized=${2:-}
status=0

exports=$(nm -D --defined-only "$lib" | awk '{print $3}')
bad=$(printf '%s\n' "$exports" |
    grep -Ev '^(VerIdAzav_[A-Za-z0-9_]+|VyComm_System_constructor|g_VyCommDebugLevel|g_bVyCommDebugOn|g_aCrc32Table)$' || true)
if [ -n "$bad" ]; then
    echo "unexpected exported symbols:"
    printf '  %s\n' $bad
    status=1
fi
for sym in g_VyCommDebugLevel g_bVyCommDebugOn VyComm_System_constructor VerIdAzav_System_constructor; do
    if ! printf '%s\n' "$exports" | grep -qx "$sym"; then
        echo "missing export: $sym"
        status=1
    fi
done

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libveridazav.so.1" ]; then
    echo "SONAME is '$soname', expected libveridazav.so.1"
    status=1
fi

if [ -z "$sanitized" ]; then
    needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for n in $needed; do
        case "$n" in
        libc.so.6 | ld-linux*.so.* | libjson-c.so.* | libiniparser.so.*) ;;
        *)
            echo "unexpected needed library: $n"
            status=1
            ;;
        esac
    done
fi

[ $status -eq 0 ] && echo "exports: $(printf '%s\n' "$exports" | wc -l) symbols, all expected"
exit $status

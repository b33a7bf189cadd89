#!/bin/sh
# SPDX-License-Identifier: MIT
# vyctl as cmake --install leaves it: it runs from the prefix with no search path to our library
# (its RPATH finds the installed one), and the dissector and the bash completion lie beside it
# under share/.
# usage: install_test.sh BUILD_DIR WORK_DIR CMAKE
set -eu
build=$1
work=$2
cmake=$3
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/share/veridazav/wireshark/veridazav.lua"
# The bash completion where bash-completion looks, under the prefix.
completion=$(find "$prefix" -path '*/bash-completion/completions/vyctl' -type f)
if [ -z "$completion" ]; then
    echo "no bash completion of vyctl under $prefix"
    exit 1
fi
# No search path may lead to a library of ours (a cross run's path to the target's other
# libraries stays).
keep=""
IFS=:
for d in ${LD_LIBRARY_PATH:-}; do
    [ -n "$d" ] && [ ! -e "$d/libveridazav.so.1" ] && keep="$keep${keep:+:}$d"
done
unset IFS
if [ -n "$keep" ]; then export LD_LIBRARY_PATH="$keep"; else unset LD_LIBRARY_PATH; fi
if ! "$prefix/bin/vyctl" --help >/dev/null 2>&1 && ! "$build/tools/vyctl" --help >/dev/null 2>&1; then
    echo "skipped: vyctl cannot be started here (no emulator for it?)"
    rm -rf "$work"
    exit 77
fi
out=$("$prefix/bin/vyctl" encode --seq 9 ping | "$prefix/bin/vyctl" decode)
test "$out" = '@0 packet len=25 seq=9 crc=good key="ping"'
# Its run path leads to the installed library (readelf reads the program of any target).
runpath=$(readelf -d "$prefix/bin/vyctl" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
case $runpath in
'$ORIGIN'/*) ;;
*)
    echo "vyctl's run path is not relative to its folder: '$runpath'"
    exit 1
    ;;
esac
libdir=$(echo "$runpath" | sed "s|^\$ORIGIN|$prefix/bin|")
test -f "$libdir/libveridazav.so.1"
rm -rf "$work"
echo "installed vyctl: ok"

#!/bin/sh
# SPDX-License-Identifier: MIT
# The device build recipes (contrib/yocto, contrib/buildroot) carry the checksums of LICENSE as it
# is, and every -D variable they pass is one this build's CMake cache knows. The check also fails
# on a copy with a changed licence and on one passing an unknown variable.
# usage: check_contrib.sh SOURCE_DIR CMAKE_CACHE WORK_DIR
set -eu
src=$1
cache=$2
work=$3

# check DIR: DIR holds LICENSE and contrib/ as the sources do; prints what is wrong.
check() {
    ok=0
    bb="$1/contrib/yocto/veridazav_git.bb"
    mk="$1/contrib/buildroot/veridazav.mk"
    md5=$(sed -n 's/^LIC_FILES_CHKSUM = "file:\/\/LICENSE;md5=\([0-9a-f]*\)".*/\1/p' "$bb")
    if [ "$md5" != "$(md5sum <"$1/LICENSE" | cut -d' ' -f1)" ]; then
        echo "$bb: LIC_FILES_CHKSUM md5 '$md5' is not that of LICENSE"
        ok=1
    fi
    sha=$(awk '$1 == "sha256" && $3 == "LICENSE" { print $2 }' "$1/contrib/buildroot/veridazav.hash")
    if [ "$sha" != "$(sha256sum <"$1/LICENSE" | cut -d' ' -f1)" ]; then
        echo "veridazav.hash: sha256 '$sha' is not that of LICENSE"
        ok=1
    fi
    for var in $(grep -ho -- '-D[A-Za-z_][A-Za-z0-9_]*=' "$bb" "$mk" | sed 's/^-D//; s/=$//' | sort -u); do
        if ! grep -q "^$var:" "$cache"; then
            echo "$var: passed by a recipe, not a variable of the build"
            ok=1
        fi
    done
    return $ok
}

check "$src"
# The check fails where it should.
rm -rf "$work"
mkdir -p "$work"
cp -r "$src/LICENSE" "$src/contrib" "$work/"
echo "extra line" >>"$work/LICENSE"
if check "$work" >/dev/null; then
    echo "a changed LICENSE passed the check"
    exit 1
fi
cp "$src/LICENSE" "$work/LICENSE"
sed -i 's/-DVY_BUILD_TESTS=OFF/-DVY_BUILD_TESTZ=OFF/' "$work/contrib/buildroot/veridazav.mk"
if check "$work" >/dev/null; then
    echo "an unknown -D variable passed the check"
    exit 1
fi
rm -rf "$work"
echo "recipes: checksums and variables ok"

#!/bin/sh
# The documentation check passes on the public headers (the docs target of a -DVY_BUILD_DOCS=ON
# build, whose man pages, installed into a scratch prefix, are read by man) and fails on an
# undocumented declaration.
# usage: check_docs.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$src"
cmake -S "$src" -B "$work/build" -DVY_BUILD_DOCS=ON -DVY_BUILD_TESTS=OFF -DVY_BUILD_EXAMPLES=OFF \
    -DVY_BUILD_TOOLS=OFF >"$work/build.log" 2>&1 &&
    cmake --build "$work/build" --target docs >>"$work/build.log" 2>&1 &&
    cmake --install "$work/build" --component docs --prefix "$work/prefix" >>"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    exit 1
}
page=$(MANPATH="$work/prefix/share/man" MANWIDTH=100 man 3 VerIdAzav_NetTcp_startClient 2>&1) || {
    echo "$page"
    exit 1
}
echo "$page" | grep -q 'VerIdAzav_NetTcp_startClient' || {
    echo "installed man page not readable: $page"
    exit 1
}
cp -r include "$work/include"
cat >>"$work/include/veridazav/common.h" <<'H'
VY_API int VerIdAzav_Undocumented_probe(int x);
H
if VY_DOCS_INPUT="$work/include" scripts/docs "$work/bad" >"$work/bad.log" 2>&1; then
    echo "an undocumented declaration passed the check"
    exit 1
fi
grep -q 'VerIdAzav_Undocumented_probe' "$work/bad.log" || {
    cat "$work/bad.log"
    exit 1
}
echo "documentation check: headers pass, an undocumented declaration fails, man 3 reads the installed pages"

#!/bin/sh
# The documentation check passes on the public headers and fails on an undocumented declaration.
# usage: check_docs.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$src"
scripts/docs "$work/ok" >/dev/null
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
echo "documentation check: headers pass, an undocumented declaration fails"

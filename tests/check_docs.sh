#!/bin/sh
# The documentation check: a scratch build's reference (the docs target, vyctl(1)) installed into a
# scratch prefix holds only pages named after the library's names, man reads the chosen pages with
# their sections, and an undocumented declaration or a stray page name fails.
# usage: check_docs.sh SOURCE_DIR WORK_DIR
set -eu
export LC_ALL=C
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$src"
cmake -S "$src" -B "$work/build" -DVY_BUILD_DOCS=ON -DVY_BUILD_TESTS=OFF -DVY_BUILD_EXAMPLES=OFF \
    -DVY_BUILD_TOOLS=ON >"$work/build.log" 2>&1 &&
    cmake --build "$work/build" --parallel 4 --target docs vyctl-man >>"$work/build.log" 2>&1 &&
    cmake --install "$work/build" --component docs --prefix "$work/prefix" >>"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    exit 1
}
man3="$work/prefix/share/man/man3"

# The library's names: the exports, the public types (typedefs and enums of the headers; not a
# foreign type declared incomplete), the umbrella page and one overview per header.
{
    cat src/veridazav.exports
    sed -n -e 's/^} *\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' \
        -e 's/^typedef [^{]*(\*\([A-Za-z_][A-Za-z0-9_]*\)).*/\1/p' \
        -e '/^typedef \(struct\|enum\|union\) [A-Za-z0-9_]* [A-Za-z0-9_]*;/d' \
        -e 's/^typedef [^{(]* \([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' \
        -e 's/^\(typedef \)*enum \([A-Za-z_][A-Za-z0-9_]*\) {.*/\2/p' \
        include/veridazav/*.h
    echo veridazav
    for h in include/veridazav/*.h; do
        echo "veridazav-$(basename "$h" .h)"
    done
} | sort -u >"$work/names"

# Prints the installed pages whose names are not the library's, and the exports without a page.
stray_names() {
    ls "$1" | sed 's/\.3$//' | sort | comm -23 - "$work/names"
    ls "$1" | sed 's/\.3$//' | sort | comm -13 - src/veridazav.exports | sed 's/^/no page: /'
}
stray=$(stray_names "$man3")
[ -z "$stray" ] || {
    echo "pages outside the library's names (or missing):"
    echo "$stray"
    exit 1
}
mkdir -p "$work/stray"
cp "$man3"/* "$work/stray/"
cp "$man3/VerIdAzav_Packet_parse.3" "$work/stray/count.3"
[ "$(stray_names "$work/stray")" = count ] || {
    echo "a page named count.3 passed the name check"
    exit 1
}

# man reads the chosen pages from the prefix; each has its sections.
page() {
    MANPATH="$work/prefix/share/man" MANWIDTH=100 man "$1" "$2" 2>&1 || {
        echo "man $1 $2 failed"
        return 1
    }
}
expect() { # NAME TEXT...: the page shows every TEXT (white space squeezed)
    name=$1
    shift
    flat=$(printf '%s\n' "$text" | tr -s ' \n' '  ')
    for t in "$@"; do
        case "$flat" in
        *"$t"*) ;;
        *)
            printf '%s\n' "$text"
            echo "man page $name lacks: $t"
            exit 1
            ;;
        esac
    done
}
sections() { # NAME HEADING...: the page has these section headings
    name=$1
    shift
    for h in "$@"; do
        printf '%s\n' "$text" | grep -qx "$h" || {
            printf '%s\n' "$text"
            echo "man page $name lacks the section $h"
            exit 1
        }
    done
}
for fn in VerIdAzav_NetTcp_startClient VerIdAzav_Packet_parse; do
    text=$(page 3 $fn)
    sections $fn NAME SYNOPSIS DESCRIPTION "RETURN VALUE" ERRORS "THREAD SAFETY" "SEE ALSO"
    expect $fn "#include <veridazav.h>" " $fn(" "Link with -lveridazav" \
        "pkg-config --cflags --libs veridazav"
done
text=$(page 3 VerIdAzav_NetTcp_startClient)
expect startClient "int32_t VerIdAzav_NetTcp_startClient(NetTcpClientAttr *pstNetTcpClientAttr);" \
    '"Can Not Connect Server, socketFd:%d"' "Clients may be started from any threads at once" \
    "veridazav-net_tcp(3)" "VerIdAzav_NetTcp_stopClient(3)" "NetTcpClientAttr(3)"
text=$(page 3 VerIdAzav_Packet_parse)
expect parse "Failures are logged with a dump" "may be used from any thread" "KeyValue(3)"
text=$(page 3 NetTcpClientAttr)
sections NetTcpClientAttr NAME SYNOPSIS DESCRIPTION "SEE ALSO"
expect NetTcpClientAttr "typedef struct NetTcpClientAttr {" "char aServerIp[16];" "nCmdCountMax" \
    "VerIdAzav_NetTcp_startClient(3)"
text=$(page 3 veridazav-net_tcp)
sections veridazav-net_tcp NAME SYNOPSIS DESCRIPTION FUNCTIONS TYPES "SEE ALSO"
expect veridazav-net_tcp "VerIdAzav_NetTcp_startClient(3)" "ClientCmdNode(3)"
text=$(page 3 veridazav)
expect veridazav "Subsystems and their headers" "veridazav-net_tcp(3)" "vyctl(1)"
text=$(page 1 vyctl)
sections vyctl NAME SYNOPSIS DESCRIPTION COMMANDS "SEE ALSO"
expect vyctl "vyctl call" "--timeout"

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
echo "documentation check: $(ls "$man3" | wc -l) pages of the library's names, man reads the" \
    "chosen ones with their sections; an undocumented declaration and a stray name fail"

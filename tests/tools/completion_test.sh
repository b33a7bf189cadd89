#!/bin/sh
# SPDX-License-Identifier: MIT
# vyctl's bash completion, sourced into a plain bash (no bash-completion package): verbs, each
# verb's options, values of the --name=VALUE form, files, commands after "--" and the local names
# something listens on. Exit 77 (skipped) without bash or where vyctl cannot run.
# usage: completion_test.sh VYCTL COMPLETION_SCRIPT
set -eu
vyctl=$1
script=$2
if ! command -v bash >/dev/null 2>&1; then
    echo "skipped: bash is not installed"
    exit 77
fi
if ! "$vyctl" --help >/dev/null 2>&1; then
    echo "skipped: $vyctl cannot be started here (no emulator for it?)"
    exit 77
fi
work=$(mktemp -d)
service=
cleanup() {
    [ -n "$service" ] && kill "$service" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
touch "$work/capture.bin" "$work/ca.pem"
mkdir "$work/records"
# A local name something listens on, for call --local.
name="vy-completion-$$"
"$vyctl" serve --local "@$name" -- true 2>/dev/null &
service=$!
for _ in $(seq 100); do
    grep -q "@$name\$" /proc/net/unix 2>/dev/null && break
    sleep 0.05
done

# Each case: the words of the command line (the last one is completed), then what the completion
# offers, sorted, each once (as bash shows them) and on one line.
VYCTL=$vyctl WORK=$work NAME=$name bash --norc --noprofile -s "$script" <<'EOF'
set -u
export LC_ALL=C
. "$1"
complete -p vyctl >/dev/null || { echo "no completion registered for vyctl"; exit 1; }
failed=0
check() {
    expected=$1
    shift
    COMP_WORDS=("$VYCTL" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _vyctl vyctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$expected" ]; then
        echo "vyctl $*: offered '$got', expected '$expected'"
        failed=1
    fi
}
check "--help --version bridge call decode encode serve versions" ""
check "call" ca
check "--version" --v
check "--bytes --expect-user --help --json --local --tcp --timeout" call --
check "--timeout" call --ti
check "--jobs" serve --local x --j
# Values: files where a FILE is asked for, none where a number is, --name=VALUE as --name VALUE.
check "$WORK/capture.bin" decode "$WORK/cap"
check "$WORK/records" versions "$WORK/rec"
check "" call --timeout = ""
check "" call --timeout ""
check "$NAME" call --local "${NAME%?}"
if "$VYCTL" bridge --help >/dev/null 2>&1; then # built with the bridge
    check "--cafile --cert --client-id --credentials" bridge --c
    check "$WORK/ca.pem" bridge --cafile "$WORK/ca."
    check "$WORK/ca.pem" bridge --cafile = "$WORK/ca."
    check "--cafile=$WORK/ca.pem" bridge "--cafile=$WORK/ca."
fi
# After "--": serve's program, then its arguments.
vyctl_test_program() { :; }
check "vyctl_test_program" serve --local x -- vyctl_test_pro
check "$WORK/capture.bin" serve --local x -- vyctl_test_program "$WORK/cap"
exit $failed
EOF
echo "completion: verbs, options and values as expected"

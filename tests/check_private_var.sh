#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the test launcher: where a mount namespace can be made the program sees an empty /var
# (only /var/tmp in it) and the machine's /var is unchanged; where unshare fails (here a stand-in
# that always fails) the program still runs, with its arguments and exit status.
# usage: check_private_var.sh LAUNCHER
set -eu
launcher=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset VY_PRIVATE_VAR
status=0

mkdir "$tmp/bin"
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/unshare"
chmod +x "$tmp/bin/unshare"
out=$(PATH="$tmp/bin:$PATH" "$launcher" sh -c 'echo "ran $1"; exit 3' sh arg) && rc=0 || rc=$?
if [ "$out" != "ran arg" ] || [ "$rc" -ne 3 ]; then
    echo "without namespaces: got '$out', status $rc (want 'ran arg', status 3)"
    status=1
fi

if unshare --mount --propagation private -- true 2>/dev/null ||
    unshare --map-current-user --mount --propagation private -- true 2>/dev/null; then
    out=$("$launcher" sh -c 'ls -A /var; touch /var/vy-launcher-check 2>/dev/null || true')
    if [ "$out" != tmp ]; then
        echo "private /var holds '$out' (want only tmp)"
        status=1
    fi
    if [ -e /var/vy-launcher-check ]; then
        echo "a file made in the private /var reached the machine's /var"
        status=1
    fi
else
    echo "no mount namespace here: only the fallback was checked"
fi
exit $status

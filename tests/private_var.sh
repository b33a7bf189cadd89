#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a program with a private, empty /var: in a mount namespace of its own with a fresh tmpfs on
# /var (and an empty /var/tmp in it), so that what the library records at load (the version file
# of every process) never reaches the machine's /var. ctest puts it before every test program
# (and before an emulator, where one is used); the test programs' children share it.
# usage: private_var.sh PROGRAM [ARGS...]
#
# Where no mount namespace can be made (a container without the privilege, a system without user
# namespaces) the program runs unchanged, as root too: each test program and host program then
# leaves its version file in the machine's /var (or /var/tmp/<login>/), and the tests that need a
# private /var of their own skip with the reason.
set -eu
[ "${VY_PRIVATE_VAR:-}" = 1 ] && exec "$@"
export VY_PRIVATE_VAR=1
inner='mount -t tmpfs -o mode=0755,size=64m vy-private-var /var && mkdir -m 1777 /var/tmp &&
    exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
    ns="--mount"
else
    ns="--map-current-user --mount"
fi
# shellcheck disable=SC2086
if unshare $ns --propagation private -- sh -c 'mount -t tmpfs none /var' 2>/dev/null; then
    # shellcheck disable=SC2086
    exec unshare $ns --propagation private -- sh -c "$inner" sh "$@"
fi
exec "$@"

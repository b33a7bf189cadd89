#!/bin/sh
# Runs a program with a private, empty /var: in a mount namespace of its own with a fresh tmpfs on
# /var (and an empty /var/tmp in it), so that what the library records at load (the version file
# of every process) never reaches the machine's /var. ctest puts it before every test program
# (and before an emulator, where one is used); the test programs' children share it.
# usage: private_var.sh PROGRAM [ARGS...]
#
# As root the private /var is required: where no mount namespace can be made the program does not
# run (status 125), unless VY_TEST_HOST_VAR=1 allows the machine's /var. Other users get it
# through a user namespace when the system allows one, and otherwise run unchanged (they can
# write nothing under /var but their own /var/tmp/<login>/).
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
if [ "$(id -u)" -ne 0 ] || [ "${VY_TEST_HOST_VAR:-}" = 1 ]; then
    exec "$@"
fi
echo "private_var.sh: no private mount namespace for /var here; refusing to run $1 as root" \
    "against the machine's /var (VY_TEST_HOST_VAR=1 allows it)" >&2
exit 125

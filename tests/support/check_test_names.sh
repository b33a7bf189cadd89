#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the names ctest knows in a build tree: none over 100 characters and none carrying a dump
# of a parameter's bytes (such names hold addresses and change at every discovery).
# usage: check_test_names.sh BUILD_DIR
set -eu
names=$(cd "$1" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -z "$names" ]; then
    echo "no tests listed in $1"
    exit 1
fi
long=$(printf '%s\n' "$names" | awk 'length > 100')
dumps=$(printf '%s\n' "$names" | grep -E 'byte object|GetParam\(\)' || true)
if [ -n "$long$dumps" ]; then
    echo "test names over 100 characters or with parameter dumps:"
    printf '%s\n' "$long" "$dumps" | sed '/^$/d'
    exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) test names, all short and stable"

#!/bin/sh
# The library exports exactly the names of its .def file, nothing of the archives inside.
# Usage: kestrun_exports_test.sh libkestrun.so kestrun.def
set -eu
lib=$1
def=$2
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
want=$(sed -n 's/^  *\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' "$def" | sort)
if [ "$got" != "$want" ]; then
  echo "exports differ:" >&2
  printf '%s\n' "$got" > /tmp/kestrun_exports_got.$$
  printf '%s\n' "$want" | diff - /tmp/kestrun_exports_got.$$ >&2 || true
  rm -f /tmp/kestrun_exports_got.$$
  exit 1
fi
[ "$(printf '%s\n' "$got" | wc -l)" -eq 34 ]

#!/usr/bin/env bash
# scripts/check-includes passes on this tree and fails, naming the file and line, on a small
# tree that breaks the table four ways: fiscal/ including processor/, product code including
# tests/ and sim/, and a room of the processor including a room above it.
# Usage: check_includes_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out" 2>/dev/null; exit 1; }

"$root/scripts/check-includes" "$root" > "$work/out" || fail "the project itself"

mkdir -p "$work/t/docs" "$work/t/fiscal/nfe" "$work/t/processor/core" "$work/t/processor/app" \
         "$work/t/processor/db" "$work/t/shared" "$work/t/tests/support" "$work/t/sim/sefaz" "$work/t/platform"
cp "$root/docs/architecture.md" "$work/t/docs/"
touch "$work/t/processor/core/core.h" "$work/t/tests/support/pg_cluster.h" "$work/t/sim/sefaz/emulator.h" \
      "$work/t/platform/platform.h" "$work/t/shared/text.h"
printf '#include "processor/core/core.h"\n' > "$work/t/fiscal/nfe/up.cpp"
printf '#include "shared/text.h"\n#include "processor/core/core.h"\n' > "$work/t/processor/db/up.cpp"
printf '#include "platform/platform.h"\n#include "tests/support/pg_cluster.h"\n' > "$work/t/shared/text.cpp"
printf '#include "sim/sefaz/emulator.h"\n' > "$work/t/processor/app/run.cpp"
printf '#include "tests/support/pg_cluster.h"\n#include "sim/sefaz/emulator.h"\n' > "$work/t/processor/app/run_test.cpp"
if "$root/scripts/check-includes" "$work/t" > "$work/out"; then fail "violations passed"; fi
grep -q "^fiscal/nfe/up.cpp:1: includes processor/core/core.h" "$work/out" || fail "fiscal/ including processor/"
grep -q "^processor/db/up.cpp:2: includes processor/core/core.h" "$work/out" || fail "a room including one above it"
grep -q "^shared/text.cpp:2: includes tests/support/pg_cluster.h" "$work/out" || fail "product code including tests/"
grep -q "^processor/app/run.cpp:1: includes sim/sefaz/emulator.h" "$work/out" || fail "product code including sim/"
! grep -q "shared/text.cpp:1:\|run_test.cpp\|db/up.cpp:1:" "$work/out" || fail "a permitted include was refused"
[ "$(grep -c ": includes " "$work/out")" = 4 ] || fail "unexpected findings"
echo "check-includes test passed"

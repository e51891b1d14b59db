#!/usr/bin/env bash
# scripts/pgcluster end to end: start a cluster, query both databases through the printed
# coordinates, re-create a scratch database, and check that stop leaves nothing behind.
# Usage: pgcluster_test.sh [REPOSITORY_ROOT]
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
script=$root/scripts/pgcluster
dir=$(mktemp -d /tmp/orl-pgtest-XXXXXX)
trap '"$script" stop "$dir" >/dev/null 2>&1 || true' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

eval "$("$script" start "$dir")"
[ -n "${ORL_TEST_PGPORT:-}" ] || fail "start printed no port"
[ "$ORL_TEST_PGHOST" = 127.0.0.1 ] || fail "host is $ORL_TEST_PGHOST"

q() {
  psql -X -At -v ON_ERROR_STOP=1 -h "$ORL_TEST_PGHOST" -p "$ORL_TEST_PGPORT" \
    -U "$ORL_TEST_PGUSER" -d "$1" -c "$2"
}

[ "$(q vendara 'SHOW server_encoding')" = WIN1252 ] || fail "vendara is not WIN1252"
[ "$(q remote 'SHOW server_encoding')" = UTF8 ] || fail "remote is not UTF8"
[ "$(q vendara "SELECT count(1) FROM information_schema.tables
                WHERE table_schema = 'public' AND table_name LIKE 'zv%cfi'")" -ge 11 ] \
  || fail "vendara lacks its tables"
[ "$(q vendara "SELECT cceSequencia('NFC', 'VEN', '1', 1, 1)")" = 1 ] \
  || fail "cceSequencia does not answer"
# Only the loopback address listens.
[ "$(q vendara 'SHOW listen_addresses')" = 127.0.0.1 ] || fail "listens beyond 127.0.0.1"

# createdb re-creates a database from scratch.
"$script" createdb "$dir" scratch WIN1252 "$root/sql/vendara.sql"
q scratch "INSERT INTO zvcfgcfi (cficmpcfg, cfivalcfg) VALUES ('CFIESTCFG', 'SP')" >/dev/null
"$script" createdb "$dir" scratch WIN1252 "$root/sql/vendara.sql"
[ "$(q scratch 'SELECT count(1) FROM zvcfgcfi')" = 0 ] || fail "createdb kept old rows"

# stop refuses folders it did not make.
other=$(mktemp -d /tmp/orl-pgtest-other-XXXXXX)
touch "$other/keep"
if "$script" stop "$other" 2>/dev/null; then fail "stop accepted a foreign folder"; fi
[ -f "$other/keep" ] || fail "stop touched a foreign folder"
rm -rf "$other"

"$script" stop "$dir"
[ ! -e "$dir" ] || fail "stop left $dir behind"
if psql -X -At -h 127.0.0.1 -p "$ORL_TEST_PGPORT" -U postgres -d vendara -c 'SELECT 1' \
    >/dev/null 2>&1; then
  fail "the server still answers after stop"
fi
echo "pgcluster_test: ok"

#!/usr/bin/env bash
# dorvaned against a real ERP database: the installation files a retry cannot mend end it at
# once with their own status; unregistered it waits and says why; registration, activation,
# one instance per folder, and a clean stop on SIGTERM.
# Usage: dorvaned_test.sh DORVANED SOURCE_ROOT
set -euo pipefail
dorvaned=$1
root=$2

work=$(mktemp -d /tmp/orl-dorvaned.XXXXXX)
pid=""
own_cluster=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$own_cluster" ] && "$root/scripts/pgcluster" stop "$own_cluster" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${ORL_TEST_PGPORT:-}" ]; then
  own_cluster=$(mktemp -d /tmp/orl-dorvaned-pg.XXXXXX)
  eval "$("$root/scripts/pgcluster" start "$own_cluster" $$)"
fi
export ORL_TEST_PGHOST ORL_TEST_PGPORT ORL_TEST_PGUSER
db=dorvaned_e2e
"$root/scripts/pgcluster" createdb - "$db" WIN1252 "$root/sql/vendara.sql" >/dev/null

sql() {
  local runas=()
  [ "$(id -u)" -eq 0 ] && runas=(runuser -u postgres --)
  "${runas[@]}" psql -X -q -A -t -v ON_ERROR_STOP=1 -h "$ORL_TEST_PGHOST" -p "$ORL_TEST_PGPORT" \
    -U "$ORL_TEST_PGUSER" -d "$db" -c "$1"
}
key() { sql "INSERT INTO ZVCFGCFI (CFICMPCFG, CFIVALCFG, CFIVA1CFG, CFIVA2CFG) VALUES ('CFI$1CFG', '$2', '', '$3')"; }
key EST SP ""; key NCG 12345678000195 ""; key SER 4711 ""; key AIC N ""; key FAN Loja ""
key VER 3.12 3.15; key RLS 182 0; key VEX 1 268; key NOM "" ""; key PCS "$work/com" ""
key NCD /x/loja.pfx ""; key NSC segredo ""; key MEC 1 ""; key NFE M ""; key NEA 2 ""

folder=$work/dorvane
mkdir -p "$folder"
printf '[LocalDados]\r\nLOJA=\\\\%s\\%s\r\n' "$ORL_TEST_PGHOST" "$db" > "$folder/ZVCFGCFI.INI"
printf '[BancoDados]\r\nPorta=%s\r\nUsuario=%s\r\n' "$ORL_TEST_PGPORT" "$ORL_TEST_PGUSER" > "$folder/DorvaneSeguro.ini"
chmod 600 "$folder/DorvaneSeguro.ini"
export ORL_USER_SETTINGS=$work/registry.ini DORVANE_SEGURO=$folder/DorvaneSeguro.ini

fail() { echo "FAIL: $*"; echo "--- output"; cat "$work/out" 2>/dev/null || true; exit 1; }

# What a retry cannot mend ends it at once, each with its status.
ends_with() {  # status text
  local rc=0
  timeout 10 "$dorvaned" --folder "$folder" >"$work/out" 2>&1 || rc=$?
  [ "$rc" = "$1" ] || fail "exit status $rc, expected $1"
  grep -q "$2" "$work/out" || fail "no message: $2"
}
mv "$folder/ZVCFGCFI.INI" "$work/ZVCFGCFI.INI"
ends_with 3 "Não foi possível encontrar o arquivo ZVCFGCFI.INI !"
mv "$work/ZVCFGCFI.INI" "$folder/ZVCFGCFI.INI"
chmod 644 "$folder/DorvaneSeguro.ini"
ends_with 4 "não pode ser lido por outros usuários"
chmod 600 "$folder/DorvaneSeguro.ini"
rc=0; "$dorvaned" --bad >/dev/null 2>&1 || rc=$?
[ "$rc" = 2 ] || fail "wrong arguments: exit status $rc"

# Not registered yet: it stays up, says why, and a stop ends it cleanly.
"$dorvaned" --folder "$folder" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do grep -q "nova tentativa de ativação" "$work/out" && break; sleep 0.1; done
grep -q "O ID registrado para o Dorvane não é válido !" "$work/out" || fail "no invalid-ID message"
kill -0 "$pid" 2>/dev/null || fail "ended while unregistered"
kill -TERM "$pid"
rc=0; wait "$pid" || rc=$?
pid=""
[ "$rc" = 0 ] || fail "stopped while waiting: exit status $rc"

"$dorvaned" --folder "$folder" --registrar >"$work/out" 2>&1 || fail "registration failed"
grep -q "ID para Dorvane registrado com sucesso!" "$work/out" || fail "no registration message"

# The ERP asks whether a processor is alive: a "TS" row in each queue table, answered "CT"
# within two seconds of the activation.
sql "INSERT INTO ZVNFCCFI (CFITIPNFC, CFIPRCNFC) VALUES ('NFC', 'TS');
     INSERT INTO ZVNFECFI (CFITIPNFE, CFIPRCNFE) VALUES ('NFE', 'TS');
     INSERT INTO ZVGNRCFI (CFIPRCGNR) VALUES ('TS')"
tests() {
  sql "SELECT (SELECT COUNT(*) FROM ZVNFCCFI WHERE CFIPRCNFC = 'TS') + (SELECT COUNT(*) FROM ZVNFECFI WHERE CFIPRCNFE = 'TS') + (SELECT COUNT(*) FROM ZVGNRCFI WHERE CFIPRCGNR = 'TS')"
}
"$dorvaned" --folder "$folder" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do grep -q "Dorvane Ativado." "$work/out" && break; sleep 0.05; done
grep -q "Dorvane Ativado." "$work/out" || fail "not activated"
for _ in $(seq 1 20); do [ "$(tests)" = 0 ] && break; sleep 0.1; done
[ "$(tests)" = 0 ] || fail "test rows not answered within two seconds"
[ "$(sql "SELECT COUNT(*) FROM ZVNFECFI WHERE CFIPRCNFE = 'CT'")" = 1 ] || fail "no CT"
grep -q "Respondendo aplicação remota..." "$work/out" || fail "no answer in the log"

if "$dorvaned" --folder "$folder" >"$work/second" 2>&1; then fail "second instance started"; fi
grep -q "Dorvane já está ativo!" "$work/second" || fail "no already-running message"

# A stop does not wait out the threads' sleeps (the error thread's is ten seconds).
started=$(date +%s%N)
kill -TERM "$pid"
wait "$pid" || fail "exit code $?"
pid=""
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$elapsed_ms" -lt 3000 ] || fail "the stop took $elapsed_ms ms"
grep -q "Dorvane Desativado." "$work/out" || fail "no deactivation"
ls "$folder"/NFe/*/LOGs/NFe-*.LOG >/dev/null 2>&1 || fail "no daily log file"
grep -q "Dorvane Ativado." "$folder"/NFe/*/LOGs/NFe-*.LOG || fail "log file lacks the activation"
echo "dorvaned scenario passed"

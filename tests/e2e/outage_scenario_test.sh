#!/usr/bin/env bash
# A store's bad day with the database: dorvaned started while PostgreSQL is down stays up,
# says why (not that the ERP's version is wrong) and activates when it comes back; then, with NFC-e and NF-e rows queued, PostgreSQL
# stops for 15 seconds and afterwards restarts three times in quick succession. dorvaned
# stays up, every row ends "CE" with its own number and the protocol SEFAZ holds, and SEFAZ
# holds each document once.
# Usage: outage_scenario_test.sh DORVANED SEFAZ_SIM SOURCE_ROOT SCHEMAS
set -euo pipefail
dorvaned=$1
sefaz_sim=$2
root=$3
schemas=$4

work=$(mktemp -d /tmp/orl-outage.XXXXXX)
own_cluster_always=1  # this test stops its server
# shellcheck source=store_fixture.sh
. "$(dirname "$0")/store_fixture.sh"
trap store_cleanup EXIT
store_setup
pg() { "$root/scripts/pgcluster" "$1" "$own_cluster" >/dev/null; }
alive() { kill -0 "$dpid" 2>/dev/null || fail "dorvaned ended (status $(wait "$dpid"; echo $?))"; }

# ---- started with the database down: it stays up, says why once, activates within ten
# seconds of the database coming back, works a sale, and a stop ends it at once
pg halt
run=$((run + 1))
"$dorvaned" --folder "$folder" > "$work/out.$run" 2>&1 &
dpid=$!
sleep 8  # the first try and the one five seconds later
alive
[ "$(grep -c "Não foi possível conectar no banco de dados" "$work/out.$run")" = 1 ] ||
  fail "the reason is not told exactly once: $(cat "$work/out.$run")"
grep -q "nova tentativa de ativação a cada 5 segundos" "$work/out.$run" || fail "no waiting notice"
! grep -q "versão atual do VENDARA" "$work/out.$run" ||
  fail "the version check ran on values it never read"
pg resume
for _ in $(seq 1 100); do grep -q "Dorvane Ativado." "$work/out.$run" && break; sleep 0.1; done
grep -q "Dorvane Ativado." "$work/out.$run" || fail "not active ten seconds after the database came back"
queue NFC 100 nfce_sale.ini
wait_final NFC 100 300 || fail "the sale is still queued"
[ "$(prc NFC 100)" = CE ] || fail "the sale ended $(prc NFC 100): $(row NFC 100 CFIRETNFC)"
started=$(date +%s%N)
kill -TERM "$dpid"
rc=0; wait "$dpid" || rc=$?
dpid=""
[ "$rc" = 0 ] || fail "SIGTERM: exit status $rc"
[ $(( ($(date +%s%N) - started) / 1000000 )) -lt 2000 ] || fail "SIGTERM took two seconds or more"
echo "start with the database down: waited, told why once, activated and worked a sale"

# ---- outages while rows are worked
control POST /sim/faults "NFeAutorizacao4 delay=300" > /dev/null
start
rows=""
for ope in $(seq 101 116); do queue NFC "$ope" nfce_sale.ini; rows="$rows NFC:$ope"; done
for ope in $(seq 201 204); do queue NFE "$ope" nfe_sale_transport.ini; rows="$rows NFE:$ope"; done
for _ in $(seq 1 100); do
  [ "$(sql -c "SELECT COUNT(*) FROM ZVNFCCFI WHERE CFIPRCNFC = 'CE'")" -ge 3 ] && break
  sleep 0.1
done
pg halt
sleep 15
alive
pg resume
for _ in 1 2 3; do
  sleep 1
  pg halt
  sleep 0.25
  pg resume
done
alive
for r in $rows; do
  wait_final "${r%%:*}" "${r##*:}" 900 || fail "${r} still queued"
done
alive

[ "$(sql -c "SELECT COUNT(*) || '|' || COUNT(DISTINCT CFINCFNFC) FROM ZVNFCCFI WHERE CFIPRCNFC = 'CE' AND CFISTANFC = 100 AND length(CFIRECNFC) = 15")" = "17|17" ] ||
  fail "NFC-e rows: $(sql -c "SELECT CFIOPENFC || ' ' || CFIPRCNFC || ' ' || CFIRETNFC FROM ZVNFCCFI")"
[ "$(sql -c "SELECT COUNT(*) || '|' || COUNT(DISTINCT CFINUMNFE) FROM ZVNFECFI WHERE CFIPRCNFE = 'CE' AND CFISTANFE = 100 AND length(CFIRECNFE) = 15")" = "4|4" ] ||
  fail "NF-e rows: $(sql -c "SELECT CFICODNFE || ' ' || CFIPRCNFE || ' ' || CFIRETNFE FROM ZVNFECFI")"
[ "$(sql -c "SELECT COUNT(*) FROM ( SELECT CFITIPCCH, CFIOPECCH FROM ZVCCHCFI GROUP BY 1, 2 HAVING COUNT(DISTINCT CFICHVCCH) > 1 ) AS t")" = 0 ] ||
  fail "an operation got more than one key"
state=$(control GET /sim/state)
grep -q '^documents=21$' <<< "$state" || fail "SEFAZ holds: $(grep '^documents' <<< "$state")"
# Every row's key and protocol are the ones SEFAZ holds.
held=$(grep '^doc ' <<< "$state" | awk '{print $2 "|" $3}' | sort)
stored=$( (sql -c "SELECT CFICHVNFC || '|' || CFIRECNFC FROM ZVNFCCFI"
           sql -c "SELECT CFICHVNFE || '|' || CFIRECNFE FROM ZVNFECFI") | sort)
[ "$held" = "$stored" ] || fail "stored results differ from what SEFAZ holds"
for r in NFC:101 NFC:116 NFE:204; do
  stored_xml "${r%%:*}" "${r##*:}" "$work/judged.xml"
  judge "$work/judged.xml"
done

kill -TERM "$dpid"
wait "$dpid" || true
dpid=""
echo "outage scenario passed: 21 documents, each authorised and stored once"

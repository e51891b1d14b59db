#!/usr/bin/env bash
# Emission end to end with processes: dorvaned against a real ERP database and sefaz-sim
# over TLS. An NFC-e row becomes "CE" with a document that xmllint and xmlsec1 accept; then,
# for an NFC-e and an NF-e, dorvaned is killed (SIGKILL) while SEFAZ holds the answer and
# started again: the row ends "CE" once, with one number, one key, and the stored document
# is the one SEFAZ authorised.
# Usage: emission_scenario_test.sh DORVANED SEFAZ_SIM SOURCE_ROOT SCHEMAS
set -euo pipefail
dorvaned=$1
sefaz_sim=$2
root=$3
schemas=$4

work=$(mktemp -d /tmp/orl-emission.XXXXXX)
# shellcheck source=store_fixture.sh
. "$(dirname "$0")/store_fixture.sh"
trap store_cleanup EXIT
store_setup

# ---- an NFC-e row to "CE"
start
queue NFC 1 nfce_sale.ini
t0=$(date +%s%N)
wait_final NFC 1 100 || fail "NFC-e row still queued"
t1=$(date +%s%N)
[ "$(row NFC 1 "CFIPRCNFC || '|' || CFINCFNFC || '|' || CFISTANFC || '|' || CFIBK1NFC || '|' || length(CFICHVNFC) || '|' || length(CFIRECNFC)")" = "CE|1|100|E|44|15" ] ||
  fail "row: $(row NFC 1 "CFIPRCNFC || '|' || CFIRETNFC")"
stored_xml NFC 1 "$work/nfce.xml"
judge "$work/nfce.xml"
[ "$(sql -c "SELECT '[' || TRIM(CFISTACCE) || ']' FROM ZVCCECFI WHERE CFITIPCCE = 'NFC'")" = "[]" ] || fail "lock not released"
echo "NFC-e authorised in $(( (t1 - t0) / 1000000 )) ms from insert"

# ---- killed while SEFAZ holds the answer, then started again
killed_scenario() {  # NFC|NFE operation sample
  control POST /sim/faults "NFeAutorizacao4 delay=4000 count=1" > /dev/null
  local out=$work/out.$run
  local before
  before=$(grep -c "Enviando para SEFAZ" "$out" || true)
  queue "$1" "$2" "$3"
  for _ in $(seq 1 100); do
    [ "$(grep -c "Enviando para SEFAZ" "$out" || true)" -gt "$before" ] && break
    sleep 0.1
  done
  sleep 1  # the request is at SEFAZ, which authorises it and holds the answer
  kill -KILL "$dpid"
  wait "$dpid" 2>/dev/null || true
  dpid=""
  [ "$(prc "$1" "$2")" = EN ] || fail "$1 row left the queue before the kill: $(prc "$1" "$2")"
  start
  wait_final "$1" "$2" 200 || fail "$1 row still queued after the restart"
  # The first transmission reached SEFAZ: the same document sent again is a duplicate, which
  # the processor resolves by consulting the key.
  grep -q "Consultando NF" "$work/out.$run" || fail "$1: the restart did not meet the first document"
  local s=NFC num=CFINCFNFC
  [ "$1" = NFE ] && s=NFE num=CFINUMNFE
  [ "$(row "$1" "$2" "CFIPRC${s}")" = CE ] || fail "$1 row: $(row "$1" "$2" "CFIRET${s}")"
  [ "$(sql -c "SELECT COUNT(DISTINCT CFICHVCCH) || '|' || COUNT(DISTINCT CFINUMCCH) FROM ZVCCHCFI WHERE CFITIPCCH = '$1' AND CFIOPECCH = $2")" = "1|1" ] ||
    fail "$1: more than one key or number for the operation"
  [ "$(row "$1" "$2" "CFICHV${s}")" = "$(sql -c "SELECT CFICHVCCH FROM ZVCCHCFI WHERE CFITIPCCH = '$1' AND CFIOPECCH = $2 LIMIT 1")" ] ||
    fail "$1: stored key is not the logged one"
  stored_xml "$1" "$2" "$work/killed-$1.xml"
  judge "$work/killed-$1.xml"
  echo "$1 killed mid-transmission: authorised once, number $(row "$1" "$2" "$num")"
}
killed_scenario NFC 2 nfce_sale.ini
killed_scenario NFE 3 nfe_sale_transport.ini

kill -TERM "$dpid"
wait "$dpid" || true
dpid=""
echo "emission scenario passed"

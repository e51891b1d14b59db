#!/usr/bin/env bash
# Emission end to end with processes: dorvaned against a real ERP database and sefaz-sim
# over TLS. An NFC-e row becomes "CE" with a document that xmllint and xmlsec1 accept; then,
# for an NFC-e and an NF-e, dorvaned is killed (SIGKILL) while SEFAZ holds the answer and
# started again: the row ends "CE" once, with one number, one key, and the stored document
# is the one SEFAZ authorised.
# Usage: emission_scenario_test.sh DORVANED SEFAZ_SIM SOURCE_ROOT MATERIAL
set -euo pipefail
dorvaned=$1
sefaz_sim=$2
root=$3
material=$4
schemas=$material/schemas/nfe/PL_010_V1.30

work=$(mktemp -d /tmp/orl-emission.XXXXXX)
chmod 755 "$work"
dpid=""
spid=""
own_cluster=""
cleanup() {
  [ -n "$dpid" ] && kill "$dpid" 2>/dev/null || true
  [ -n "$spid" ] && kill "$spid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "$own_cluster" ] && "$root/scripts/pgcluster" stop "$own_cluster" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- processor output"; cat "$work"/out* 2>/dev/null | tail -n 60 || true; exit 1; }

export ORL_TEST_CERT_PASSWORD=e2e-senha-123
"$root/scripts/make-test-cert" "$work/certs" >/dev/null

if [ -z "${ORL_TEST_PGPORT:-}" ]; then
  own_cluster=$work/pg
  mkdir -p "$own_cluster"
  eval "$("$root/scripts/pgcluster" start "$own_cluster" $$)"
fi
export ORL_TEST_PGHOST ORL_TEST_PGPORT ORL_TEST_PGUSER
db=emission_e2e_$$
"$root/scripts/pgcluster" createdb - "$db" WIN1252 "$root/sql/vendara.sql" >/dev/null
export PGCLIENTENCODING=UTF8
sql() {
  local runas=()
  [ "$(id -u)" -eq 0 ] && runas=(runuser -u postgres --)
  "${runas[@]}" psql -X -q -A -t -v ON_ERROR_STOP=1 -h "$ORL_TEST_PGHOST" -p "$ORL_TEST_PGPORT" \
    -U "$ORL_TEST_PGUSER" -d "$db" "$@"
}
mkdir -p "$work/com" "$work/dorvane"
chmod 777 "$work/com"
key() {
  # psql fills :'name' only in what it reads, not in -c.
  sql -v k="CFI$1CFG" -v v1="$2" -v v3="${3:-}" \
    <<< "INSERT INTO ZVCFGCFI (CFICMPCFG, CFIVALCFG, CFIVA1CFG, CFIVA2CFG) VALUES (:'k', :'v1', '', :'v3')"
}
key EST SP; key NCG 12345678000195; key SER 4711; key AIC N; key FAN "Loja E2E"
key VER 3.12 3.15; key RLS 182 0; key VEX 1 268; key NOM ""; key PCS "$work/com/"
key NCD "$work/certs/client.pfx"; key NSC "$ORL_TEST_CERT_PASSWORD"; key MEC 3; key NIT 000001
key NCT E2E-CSC-0001; key NAM 2; key NFE M; key NEA 2

"$sefaz_sim" --port 0 --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  --client-ca "$work/certs/ca.pem" --schemas "$schemas" > "$work/sefaz.out" 2>&1 &
spid=$!
for _ in $(seq 1 50); do grep -q listening "$work/sefaz.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/sefaz.out" | head -n 1)
[ -n "$port" ] || fail "sefaz-sim did not start: $(cat "$work/sefaz.out")"
control() {  # method path [body]
  curl -s -X "$1" --cacert "$work/certs/ca.pem" --cert "$work/certs/client.pem" \
    --key "$work/certs/client.key" --data-binary "${3:-}" "https://127.0.0.1:$port$2"
}

folder=$work/dorvane
printf '[LocalDados]\r\nLOJA=\\\\%s\\%s\r\n' "$ORL_TEST_PGHOST" "$db" > "$folder/ZVCFGCFI.INI"
printf '[BancoDados]\r\nPorta=%s\r\nUsuario=%s\r\n' "$ORL_TEST_PGPORT" "$ORL_TEST_PGUSER" > "$folder/DorvaneSeguro.ini"
chmod 600 "$folder/DorvaneSeguro.ini"
printf '[Geral]\r\nIniciarAtivo=1\r\nModoSincronoNFCe=1\r\nModoSincronoNFe=1\r\nPastaSchemas=%s\r\n[WebService]\r\nEnderecoBase=https://127.0.0.1:%s\r\nArquivoCA=%s\r\n' \
  "$schemas" "$port" "$work/certs/ca.pem" > "$folder/Dorvane.ini"
export ORL_USER_SETTINGS=$work/registry.ini DORVANE_SEGURO=$folder/DorvaneSeguro.ini
"$dorvaned" --folder "$folder" --registrar > "$work/out.reg" 2>&1 || fail "registration failed"

run=0
start() {
  run=$((run + 1))
  "$dorvaned" --folder "$folder" > "$work/out.$run" 2>&1 &
  dpid=$!
  for _ in $(seq 1 100); do grep -q "Dorvane Ativado." "$work/out.$run" && return 0; sleep 0.1; done
  fail "not activated"
}
queue() {  # NFC|NFE operation sample
  local now text
  now=$(date -u -d '-3 hours' '+%d/%m/%Y %H:%M:%S')
  text=$(iconv -f WINDOWS-1252 -t UTF-8 "$root/processor/document/samples/$3" |
         sed "s#^Ide_dEmi=.*#Ide_dEmi=$now#; s#^Ide_dSaiEnt=.*#Ide_dSaiEnt=$now#")
  if [ "$1" = NFC ]; then
    sql -v cmd="$text" -v ope="$2" <<< "INSERT INTO ZVNFCCFI (CFITIPNFC, CFIPRCNFC, CFIVMFNFC, CFIORINFC, CFIOPENFC, CFINLJNFC, CFINSENFC, CFICMDNFC) VALUES ('NFC', 'EN', '4.0.110', 'VEN', :ope, 1, '1', :'cmd')"
  else
    sql -v cmd="$text" -v ope="$2" <<< "INSERT INTO ZVNFECFI (CFITIPNFE, CFIPRCNFE, CFIVMFNFE, CFICODNFE, CFINLJNFE, CFISERNFE, CFICMDNFE) VALUES ('NFE', 'EN', '4.0.110', :ope, 1, '1', :'cmd')"
  fi
}
row() {  # NFC|NFE operation columns
  if [ "$1" = NFC ]; then sql -c "SELECT $3 FROM ZVNFCCFI WHERE CFIOPENFC = $2"
  else sql -c "SELECT $3 FROM ZVNFECFI WHERE CFICODNFE = $2"; fi
}
prc() { if [ "$1" = NFC ]; then row NFC "$2" CFIPRCNFC; else row NFE "$2" CFIPRCNFE; fi; }
wait_final() {  # NFC|NFE operation tenths
  for _ in $(seq 1 "$3"); do
    case "$(prc "$1" "$2")" in EN) sleep 0.1 ;; *) return 0 ;; esac
  done
  return 1
}
# The stored document back from its storage form (' " ` are kept as ½ ¾ ¨).
stored_xml() {  # NFC|NFE operation file
  local col=CFIXMLNFC
  [ "$1" = NFE ] && col=CFIXMLNFE
  row "$1" "$2" "$col" | sed "s/½/'/g; s/¾/\"/g; s/¨/\`/g" > "$3"
}
judge() {  # file
  xmllint --noout --schema "$schemas/procNFe_v4.00.xsd" "$1" > "$work/judge.out" 2>&1 ||
    fail "schema: $(cat "$work/judge.out")"
  xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe \
    --trusted-pem "$work/certs/ca.pem" "$1" > "$work/judge.out" 2>&1 ||
    fail "signature: $(cat "$work/judge.out")"
  local digest digval
  digest=$(sed -n 's#.*<DigestValue>\([^<]*\)</DigestValue>.*#\1#p' "$1")
  digval=$(sed -n 's#.*<digVal>\([^<]*\)</digVal>.*#\1#p' "$1")
  [ -n "$digest" ] && [ "$digest" = "$digval" ] || fail "stored digest $digest is not the protocol's $digval"
}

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

#!/usr/bin/env bash
# sefaz-sim as a program: usage, port 0 announced on the first line, a status call through
# the curl command with a client certificate, a fault file, the control endpoint, a refused
# client without certificate, and a clean stop on SIGTERM.
# Usage: sefaz_cli_test.sh SEFAZ_SIM SOURCE_ROOT SCHEMAS
set -euo pipefail
sim=$1 root=$2 schemas=$3
work=$(mktemp -d)
pid=
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Usage and option errors.
set +e
"$sim" >/dev/null 2>"$work/usage.txt"; rc=$?
set -e
[[ $rc -eq 2 ]] || fail "no arguments: exit $rc"
grep -q "^Uso: sefaz-sim --port P" "$work/usage.txt" || fail "no usage text"

export SEFAZ_CLI_TEST_PASS=senha-de-teste
bash "$root/scripts/make-test-cert" --password-env SEFAZ_CLI_TEST_PASS "$work/certs" >/dev/null
# No --schemas: the emulator finds the package shipped beside it.
unset ORL_NFE_SCHEMAS
common=(--cert "$work/certs/server.pem" --key "$work/certs/server.key" --client-ca "$work/certs/ca.pem")

printf 'NFeStatusServico4 explode=1\n' >"$work/bad-faults.txt"
set +e
"$sim" --port 0 "${common[@]}" --faults "$work/bad-faults.txt" >/dev/null 2>"$work/bad.txt"; rc=$?
set -e
[[ $rc -eq 1 ]] || fail "bad fault file: exit $rc"
grep -q "linha 1" "$work/bad.txt" || fail "bad fault file: $(cat "$work/bad.txt")"

printf '# the first status call finds the service stopped\nNFeStatusServico4 status=108 count=1\n' >"$work/faults.txt"
"$sim" --port 0 "${common[@]}" --faults "$work/faults.txt" --data "$work/data" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
for _ in $(seq 100); do
  [[ -s "$work/out.txt" ]] && break
  kill -0 "$pid" 2>/dev/null || fail "did not start: $(cat "$work/err.txt")"
  sleep 0.1
done
line=$(head -n1 "$work/out.txt")
[[ "$line" =~ ^sefaz-sim\ listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "first line: $line"
port=${BASH_REMATCH[1]}

ns=http://www.portalfiscal.inf.br/nfe
wsdl=$ns/wsdl/NFeStatusServico4
body="<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg xmlns=\"$wsdl\"><consStatServ xmlns=\"$ns\" versao=\"4.00\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ></nfeDadosMsg></soap12:Body></soap12:Envelope>"
status() {
  curl -sS --max-time 20 --cacert "$work/certs/ca.pem" "$@" \
    -H "Content-Type: application/soap+xml; charset=utf-8; action=\"$wsdl/nfeStatusServicoNF\"" \
    --data-binary "$body" "https://localhost:$port/ws/NFeStatusServico4.asmx"
}
client=(--cert "$work/certs/client.pem" --key "$work/certs/client.key")
status "${client[@]}" | grep -q "<cStat>108</cStat>" || fail "the fault file was not applied"
answer=$(status "${client[@]}")
grep -q "<cStat>107</cStat><xMotivo>Serviço em Operação</xMotivo>" <<<"$answer" || fail "status: $answer"
if status >/dev/null 2>&1; then fail "a client without certificate was served"; fi

control() { curl -sS --max-time 20 --cacert "$work/certs/ca.pem" "${client[@]}" "$@"; }
control "https://localhost:$port/sim/state" | grep -q "^calls NFeStatusServico4 2$" || fail "state counters"
control --data-binary 'NFeStatusServico4 http=500' "https://localhost:$port/sim/faults" | grep -q '^ok$' || fail "faults"
code=$(status "${client[@]}" -o /dev/null -w '%{http_code}' || true)
[[ "$code" == 500 ]] || fail "http fault: $code"

kill -TERM "$pid"
set +e
wait "$pid"; rc=$?
set -e
pid=
[[ $rc -eq 0 ]] || fail "exit after SIGTERM: $rc"
grep -q "^sefaz-sim stopped$" "$work/out.txt" || fail "no clean stop"
echo "sefaz_cli_test: ok"

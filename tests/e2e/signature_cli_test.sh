#!/usr/bin/env bash
# fiscal-cli sign/verify end to end: certificates from scripts/make-test-cert, documents from
# the reference examples, xmlsec1 as the independent verifier.
# Usage: signature_cli_test.sh FISCAL_CLI SOURCE_ROOT EXAMPLES
set -uo pipefail
cli=$1 root=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

export SIG_TEST_PASS='s3nha de teste'
"$root/scripts/make-test-cert" --password-env SIG_TEST_PASS "$work/certs" >/dev/null || { echo "make-test-cert failed" >&2; exit 1; }
pfx=$work/certs/client.pfx

judge() {  # judge FILE ELEMENT: xmlsec1 trusting only the test CA
  xmlsec1 --verify --id-attr:Id "http://www.portalfiscal.inf.br/nfe:$2" --trusted-pem "$work/certs/ca.pem" "$1" >/dev/null 2>&1
}

# Signing replaces the example's signature; the element comes from the root.
for case in "08-envEvento-cancelamento.xml infEvento" "10-envEvento-cce.xml infEvento" "11-inutNFe.xml infInut"; do
  set -- $case
  out=$work/signed-$1
  "$cli" sign --pfx "$pfx" --password-env SIG_TEST_PASS "$examples/$1" >"$out" 2>"$work/err" || fail "sign $1: $(cat "$work/err")"
  [[ "$("$cli" verify "$out")" == OK ]] || fail "verify $1"
  judge "$out" "$2" || fail "xmlsec1 refused our signature of $1"
  cmp -s "$out" "$examples/$1" && fail "$1 still carries the old signature"
done

# A changed document is refused, with the reason on stderr and exit code 1.
sed 's/<xJust>Erro/<xJust>ERRO/' "$work/signed-08-envEvento-cancelamento.xml" >"$work/tampered.xml"
"$cli" verify "$work/tampered.xml" >"$work/out" 2>"$work/err"; rc=$?
[[ $rc -eq 1 ]] || fail "tampered document: exit $rc"
grep -q "DigestValue não confere" "$work/err" || fail "tampered document: $(cat "$work/err")"
judge "$work/tampered.xml" infEvento && fail "xmlsec1 accepted the tampered document"

"$cli" verify "$examples/14-consSitNFe.xml" >/dev/null 2>"$work/err"; rc=$?
[[ $rc -eq 1 ]] && grep -q "Documento sem assinatura" "$work/err" || fail "unsigned document: exit $rc $(cat "$work/err")"

# The password is read from the environment only and never shown.
export SIG_WRONG_PASS='senha-errada-42'
"$cli" sign --pfx "$pfx" --password-env SIG_WRONG_PASS "$examples/11-inutNFe.xml" >"$work/out" 2>"$work/err"; rc=$?
[[ $rc -eq 1 ]] && grep -q "Senha do certificado inválida" "$work/err" || fail "wrong password: exit $rc $(cat "$work/err")"
grep -q "senha-errada-42" "$work/out" "$work/err" && fail "the password was echoed"
"$cli" sign --pfx "$pfx" --password 'senha' "$examples/11-inutNFe.xml" >/dev/null 2>"$work/err"; rc=$?
[[ $rc -eq 2 ]] && grep -q -- "--password-env" "$work/err" || fail "--password accepted: exit $rc"
"$cli" sign --pfx "$pfx" --password-env SIG_UNSET_VAR "$examples/11-inutNFe.xml" >/dev/null 2>"$work/err"; rc=$?
[[ $rc -eq 2 ]] && grep -q "SIG_UNSET_VAR não definida" "$work/err" || fail "unset variable: exit $rc"

[[ $failures -eq 0 ]] && echo "signature_cli_test: all passed"
exit $((failures > 0))

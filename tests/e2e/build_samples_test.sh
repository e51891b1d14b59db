#!/bin/sh
# fiscal-cli build on the realistic pre-documents: each document must satisfy the official
# schemas as judged by xmllint (with a placeholder signature, since the schema requires
# one) and by `fiscal-cli validate --unsigned`. Then bad pre-documents must end in the exact
# error text, a non-zero exit and no XML.
set -u
cli=$1
samples=$2
schemas=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# name model CFG_AtivaIBSCBS (the net-value setting stays off: the schema does not know it)
for spec in nfce_sale:65:S nfe_sale_transport:55:S nfe_return:55:N nfe_import:55:N nfe_debit_note:55:N; do
  name=${spec%%:*}; rest=${spec#*:}; model=${rest%%:*}; ibs=${rest#*:}
  common="--ini $samples/$name.ini --model $model --number 4412 --operation 1234 --today 2026-03-07 --set CFG_AtivaIBSCBS=$ibs --set CFG_AtivaProdLiq=N"
  # shellcheck disable=SC2086
  if ! "$cli" build $common --placeholder-signature >"$work/$name.sig.xml" 2>"$work/$name.err"; then
    fail "build $name"; cat "$work/$name.err"; continue
  fi
  # shellcheck disable=SC2086
  "$cli" build $common >"$work/$name.xml" 2>/dev/null
  if ! xmllint --noout --schema "$schemas/nfe_v4.00.xsd" "$work/$name.sig.xml" 2>"$work/$name.lint"; then
    fail "xmllint refused $name"; cat "$work/$name.lint"
  fi
  if ! "$cli" validate --schemas "$schemas" --unsigned "$work/$name.xml" >/dev/null 2>"$work/$name.val"; then
    fail "fiscal-cli validate refused $name"; cat "$work/$name.val"
  fi
done

# The same input gives the same bytes when the date is fixed.
"$cli" build --ini "$samples/nfce_sale.ini" --model 65 --number 7 --operation 1234 --today 2026-03-07 >"$work/a.xml"
"$cli" build --ini "$samples/nfce_sale.ini" --model 65 --number 7 --operation 1234 --today 2026-03-07 >"$work/b.xml"
cmp -s "$work/a.xml" "$work/b.xml" || fail "two builds of the same pre-document differ"
# NFC-e cNF: day 7 and operation 1234 give 71234, in the key and in ide/cNF.
grep -q '<cNF>00071234</cNF>' "$work/a.xml" || fail "NFC-e cNF is not 00071234"

# Bad pre-documents: exact text on stderr, nothing on stdout.
expect_error() {  # file model expected-text exit
  out=$("$cli" build --ini "$1" --model "$2" --number 1 --operation 1 --today 2026-03-07 2>"$work/err")
  rc=$?
  [ "$rc" -eq "$4" ] || fail "$1: exit $rc, expected $4"
  [ -z "$out" ] || fail "$1: printed a document"
  grep -qxF "$3" "$work/err" || { fail "$1: expected '$3'"; cat "$work/err"; }
}
sed 's/^001_Prod_Imposto_ICMS_CST=00\r$/001_Prod_Imposto_ICMS_CST=99\r/' "$samples/nfe_return.ini" >"$work/badcst.ini"
expect_error "$work/badcst.ini" 55 "Erro: Valor string inválido para TCSTIcms: 99" 1
sed 's/^Ide_tpEmis=1\r$/Ide_tpEmis=X\r/' "$samples/nfe_return.ini" >"$work/badtpemis.ini"
expect_error "$work/badtpemis.ini" 55 "Erro: Valor string inválido para TACBrTipoEmissao: X" 1
expect_error "$work/missing.ini" 55 "Erro: arquivo não encontrado: $work/missing.ini" 2

[ $status -eq 0 ] && echo "OK"
exit $status

#!/bin/sh
# Runs `fiscal-cli sample` for each model and variant, validates the output with
# `xmllint --schema` (an independent judge) and with `fiscal-cli validate`, then checks
# that a document missing a required element is refused by both.
set -u
cli=$1
schemas=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for args in "55" "55 --variant simples" "65" "65 --variant normal"; do
  name=$(echo "$args" | tr ' ' '_')
  # shellcheck disable=SC2086
  # The schemas require ds:Signature: xmllint judges the sample with a placeholder one,
  # our validator the unsigned sample itself (--unsigned).
  # shellcheck disable=SC2086
  "$cli" sample --model $args --placeholder-signature >"$work/$name.sig.xml"
  # shellcheck disable=SC2086
  if ! "$cli" sample --model $args >"$work/$name.xml"; then
    echo "FAIL: sample --model $args"; status=1; continue
  fi
  if ! xmllint --noout --schema "$schemas/nfe_v4.00.xsd" "$work/$name.sig.xml" 2>"$work/$name.err"; then
    echo "FAIL: xmllint refused sample $args"; cat "$work/$name.err"; status=1
  fi
  # No --schemas: the package shipped beside the program.
  if ! env -u ORL_NFE_SCHEMAS "$cli" validate --unsigned "$work/$name.xml" >/dev/null; then
    echo "FAIL: fiscal-cli validate refused sample $args"; status=1
  fi
  # Without emit/CNPJ and without ide/natOp: both judges must refuse.
  sed -e 's#<emit><CNPJ>[0-9]*</CNPJ>#<emit>#' "$work/$name.sig.xml" >"$work/$name.nocnpj.xml"
  sed -e 's#<natOp>[^<]*</natOp>##' "$work/$name.sig.xml" >"$work/$name.nonatop.xml"
  for broken in nocnpj nonatop; do
    if xmllint --noout --schema "$schemas/nfe_v4.00.xsd" "$work/$name.$broken.xml" 2>/dev/null; then
      echo "FAIL: xmllint accepted $name.$broken"; status=1
    fi
    if "$cli" validate --schemas "$schemas" "$work/$name.$broken.xml" >/dev/null 2>"$work/$name.$broken.err"; then
      echo "FAIL: fiscal-cli validate accepted $name.$broken"; status=1
    elif ! grep -q "Elemento" "$work/$name.$broken.err"; then
      echo "FAIL: no readable message for $name.$broken"; cat "$work/$name.$broken.err"; status=1
    fi
  done
done
[ $status -eq 0 ] && echo "OK"
exit $status

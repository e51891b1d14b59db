#!/bin/sh
# Runs `fiscal-cli txt2xml` on the TXT samples, validates each XML with `xmllint --schema`
# (a 2.00 sample is dated today in São Paulo and completed with the three options)
# (with a placeholder signature, as the schemas require one), and checks that a refused
# file gives exit status 1, an "Erro: " naming the line, and no XML file.
set -u
cli=$1
schemas=$2
data=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$cli" sample --model 55 --placeholder-signature | sed -e 's#.*\(<Signature xmlns.*</Signature>\).*#\1#' >"$work/signature"
today=$(date -u -d '-3 hours' +%F)
for txt in "$data"/emitter-*.txt; do
  name=$(basename "$txt" .txt)
  mkdir -p "$work/$name"
  options=""
  case $name in *-2.00-*)
    sed -e "s/2024-01-15/$today/g" -e 's/^A|2.00|NFe[0-9]*|/A|2.00||/' "$txt" >"$work/$name.txt"
    txt="$work/$name.txt"
    options="--ind-final 0 --ind-pres 1 --t-pag 15";;
  esac
  # shellcheck disable=SC2086
  if ! path=$("$cli" txt2xml "$txt" --out "$work/$name" $options); then
    echo "FAIL: txt2xml $name"; status=1; continue
  fi
  [ -f "$path" ] || { echo "FAIL: $name: no file at $path"; status=1; continue; }
  awk -v sig="$(cat "$work/signature")" '{ i = index($0, "</infNFe>"); if (i) $0 = substr($0, 1, i + 8) sig substr($0, i + 9); print }' \
    "$path" >"$work/$name.sig.xml"
  if ! xmllint --noout --schema "$schemas/nfe_v4.00.xsd" "$work/$name.sig.xml" 2>"$work/$name.err"; then
    echo "FAIL: xmllint refused $name"; cat "$work/$name.err"; status=1
  fi
done
mkdir -p "$work/bad"
sed -e 's#^I|1001||PRODUTO EXEMPLO|84715010||5102|UN|2.0000|50.0000000000|100.00|#I|1001||PRODUTO EXEMPLO|84715010||5102|UN|2.0000|50.0000000000|1OO.00|#' \
  "$data/emitter-4.00-illustration.txt" >"$work/bad.txt"
if "$cli" txt2xml "$work/bad.txt" --out "$work/bad" >"$work/bad.out" 2>"$work/bad.err"; then
  echo "FAIL: a bad value was accepted"; status=1
elif ! grep -q "^Erro: Linha 11, registro I, campo vProd:" "$work/bad.err"; then
  echo "FAIL: the refusal does not name the line and field"; cat "$work/bad.err"; status=1
fi
if [ -n "$(ls -A "$work/bad")" ]; then
  echo "FAIL: a refused file left an XML behind"; status=1
fi
# Two documents in one file: the first is converted and the count is reported.
mkdir -p "$work/two"
{ cat "$data/emitter-4.00-illustration.txt"; grep -v '^NOTAFISCAL' "$data/emitter-4.00-illustration.txt"; } >"$work/two.txt"
if ! "$cli" txt2xml "$work/two.txt" --out "$work/two" >/dev/null 2>"$work/two.err"; then
  echo "FAIL: a file of two documents was refused"; cat "$work/two.err"; status=1
elif ! grep -q "declara 1 nota(s) e o arquivo tem 2" "$work/two.err"; then
  echo "FAIL: the document count was not reported"; cat "$work/two.err"; status=1
fi
exit $status

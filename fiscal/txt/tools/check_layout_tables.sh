#!/bin/sh
# The checked-in layout tables must be what the generator makes of the layout forms.
set -u
tools=$(dirname "$0")
status=0
for pair in 200:2.00 310:3.10 400:4.00; do
  suffix=${pair%%:*}
  version=${pair##*:}
  if ! python3 "$tools/gen_layout_tables.py" "$tools/forms/emitter-$version.json" "$suffix" |
      diff -u "$tools/../layouts/layout_$suffix.cpp" - >/dev/null; then
    echo "FAIL: layouts/layout_$suffix.cpp is not what tools/gen_layout_tables.py makes of forms/emitter-$version.json"
    status=1
  fi
done
exit $status

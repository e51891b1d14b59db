#!/usr/bin/env bash
# The Debian package as a store's technician gets it: scripts/package builds it from this
# build tree (lintian must find no error), it is unpacked into a throwaway root, and the
# dorvaned and sefaz-sim of that root, with the schemas installed beside them, authorise an
# NFC-e against a real ERP database.
# Usage: package_test.sh BUILD_DIR SOURCE_ROOT
set -euo pipefail
build=$1
root=$2

work=$(mktemp -d /tmp/orl-package.XXXXXX)
# shellcheck source=store_fixture.sh
. "$(dirname "$0")/store_fixture.sh"
trap store_cleanup EXIT

"$root/scripts/package" --build-dir "$build" --out "$work/deb" > "$work/package.out" 2>&1 ||
  fail "scripts/package: $(cat "$work/package.out")"
deb=$(ls "$work"/deb/orlentis_*.deb)
dpkg-deb -x "$deb" "$work/root"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in usr/bin/dorvane usr/bin/dorvaned usr/bin/fiscal-cli usr/bin/sefaz-sim \
         "usr/lib/$multiarch/libkestrun.so.0" "usr/lib/$multiarch/libwimbral.so.0" \
         usr/include/kestrun.h usr/include/wimbral.h usr/lib/systemd/system/dorvaned.service \
         usr/share/orlentis/schemas/nfe/PL_010_V1.30/nfe_v4.00.xsd usr/share/orlentis/sql/vendara.sql \
         usr/share/doc/orlentis/copyright usr/share/man/man8/dorvaned.8.gz; do
  [ -e "$work/root/$f" ] || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for p in libpq5 libxmlsec1-openssl adduser; do
  grep -q "$p" <<< "$depends" || fail "Depends lacks $p: $depends"
done

# The installed programs, nothing of the build tree.
unset ORL_NFE_SCHEMAS
dorvaned=$work/root/usr/bin/dorvaned
sefaz_sim=$work/root/usr/bin/sefaz-sim
schemas=$work/root/usr/share/orlentis/schemas/nfe/PL_010_V1.30
store_setup
start
queue NFC 1 nfce_sale.ini
wait_final NFC 1 300 || fail "the sale is still queued"
[ "$(prc NFC 1)" = CE ] || fail "the sale ended $(prc NFC 1): $(row NFC 1 CFIRETNFC)"
stored_xml NFC 1 "$work/sale.xml"
judge "$work/sale.xml"
kill -TERM "$dpid"
wait "$dpid" || fail "dorvaned: exit status $?"
dpid=""
echo "package test passed: $(basename "$deb") installs and authorises an NFC-e"

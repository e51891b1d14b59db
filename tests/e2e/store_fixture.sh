# A demo store for scenario tests, sourced by them: test certificates, an ERP database set
# up for a company, sefaz-sim over TLS, and a processor folder registered for dorvaned.
# The sourcing script sets, before calling store_setup:
#   dorvaned sefaz_sim root schemas   programs, source root, schema folder
#   work                               a fresh folder of its own (removed by store_cleanup)
#   own_cluster_always=1               (optional) a cluster of its own even when
#                                      ORL_TEST_PG* names a shared one (tests that stop it)
# and calls store_cleanup from its EXIT trap.

dpid=""
spid=""
own_cluster=""
run=0

store_cleanup() {
  [ -n "$dpid" ] && kill "$dpid" 2>/dev/null || true
  [ -n "$spid" ] && kill "$spid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "$own_cluster" ] && "$root/scripts/pgcluster" stop "$own_cluster" >/dev/null 2>&1 || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}

fail() {
  echo "FAIL: $*"
  echo "--- processor output"
  cat "$work"/out* 2>/dev/null | tail -n 60 || true
  exit 1
}

sql() {
  local runas=()
  [ "$(id -u)" -eq 0 ] && runas=(runuser -u postgres --)
  PGCLIENTENCODING=UTF8 "${runas[@]}" psql -X -q -A -t -v ON_ERROR_STOP=1 -h "$ORL_TEST_PGHOST" \
    -p "$ORL_TEST_PGPORT" -U "$ORL_TEST_PGUSER" -d "$db" "$@"
}

# One key of ZVCFGCFI: name, value of environment 1, value of environment 3.
config_key() {
  # psql fills :'name' only in what it reads, not in -c.
  sql -v k="CFI$1CFG" -v v1="$2" -v v3="${3:-}" \
    <<< "INSERT INTO ZVCFGCFI (CFICMPCFG, CFIVALCFG, CFIVA1CFG, CFIVA2CFG) VALUES (:'k', :'v1', '', :'v3')"
}

control() {  # method path [body]
  curl -s -X "$1" --cacert "$work/certs/ca.pem" --cert "$work/certs/client.pem" \
    --key "$work/certs/client.key" --data-binary "${3:-}" "https://127.0.0.1:$port$2"
}

store_setup() {
  chmod 755 "$work"
  export ORL_TEST_CERT_PASSWORD=e2e-senha-123
  "$root/scripts/make-test-cert" "$work/certs" >/dev/null
  if [ -z "${ORL_TEST_PGPORT:-}" ] || [ "${own_cluster_always:-0}" = 1 ]; then
    own_cluster=$work/pg
    mkdir -p "$own_cluster"
    eval "$("$root/scripts/pgcluster" start "$own_cluster" $$)"
  fi
  export ORL_TEST_PGHOST ORL_TEST_PGPORT ORL_TEST_PGUSER
  db=store_e2e_$$
  "$root/scripts/pgcluster" createdb - "$db" WIN1252 "$root/sql/vendara.sql" >/dev/null
  mkdir -p "$work/com" "$work/dorvane"
  chmod 777 "$work/com"
  config_key EST SP; config_key NCG 12345678000195; config_key SER 4711; config_key AIC N
  config_key FAN "Loja E2E"; config_key VER 3.12 3.15; config_key RLS 182 0
  config_key VEX 1 268; config_key NOM ""; config_key PCS "$work/com/"
  config_key NCD "$work/certs/client.pfx"; config_key NSC "$ORL_TEST_CERT_PASSWORD"
  config_key MEC 3; config_key NIT 000001; config_key NCT E2E-CSC-0001; config_key NAM 2
  config_key NFE M; config_key NEA 2

  "$sefaz_sim" --port 0 --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --client-ca "$work/certs/ca.pem" > "$work/sefaz.out" 2>&1 &
  spid=$!
  for _ in $(seq 1 50); do grep -q listening "$work/sefaz.out" && break; sleep 0.1; done
  port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/sefaz.out" | head -n 1)
  [ -n "$port" ] || fail "sefaz-sim did not start: $(cat "$work/sefaz.out")"

  folder=$work/dorvane
  printf '[LocalDados]\r\nLOJA=\\\\%s\\%s\r\n' "$ORL_TEST_PGHOST" "$db" > "$folder/ZVCFGCFI.INI"
  printf '[BancoDados]\r\nPorta=%s\r\nUsuario=%s\r\n[ResponsavelTecnico]\r\nCNPJ=11.222.333/0001-81\r\nContato=Suporte E2E\r\nEmail=suporte@e2e.example\r\nFone=(11) 3000-0000\r\n' \
    "$ORL_TEST_PGPORT" "$ORL_TEST_PGUSER" > "$folder/DorvaneSeguro.ini"
  chmod 600 "$folder/DorvaneSeguro.ini"
  # No schema folder: both programs use the package shipped beside them.
  printf '[Geral]\r\nIniciarAtivo=1\r\nModoSincronoNFCe=1\r\nModoSincronoNFe=1\r\n[WebService]\r\nEnderecoBase=https://127.0.0.1:%s\r\nArquivoCA=%s\r\n' \
    "$port" "$work/certs/ca.pem" > "$folder/Dorvane.ini"
  export ORL_USER_SETTINGS=$work/registry.ini DORVANE_SEGURO=$folder/DorvaneSeguro.ini
  "$dorvaned" --folder "$folder" --registrar > "$work/out.reg" 2>&1 || fail "registration failed"
}

# dorvaned in the background, its output in $work/out.N; waits for the activation.
start() {
  run=$((run + 1))
  "$dorvaned" --folder "$folder" > "$work/out.$run" 2>&1 &
  dpid=$!
  for _ in $(seq 1 100); do grep -q "Dorvane Ativado." "$work/out.$run" && return 0; sleep 0.1; done
  fail "not activated"
}

# A row the way the ERP writes it: NFC|NFE operation sample [sed expression on the text].
queue() {
  local now text
  now=$(date -u -d '-3 hours' '+%d/%m/%Y %H:%M:%S')
  text=$(iconv -f WINDOWS-1252 -t UTF-8 "$root/fiscal/predoc/samples/$3" |
         sed "s#^Ide_dEmi=.*#Ide_dEmi=$now#; s#^Ide_dSaiEnt=.*#Ide_dSaiEnt=$now#; ${4:-}")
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
    case "$(prc "$1" "$2" 2>/dev/null || echo EN)" in EN) sleep 0.1 ;; *) return 0 ;; esac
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

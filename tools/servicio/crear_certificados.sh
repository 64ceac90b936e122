#!/bin/sh
# Makes the local stand-in's TLS material in <folder>, once:
#   ca.pem, ca.key               a private CA (the program trusts it as its one extra root)
#   servidor.pem, servidor.key   a server certificate signed by that CA for localhost,
#                                127.0.0.1 and ::1
# When all four files already exist nothing is done, so the CA baked into a build keeps
# matching the server certificate. OPENSSL may name the openssl program to use.
set -eu

if [ "$#" -ne 1 ] || [ -z "$1" ]; then
  echo "uso: $0 <carpeta>" >&2
  exit 2
fi

carpeta=$1
openssl_bin=${OPENSSL:-openssl}
dias=730

if [ -s "$carpeta/ca.pem" ] && [ -s "$carpeta/ca.key" ] \
   && [ -s "$carpeta/servidor.pem" ] && [ -s "$carpeta/servidor.key" ]; then
  exit 0
fi

mkdir -p "$carpeta"
# Build everything in a scratch folder next to the target and move it in at the end, so an
# interrupted run never leaves a half-made set that a later run would take as done.
tmp=$(mktemp -d "$carpeta/.certificados.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
umask 077

cat > "$tmp/ca.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ext_ca
[dn]
CN = Orvane servicio local CA
O = Orvane pruebas
[ext_ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF

cat > "$tmp/servidor.ext" <<'EOF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

# openssl chatters on stderr (key progress); show it only when a step fails.
correr() {
  if ! "$@" 2>"$tmp/errores"; then
    cat "$tmp/errores" >&2
    echo "crear_certificados: fallo en: $*" >&2
    exit 1
  fi
}

correr "$openssl_bin" req -x509 -new -newkey rsa:2048 -nodes -sha256 -days "$dias" \
  -config "$tmp/ca.cnf" -keyout "$tmp/ca.key" -out "$tmp/ca.pem"

correr "$openssl_bin" req -new -newkey rsa:2048 -nodes -sha256 \
  -subj "/CN=localhost/O=Orvane pruebas" \
  -keyout "$tmp/servidor.key" -out "$tmp/servidor.csr"

correr "$openssl_bin" x509 -req -sha256 -days "$dias" -in "$tmp/servidor.csr" \
  -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -set_serial "0x$("$openssl_bin" rand -hex 16)" \
  -extfile "$tmp/servidor.ext" -out "$tmp/servidor.pem"

correr "$openssl_bin" verify -CAfile "$tmp/ca.pem" "$tmp/servidor.pem" >/dev/null

# Certificates are public; keys stay readable by their owner only (umask above).
chmod 644 "$tmp/ca.pem" "$tmp/servidor.pem"
for f in ca.key servidor.key ca.pem servidor.pem; do
  mv -f "$tmp/$f" "$carpeta/$f"
done
echo "certificados del servicio local creados en $carpeta"

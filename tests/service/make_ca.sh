#!/bin/sh
# Makes the test certificates in the folder given (created when missing):
#   ca.crt / ca.key                    the test CA the clients under test trust
#   server.crt / server.key            localhost + 127.0.0.1 + ::1, signed by ca
#   untrusted-ca.crt / .key            a second CA that nobody trusts
#   untrusted-server.crt / .key        the same names, signed by the untrusted CA
# Keys are fresh EC P-256 keys on every run; nothing here is ever shipped.
set -eu
out=${1:?usage: make_ca.sh OUT_DIR}
mkdir -p "$out"
cd "$out"

make_ca() {  # name subject
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$1.key" -out "$1.crt" -days 30 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_server() {  # name ca
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' \
    "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial \
    -out "$1.crt" -days 30 -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

make_ca ca "Tovaren Test CA"
make_server server ca
make_ca untrusted-ca "Untrusted Test CA"
make_server untrusted-server untrusted-ca
chmod 600 ./*.key

#!/bin/sh
# Makes the test certificates in the folder given (created when missing):
#   ca.crt / ca.key                    the test CA the clients under test trust
#   server.crt / server.key            localhost + 127.0.0.1 + ::1, signed by ca
#   untrusted-ca.crt / .key            a second CA that nobody trusts
#   untrusted-server.crt / .key        the same names, signed by the untrusted CA
#   other-host-server.crt / .key       signed by ca, for other.example only
#   expired-server.crt / .key          the right names, signed by ca, expired in 2020
#   self-signed-server.crt / .key      the right names, signed by its own key
# Keys are fresh EC P-256 keys on every run; nothing here is ever shipped.
set -eu
out=${1:?usage: make_ca.sh OUT_DIR}
mkdir -p "$out"
cd "$out"

names="DNS:localhost,IP:127.0.0.1,IP:::1"

make_ca() {  # name subject
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$1.key" -out "$1.crt" -days 30 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

request() {  # name subject-alt-names: key, CSR and extension file
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' \
    "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=$2" > "$1.ext"
}

make_server() {  # name ca [subject-alt-names]
  request "$1" "${3:-$names}"
  openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial \
    -out "$1.crt" -days 30 -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

# `openssl x509 -req` cannot date a certificate in the past; `openssl ca` can.
make_expired_server() {  # name ca
  request "$1" "$names"
  mkdir -p ca-db
  : > ca-db/index.txt
  echo 01 > ca-db/serial
  printf '%s\n' "[ca]" "default_ca = test" "[test]" "database = ca-db/index.txt" \
    "serial = ca-db/serial" "new_certs_dir = ca-db" "default_md = sha256" "policy = any" \
    "[any]" "commonName = supplied" > ca-db/ca.cnf
  openssl ca -batch -notext -config ca-db/ca.cnf -cert "$2.crt" -keyfile "$2.key" -in "$1.csr" \
    -out "$1.crt" -startdate 20200101000000Z -enddate 20200201000000Z -extfile "$1.ext" 2>/dev/null
  rm -rf "$1.csr" "$1.ext" ca-db
}

make_ca ca "Tovaren Test CA"
make_server server ca
make_ca untrusted-ca "Untrusted Test CA"
make_server untrusted-server untrusted-ca
make_server other-host-server ca "DNS:other.example"
make_expired_server expired-server ca
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout self-signed-server.key -out self-signed-server.crt -days 30 -subj "/CN=localhost" \
  -addext "subjectAltName=$names" 2>/dev/null
chmod 600 ./*.key

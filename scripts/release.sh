#!/usr/bin/env bash
# Packs, signs and announces one release of the Linux program.
#
#   scripts/release.sh --version 0.1.14 --bundle /path/to/tovaren \
#       --key /root/.tovaren-release/release.key \
#       --base-url https://tovaren.app/download --out dist/ \
#       [--notes "text" | --notes-file FILE] [--arch x86_64] \
#       [--pub-date 2025-06-01T12:00:00Z] [--public-key release.pub] [--program tovaren]
#
# The install folder (the application bundle) is one folder, e.g.
# <prefix>/tovaren/, laid out as
#
#   bin/tovaren          the program (its parent folder must be called "bin";
#                        --program names another file, e.g. tovaren-e2e)
#   ...                  every other file the program brings, anywhere below
#   .tovaren-bundle      marker written here: "tovaren-bundle" and the version
#
# The updater installs a release by unpacking the archive into a new folder
# beside the running bundle and swapping the two; it refuses to replace a
# folder without the marker, and an archive without the marker or without the
# same program path (bin/<name of the running executable>).
#
# Outputs in --out:
#   tovaren-<version>-linux-<arch>.tar.gz           gzip tar of the bundle's contents
#   tovaren-<version>-linux-<arch>.tar.gz.minisig   minisign signature of the archive
#   latest.json                                     the update manifest
#
# The archive is signed with `minisign -S` (pre-hashed Ed25519) and a trusted
# comment that carries the signed version as a tab-separated "version:" field,
# which the updater requires to equal the manifest's version. The secret key
# stays outside the repository; its path is an argument. The public half, as
# Base64 of the whole .pub file, is the build's TOVAREN_UPDATE_PUBKEY.
set -euo pipefail

die() { echo "release.sh: $*" >&2; exit 1; }

version="" bundle="" key="" base_url="" out="" notes="" notes_file="" arch="" pub_date="" public_key="" program="tovaren"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --bundle) bundle="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --base-url) base_url="${2%/}"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --notes-file) notes_file="$2"; shift 2 ;;
    --arch) arch="$2"; shift 2 ;;
    --pub-date) pub_date="$2"; shift 2 ;;
    --public-key) public_key="$2"; shift 2 ;;
    --program) program="$2"; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) die "unknown argument: $1" ;;
  esac
done

[[ -n "$version" && -n "$bundle" && -n "$key" && -n "$base_url" && -n "$out" ]] ||
  die "--version, --bundle, --key, --base-url and --out are required (see --help)"
# A plain semantic version: what the manifest announces and the signature states.
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  die "not a semantic version: $version"
[[ "$program" =~ ^[A-Za-z0-9._-]+$ ]] || die "--program must be a plain file name"
[[ -x "$bundle/bin/$program" && -f "$bundle/bin/$program" ]] || die "$bundle/bin/$program is not an executable file"
[[ -f "$key" ]] || die "no secret key file at $key"
[[ "$base_url" == https://* ]] || die "--base-url must be an https:// address"
command -v minisign >/dev/null || die "minisign is not installed"
if [[ -n "$notes_file" ]]; then notes="$(cat "$notes_file")"; fi
if [[ -z "$arch" ]]; then
  case "$(uname -m)" in
    x86_64|amd64) arch=x86_64 ;;
    aarch64|arm64) arch=aarch64 ;;
    *) die "unknown processor $(uname -m); pass --arch" ;;
  esac
fi
[[ -n "$pub_date" ]] || pub_date="$(date -u +%Y-%m-%dT%H:%M:%SZ)"

mkdir -p "$out"
name="tovaren-${version}-linux-${arch}.tar.gz"
archive="$out/$name"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# The bundle as it will be installed, marker included.
cp -a "$bundle/." "$stage/"
printf 'tovaren-bundle\nversion %s\n' "$version" > "$stage/.tovaren-bundle"
chmod -R go-w "$stage"
# Reproducible: sorted names, no owners, the modification times of the files.
tar --sort=name --owner=0 --group=0 --numeric-owner --format=pax \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    -C "$stage" -czf "$archive" .

tab=$'\t'
minisign -S -s "$key" -m "$archive" -x "$archive.minisig" \
  -t "timestamp:$(date +%s)${tab}file:${name}${tab}version:${version}"
if [[ -n "$public_key" ]]; then
  minisign -V -q -p "$public_key" -m "$archive" -x "$archive.minisig"
fi

VERSION="$version" NOTES="$notes" PUB_DATE="$pub_date" URL="$base_url/$name" \
SIGNATURE="$(base64 -w0 < "$archive.minisig")" KEY_NAME="linux-${arch}-app" \
python3 - > "$out/latest.json" <<'PY'
import json, os
print(json.dumps({
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": os.environ["PUB_DATE"],
    "platforms": {os.environ["KEY_NAME"]: {"url": os.environ["URL"], "signature": os.environ["SIGNATURE"]}},
}, ensure_ascii=False, indent=2))
PY

echo "release.sh: wrote $archive, $archive.minisig and $out/latest.json"

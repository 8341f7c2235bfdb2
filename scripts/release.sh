#!/usr/bin/env bash
# Packs, signs and announces one release of the Linux program, from the
# bundle that the install step made.
#
#   cmake --install build/release --prefix /tmp/stage
#   scripts/release.sh --bundle /tmp/stage/lib/tovaren \
#       --key /root/.tovaren-release/release.key \
#       --base-url https://tovaren.app/download --out dist/ \
#       [--version 0.1.14] [--notes "text" | --notes-file FILE] [--arch x86_64] \
#       [--pub-date 2025-06-01T12:00:00Z] [--program tovaren]
#
# The bundle is one folder, <prefix>/lib/tovaren/ as `cmake --install` lays
# it out:
#
#   bin/tovaren          the program (--program names another file in bin/)
#   ...                  every other file the program brings, anywhere below
#   .tovaren-bundle      the marker: "tovaren-bundle" and "version <version>"
#
# The updater installs a release by unpacking the archive into a new folder
# beside the running bundle and swapping the two; it refuses to replace a
# folder without the marker, and an archive without the marker, without the
# same program path, or with an entry that is not a file, folder or link
# inside the bundle.
#
# Before anything is signed, the script refuses:
#   - a bundle that the updater would refuse: no marker, no program, an entry
#     that is not a file, folder or symbolic link, or a link that leaves it;
#   - a --version other than the one in the bundle's marker (without
#     --version, the marker's version is the release's);
#   - a secret key whose public half is not the update key compiled into the
#     bundle's programs: a release signed with it would never install.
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

version="" bundle="" key="" base_url="" out="" notes="" notes_file="" arch="" pub_date="" program="tovaren"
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
    --program) program="$2"; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) die "unknown argument: $1" ;;
  esac
done

[[ -n "$bundle" && -n "$key" && -n "$base_url" && -n "$out" ]] ||
  die "--bundle, --key, --base-url and --out are required (see --help)"
[[ "$program" =~ ^[A-Za-z0-9._-]+$ ]] || die "--program must be a plain file name"
[[ -d "$bundle" ]] || die "no bundle folder at $bundle"
bundle="$(cd "$bundle" && pwd -P)"
[[ -f "$bundle/.tovaren-bundle" && ! -L "$bundle/.tovaren-bundle" ]] ||
  die "$bundle is not an installed bundle: it has no .tovaren-bundle marker (make one with cmake --install)"
[[ -x "$bundle/bin/$program" && -f "$bundle/bin/$program" && ! -L "$bundle/bin/$program" ]] ||
  die "$bundle/bin/$program is not an executable file"
[[ -f "$key" ]] || die "no secret key file at $key"
[[ "$base_url" == https://* ]] || die "--base-url must be an https:// address"
command -v minisign >/dev/null || die "minisign is not installed"

# The version is the bundle's own, from its marker.
bundle_version="$(sed -n 's/^version //p' "$bundle/.tovaren-bundle" | head -n 1)"
[[ -n "$bundle_version" ]] || die "the marker $bundle/.tovaren-bundle names no version"
if [[ -z "$version" ]]; then
  version="$bundle_version"
elif [[ "$version" != "$bundle_version" ]]; then
  die "--version $version is not the bundle's own version $bundle_version (its .tovaren-bundle marker)"
fi
# A plain semantic version: what the manifest announces and the signature states.
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  die "not a semantic version: $version"

# Every entry as the updater will judge it.
python3 - "$bundle" <<'PY' || exit 1
import os, stat, sys
root = sys.argv[1]
def refuse(rel, why):
    sys.exit("release.sh: the bundle entry \"%s\" %s; the updater would refuse the release" % (rel, why))
def inside(path):
    return path == root or path.startswith(root + os.sep)
for folder, dirs, files in os.walk(root):
    for name in dirs + files:
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, root)
        mode = os.lstat(path).st_mode
        if stat.S_ISLNK(mode):
            target = os.readlink(path)
            if os.path.isabs(target) or not inside(os.path.normpath(os.path.join(folder, target))):
                refuse(rel, "is a symbolic link that leaves the bundle (to %s)" % target)
            if not inside(os.path.realpath(path)):
                refuse(rel, "is a symbolic link that leaves the bundle once its links are followed")
        elif not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
            refuse(rel, "is not a file, folder or symbolic link")
PY

# The key: its public half must be the update key compiled into the bundle's
# programs, or no installed copy would ever accept what it signs.
keys="$(mktemp -d)"
trap 'rm -rf "$keys"' EXIT
minisign -R -s "$key" -p "$keys/signing.pub" >/dev/null || die "could not read the public half of the secret key $key"
python3 - "$keys/signing.pub" "$bundle" "$program" <<'PY' || exit 1
import base64, binascii, os, re, sys
signing = open(sys.argv[1], "rb").read().splitlines()[1].strip()
root, program = sys.argv[2], sys.argv[3]
found = {}
for folder, _, files in os.walk(os.path.join(root, "bin")):
    for name in files:
        path = os.path.join(folder, name)
        if os.path.islink(path):
            continue
        data = open(path, "rb").read()
        for m in re.finditer(rb"[A-Za-z0-9+/]{100,}={0,2}", data):
            try:
                text = base64.b64decode(m.group(0), validate=True)
            except (binascii.Error, ValueError):
                continue
            lines = text.splitlines()
            if len(lines) == 2 and lines[0].startswith(b"untrusted comment:"):
                found.setdefault(lines[1].strip(), os.path.relpath(path, root))
if not found:
    sys.exit("release.sh: no update key found in the programs of %s/bin; is bin/%s the program?" % (root, program))
others = {k: p for k, p in found.items() if k != signing}
if signing not in found or others:
    compiled = ", ".join("%s in %s" % (k.decode(), p) for k, p in found.items())
    sys.exit("release.sh: the secret key's public half %s is not the update key compiled into the bundle (%s); "
             "an installed copy would refuse what it signs" % (signing.decode(), compiled))
PY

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
stage="$keys/bundle"
mkdir "$stage"

# The bundle as it will be installed, never writable by others.
cp -a "$bundle/." "$stage/"
chmod -R go-w "$stage"
# Reproducible: sorted names, no owners, the modification times of the files.
tar --sort=name --owner=0 --group=0 --numeric-owner --format=pax \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    -C "$stage" -czf "$archive" .

tab=$'\t'
minisign -S -s "$key" -m "$archive" -x "$archive.minisig" \
  -t "timestamp:$(date +%s)${tab}file:${name}${tab}version:${version}"
minisign -V -q -p "$keys/signing.pub" -m "$archive" -x "$archive.minisig" >/dev/null ||
  die "the signature just made does not verify"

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

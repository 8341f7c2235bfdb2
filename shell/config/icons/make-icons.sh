#!/usr/bin/env bash
# Draws the bundle icons: the brand red rounded square with 衡 over 枢 in a
# pale warm tone. Needs ImageMagick and the WenQuanYi Micro Hei font.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
/usr/bin/convert -size 1024x1024 xc:none -fill '#CD3338' -draw "roundrectangle 40,40 984,984 210,210" \
  -font "$font" -fill '#FBEFDC' -pointsize 420 \
  -gravity north -annotate +0+70 '衡' -gravity south -annotate +0+90 '枢' "$tmp/master.png"
for s in 32 128 256 512; do
  /usr/bin/convert "$tmp/master.png" -filter Lanczos -resize ${s}x${s} -strip PNG32:"$tmp/$s.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
/usr/bin/convert "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" icon.ico
# icns: a header and one PNG entry per size (ic07 128, ic08 256, ic09 512).
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = b''
for kind, size in ((b'ic07', 128), (b'ic08', 256), (b'ic09', 512)):
    data = open(f'{tmp}/{size}.png', 'rb').read()
    entries += kind + struct.pack('>I', len(data) + 8) + data
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', len(entries) + 8) + entries)
PY

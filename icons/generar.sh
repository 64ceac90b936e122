#!/bin/sh
# Renders icon.svg into the packaging images. The .ico holds PNG-compressed images of
# 16, 24, 32, 48, 64 and 256 px, the sizes the Windows icon group carries.
# Needs rsvg-convert (librsvg2-bin) and python3. Run from anywhere.
set -eu
cd "$(dirname "$0")"
rsvg-convert -w 32 -h 32 icon.svg -o 32x32.png
rsvg-convert -w 128 -h 128 icon.svg -o 128x128.png
rsvg-convert -w 256 -h 256 icon.svg -o 128x128@2x.png
rsvg-convert -w 512 -h 512 icon.svg -o icon.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in 16 24 32 48 64 256; do
  rsvg-convert -w $n -h $n icon.svg -o "$tmp/$n.png"
done
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
tamanos = [16, 24, 32, 48, 64, 256]
imagenes = [open(f"{tmp}/{n}.png", "rb").read() for n in tamanos]
cabecera = struct.pack("<HHH", 0, 1, len(tamanos))
desplazamiento = 6 + 16 * len(tamanos)
entradas, datos = b"", b""
for n, png in zip(tamanos, imagenes):
    lado = 0 if n >= 256 else n
    entradas += struct.pack("<BBBBHHII", lado, lado, 0, 0, 1, 32, len(png), desplazamiento + len(datos))
    datos += png
open("icon.ico", "wb").write(cabecera + entradas + datos)
PY

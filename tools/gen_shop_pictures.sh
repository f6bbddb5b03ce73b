#!/bin/sh
# Renders the shop pictures drawn in data/shop/*.svg into the front end's
# assets: one WebP per item (160 px square, shown at 70 px) and the shop logo
# as a PNG (96 px, shown at up to 44 px). The outputs are committed, so the
# build needs neither tool; run this again after changing a drawing.
# Needs rsvg-convert (librsvg2-bin) and cwebp (webp).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
src=$root/data/shop
out=$root/frontend/src/features/shop/assets
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for svg in "$src"/[0-9]*.svg; do
  id=$(basename "$svg" .svg)
  rsvg-convert -w 160 -h 160 "$svg" -o "$tmp/$id.png"
  cwebp -quiet -q 82 -m 6 "$tmp/$id.png" -o "$out/$id.webp"
done
rsvg-convert -w 96 -h 96 "$src/logo.svg" -o "$out/shop-logo.png"

#!/usr/bin/env bash
# Renders the drawings of this folder into the PNG images that the program embeds (run after changing one;
# the PNGs are committed). Needs rsvg-convert (Debian's librsvg2-bin) and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert mark.svg -w 32 -h 32 -o ../img/icon-32.png
rsvg-convert logo.svg -w 150 -h 40 -o ../img/zelto.png
rsvg-convert how-to-deep-link.svg -o ../img/how-to-deep-link.png

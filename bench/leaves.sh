#!/usr/bin/env bash
# A still camera on a tree whose leaves move in the wind: the 68 pictures of tree.avi (Debian's opencv-doc
# examples, 320x240) at 25 fps, forth and back, so that the leaves move in every frame. A caption on a
# translucent black box (35 %) stands over frames 4 to 130, frames without it before and after. Written twice,
# losslessly: leaves.clean.mp4 (the truth) and leaves.subbed.mp4 (the input).
# Usage: leaves.sh OUTDIR. Needs ffmpeg, fonts-noto-cjk, apt-get.
set -euo pipefail
out=$1
mkdir -p "$out/src"
cd "$out"
[ -f leaves.subbed.mp4 ] && exit 0
if [ ! -f src/tree.avi ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && { apt-get download opencv-doc >/dev/null 2>&1 || { apt-get update -qq && apt-get download opencv-doc >/dev/null 2>&1; }; } && dpkg -x opencv-doc_*.deb x)
  cp "$tmp/x/usr/share/doc/opencv-doc/examples/data/tree.avi" src/
  rm -rf "$tmp"
fi
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
# The AVI holds only the frames that changed (about 2.3 a second): each one once, in order.
ffmpeg -v error -y -vsync passthrough -i src/tree.avi -an \
  -vf "setpts=N/(25*TB),split[a][b];[b]reverse,trim=start_frame=1:end_frame=67[r];[a][r]concat=n=2:v=1,setpts=N/(25*TB),format=yuv420p" \
  -r 25 -c:v libx264 -qp 0 -preset veryfast leaves.clean.mp4
ffmpeg -v error -y -i leaves.clean.mp4 \
  -vf "drawtext=fontfile=$font:text='风吹动了树上的叶子':fontsize=18:fontcolor=white:box=1:boxcolor=black@0.35:boxborderw=6:x=(w-text_w)/2:y=h-44:enable='between(n,4,130)'" \
  -c:v libx264 -qp 0 -preset veryfast leaves.part.mp4
mv leaves.part.mp4 leaves.subbed.mp4

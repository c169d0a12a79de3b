#!/usr/bin/env bash
# Two clips of a still camera on a tree whose leaves move in the wind, from the 68 pictures of tree.avi (Debian's
# opencv-doc examples, 320x240), at 25 fps:
# - leaves: each picture once, forth and back, so that the leaves move in every frame; a caption on a
#   translucent black box (35 %) stands over frames 4 to 130, frames without it before and after;
# - jumps: the first 30 pictures, each held for 5 to 10 frames (a low-rate source), so that the leaves jump now
#   and then; a caption on the same box near the top over frames 40 to 176 (5.5 s), and a white one with a drop
#   shadow at the bottom over frames 20 to 130.
# Each written twice, losslessly: NAME.clean.mp4 (the truth) and NAME.subbed.mp4 (the input).
# Usage: leaves.sh OUTDIR. Needs ffmpeg, fonts-noto-cjk, apt-get.
set -euo pipefail
out=$1
mkdir -p "$out/src"
cd "$out"
[ -f leaves.subbed.mp4 ] && [ -f jumps.subbed.mp4 ] && exit 0
if [ ! -f src/tree.avi ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && { apt-get download opencv-doc >/dev/null 2>&1 || { apt-get update -qq && apt-get download opencv-doc >/dev/null 2>&1; }; } && dpkg -x opencv-doc_*.deb x)
  cp "$tmp/x/usr/share/doc/opencv-doc/examples/data/tree.avi" src/
  rm -rf "$tmp"
fi
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
box="fontsize=18:fontcolor=white:box=1:boxcolor=black@0.35:boxborderw=6:x=(w-text_w)/2"
# The AVI holds only the frames that changed (about 2.3 a second): each one once, in order.
ffmpeg -v error -y -vsync passthrough -i src/tree.avi -an \
  -vf "setpts=N/(25*TB),split[a][b];[b]reverse,trim=start_frame=1:end_frame=67[r];[a][r]concat=n=2:v=1,setpts=N/(25*TB),format=yuv420p" \
  -r 25 -c:v libx264 -qp 0 -preset veryfast leaves.clean.mp4
ffmpeg -v error -y -i leaves.clean.mp4 \
  -vf "drawtext=fontfile=$font:text='风吹动了树上的叶子':$box:y=h-44:enable='between(n,4,130)'" \
  -c:v libx264 -qp 0 -preset veryfast leaves.part.mp4
mv leaves.part.mp4 leaves.subbed.mp4
# Picture k starts at frame 8 k + round(sin(2.1 k)); the fps filter holds it until the next one.
ffmpeg -v error -y -i src/tree.avi -an \
  -vf "select=lt(n\,30),setpts=(8*N+round(sin(2.1*N)))/(25*TB),fps=25,trim=end_frame=236,setpts=N/(25*TB),format=yuv420p" \
  -c:v libx264 -qp 0 -preset veryfast jumps.clean.mp4
ffmpeg -v error -y -i jumps.clean.mp4 \
  -vf "drawtext=fontfile=$font:text='风一阵一阵地吹过树叶':$box:y=14:enable='between(n,40,176)',drawtext=fontfile=$font:text='树叶跳动着':fontsize=18:fontcolor=white:shadowcolor=black:shadowx=2:shadowy=2:x=(w-text_w)/2:y=h-40:enable='between(n,20,130)'" \
  -c:v libx264 -qp 0 -preset veryfast jumps.part.mp4
mv jumps.part.mp4 jumps.subbed.mp4

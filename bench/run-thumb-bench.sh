#!/usr/bin/env bash
# Thumbnail benchmark: 1,000 JPEGs as a carver finds them (camera-sized frames of varied
# content and size, one in ten cut short), then thumb-bench: the preview worker's thumbnail
# path against a plain libjpeg-turbo decode-and-scale of the same files, as a ratio.
#
#   bench/run-thumb-bench.sh [BUILD_DIR] [WORK_DIR]      (COUNT=1000, ROUNDS=3 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/vthumb-bench}"
count="${COUNT:-1000}"
bench="$build/bench/thumb-bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target thumb-bench)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "missing ffmpeg" >&2; exit 1; }
dir="$work/jpegs-$count"
if [ "$(find "$dir" -name '*.jpg' 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  echo "making $count JPEGs..." >&2
  sizes=(1920x1080 1600x1200 1280x960 1024x768 640x480)
  per=$(((count + ${#sizes[@]} - 1) / ${#sizes[@]}))
  n=0
  for s in "${sizes[@]}"; do
    left=$((count - n))
    [ "$left" -le 0 ] && break
    frames=$((left < per ? left : per))
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$s:rate=25" -f lavfi -i "mandelbrot=size=$s:rate=25" \
      -filter_complex "[0][1]blend=all_mode=average,noise=alls=12:allf=t" -frames:v "$frames" -q:v 3 \
      -start_number "$n" "$dir/f%05d.jpg"
    n=$((n + frames))
  done
  # Carved files are often cut short: every tenth loses its last third.
  i=0
  for f in "$dir"/*.jpg; do
    if [ $((i % 10)) -eq 9 ]; then truncate -s $(($(stat -c %s "$f") * 2 / 3)) "$f"; fi
    i=$((i + 1))
  done
fi
QT_QPA_PLATFORM=offscreen "$bench" "$dir" "${ROUNDS:-3}"

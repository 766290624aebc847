#!/usr/bin/env bash
# Video-mode benchmark: a camera card (a FAT32 volume over noise standing for old data, holding
# camera-sized JPEGs, MP4s and a few MOV and MTS clips in DCIM, a third of them deleted). Every
# round, interleaved so that a busy machine slows all alike, each run under /usr/bin/time -v:
# the deep scan, then each video mode (video-mp4, video-mov, video-mts) of the same card. It
# prints the median and the fastest time of each and each video mode's time over the deep
# scan's. With BEFORE set to the scan-image of an earlier build, that build runs beside ours,
# and the end says whether both found the same records and wrote the same bytes in every mode.
#
#   bench/run-video-bench.sh [BUILD_DIR] [WORK_DIR]
#   CARD_MB=1024 ROUNDS=3 BEFORE=/path/to/older/scan-image
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/vscan-bench}"
card_mb="${CARD_MB:-1024}"
rounds="${ROUNDS:-3}"
scan="$build/bench/scan-image"
before="${BEFORE:-}"
[ -x "$scan" ] || { echo "build $scan first (cmake --build $build --target scan-image)" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is not a program" >&2; exit 1; }
for t in mkfs.fat mcopy mmd mdel convert ffmpeg /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
export MTOOLS_SKIP_CHECK=1

mkdir -p "$work"
card="$work/card-$card_mb.img"
if [ ! -f "$card" ]; then
  clips="$work/card-corpus"
  rm -rf "$clips" && mkdir -p "$clips"
  echo "making the camera card's files..." >&2
  # Photos: noise over a test pattern compresses as poorly as a real scene.
  for i in $(seq 1 40); do
    convert -size 1920x1080 plasma:fractal -seed "$i" -attenuate 0.4 +noise Gaussian -quality 92 \
      "$clips/IMG_$((1000 + i)).JPG"
  done
  # Clips: a noisy picture at a camera's bit rate, samples in half-second chunks as cameras
  # write them, the movie atom last.
  vsrc() { echo "testsrc2=size=1280x720:rate=30:duration=$1,noise=alls=20:allf=t"; }
  for i in $(seq 1 $((card_mb / 64))); do
    ffmpeg -loglevel error -y -f lavfi -i "$(vsrc 20)" -f lavfi -i "sine=frequency=$((200 + i * 30)):duration=20" \
      -pix_fmt yuv420p -c:v libx264 -preset ultrafast -b:v 8M -c:a aac -shortest -chunk_duration 500000 \
      "$clips/MVI_$((2000 + i)).MP4"
  done
  for i in 1 2; do
    ffmpeg -loglevel error -y -f lavfi -i "$(vsrc 10)" -f lavfi -i "sine=frequency=$((500 + i * 30)):duration=10" \
      -pix_fmt yuv420p -c:v libx264 -preset ultrafast -b:v 8M -c:a aac -shortest -chunk_duration 500000 \
      "$clips/MOV_$((3000 + i)).MOV"
    ffmpeg -loglevel error -y -f lavfi -i "$(vsrc 10)" -f lavfi -i "sine=frequency=$((700 + i * 30)):duration=10" \
      -pix_fmt yuv420p -c:v libx264 -preset ultrafast -b:v 8M -c:a ac3 -shortest \
      -f mpegts -mpegts_m2ts_mode 1 "$clips/0000$i.MTS"
  done
  echo "making the camera card..." >&2
  dd if=/dev/urandom of="$card.tmp" bs=8M count=$((card_mb / 8)) status=none
  mkfs.fat -F 32 "$card.tmp" >/dev/null
  mmd -i "$card.tmp" ::/DCIM ::/DCIM/100CANON
  # Photos and clips in the order a camera takes them; every third one deleted.
  k=0
  for f in $(ls "$clips" | sort -t_ -k2); do
    mcopy -i "$card.tmp" "$clips/$f" "::/DCIM/100CANON/$f"
  done
  for f in $(ls "$clips" | sort -t_ -k2); do
    k=$((k + 1))
    [ $((k % 3)) -eq 0 ] && mdel -i "$card.tmp" "::/DCIM/100CANON/$f"
  done
  mv "$card.tmp" "$card"
  echo "card: $card_mb MiB, $k files, $((k / 3)) deleted" >&2
fi

modes="deep video-mp4 video-mov video-mts"
# run NAME COMMAND...: appends the seconds of a run that succeeded to NAME's list of rounds; the
# output of the last round stays in out-NAME.txt.
run() {
  local name="$1"
  shift
  local t="$work/time-$name.txt"
  /usr/bin/time -v -o "$t" "$@" >"$work/out-$name.txt" 2>&1 || true
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
              /Maximum resident set size/ { m = $2 } /Exit status/ { x = $2 }
              END { if (x == 0) print s, m }' "$t" >>"$work/rounds-$name.txt"
}
builds() { [ -n "$before" ] && echo before; echo ours; }
program() { if [ "$1" = before ]; then echo "$before"; else echo "$scan"; fi; }
rm -f "$work"/rounds-card-*.txt
cat "$card" >/dev/null
for _ in $(seq 1 "$rounds"); do
  for m in $modes; do
    for b in $(builds); do run "card-$m-$b" "$(program "$b")" "$card" --mode "$m"; done
  done
done

declare -A med
echo
echo "Camera card from the page cache ($card_mb MiB): each video mode against the deep scan"
printf "%-18s %9s %9s %10s %10s\n" run "median s" "min s" MB/s "peak MiB"
for m in $modes; do
  for b in $(builds); do
    f="$work/rounds-card-$m-$b.txt"
    if [ ! -s "$f" ]; then
      printf "%-18s %9s   (every run failed: %s)\n" "$m $b" - "$(tail -1 "$work/out-card-$m-$b.txt")"
      continue
    fi
    read -r s lo kib < <(sort -n "$f" | awk '{ s[NR] = $1; if ($2 > k) k = $2 } END { print s[int((NR + 1) / 2)], s[1], k }')
    med[$m-$b]=$s
    printf "%-18s %9s %9s %10s %10s\n" "$m $b" "$s" "$lo" \
      "$(awk -v mb="$card_mb" -v s="$s" 'BEGIN { printf "%.1f", (s > 0 ? mb * 1.048576 / s : 0) }')" $((kib / 1024))
  done
done
echo "time over the deep scan's (at most 2 wanted for video-mp4):"
for b in $(builds); do
  for m in video-mp4 video-mov video-mts; do
    [ -n "${med[$m-$b]:-}" ] && [ -n "${med[deep-$b]:-}" ] || continue
    printf "  %s %s / deep %s: %s\n" "$m" "$b" "$b" \
      "$(awk -v a="${med[$m-$b]}" -v d="${med[deep-$b]}" 'BEGIN { printf "%.2f", (d > 0 ? a / d : 0) }')"
  done
done

# Before and after: the same records, the same files with the same bytes, in every mode.
if [ -n "$before" ]; then
  # The files' contents, whatever their names (a build may name files otherwise), and the found
  # records, not the lines saying how the run went.
  hashes() { (cd "$1" && find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort); }
  found() { grep -E '^(state|records|  kind|video records|sources)' "$1"; }
  same() { if "$@" >/dev/null 2>&1; then echo yes; else echo NO; fi; }
  echo
  for m in $modes; do
    for b in before ours; do
      rm -rf "$work/card-out-$m-$b" && mkdir -p "$work/card-out-$m-$b"
      "$(program "$b")" "$card" --mode "$m" --recover "$work/card-out-$m-$b" >"$work/out-card-rec-$m-$b.txt" 2>&1 || true
    done
    records=$(same diff <(found "$work/out-card-rec-$m-before.txt") \
      <(found "$work/out-card-rec-$m-ours.txt"))
    bytes=$(same diff <(hashes "$work/card-out-$m-before") <(hashes "$work/card-out-$m-ours"))
    printf "  %-10s before and after: same records %s, same bytes %s (%s files)\n" "$m" "$records" "$bytes" \
      "$(find "$work/card-out-$m-ours" -type f | wc -l)"
  done
fi

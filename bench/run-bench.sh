#!/usr/bin/env bash
# Deep-scan benchmark: makes an image (noise standing for old data, a FAT32 file system holding a
# media corpus, a third of it deleted), then runs, one after another from a warm page cache, a
# plain sequential read (dd, 8 MiB blocks), our deep scan, PhotoRec and foremost, and prints each
# one's rate, peak memory and the ratios of ours to the others. Every tool runs ROUNDS times, the
# rounds interleaved so that a busy machine slows all alike; the median time counts.
#
#   bench/run-bench.sh [BUILD_DIR] [WORK_DIR]      (SIZE_MB=2048, ROUNDS=3 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/vscan-bench}"
size_mb="${SIZE_MB:-2048}"
rounds="${ROUNDS:-3}"
scan="$build/bench/scan-image"
[ -x "$scan" ] || { echo "build $scan first (cmake --build $build --target scan-image)" >&2; exit 1; }
for t in mkfs.fat mcopy mdel convert ffmpeg zip photorec foremost tsk_recover /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

mkdir -p "$work"
img="$work/bench.img"
corpus="$work/corpus"
if [ ! -f "$img" ] || [ "$(stat -c %s "$img")" -ne $((size_mb << 20)) ]; then
  rm -rf "$corpus" && mkdir -p "$corpus"
  echo "making the corpus..." >&2
  for i in $(seq 1 40); do convert -size 1024x768 xc: +noise Random -quality 85 "$corpus/p$i.jpg"; done
  for i in $(seq 1 20); do convert -size 512x512 plasma:fractal -seed "$i" "$corpus/g$i.png"; done
  for i in $(seq 1 6); do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=duration=20:size=640x360:rate=25" -f lavfi -i "sine=frequency=$((200 + i * 50)):duration=20" \
      -pix_fmt yuv420p -c:v libx264 -preset veryfast -c:a aac -shortest "$corpus/v$i.mp4"
  done
  for i in $(seq 1 10); do
    ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$((300 + i * 40)):duration=30" -c:a libmp3lame "$corpus/s$i.mp3"
  done
  for i in $(seq 1 5); do (cd "$corpus" && zip -q "a$i.zip" p$((i * 3)).jpg g$((i * 2)).png); done
  echo "making the image..." >&2
  dd if=/dev/urandom of="$img" bs=8M count=$((size_mb / 8)) status=none
  mkfs.fat -F 32 -g 255/63 "$img" >/dev/null
  n=0
  for f in "$corpus"/*; do
    mcopy -i "$img" "$f" "::/$(basename "$f")"
    n=$((n + 1))
  done
  # Delete every third file: its data stays where it was.
  k=0
  for f in "$corpus"/*; do
    k=$((k + 1))
    [ $((k % 3)) -eq 0 ] && mdel -i "$img" "::/$(basename "$f")"
  done
  echo "image: $size_mb MiB, $n files, $((n / 3)) deleted" >&2
fi

# Which originals the volume still lists and which were deleted, for the recovered-file scores.
rm -rf "$work/existing" "$work/deleted" && mkdir -p "$work/existing" "$work/deleted"
k=0
for f in "$corpus"/*; do
  k=$((k + 1))
  if [ $((k % 3)) -eq 0 ]; then cp "$f" "$work/deleted/"; else cp "$f" "$work/existing/"; fi
done

bytes=$(stat -c %s "$img")
cat "$img" >/dev/null  # warm the page cache

# run NAME COMMAND...: appends "seconds peak-KiB" to the tool's list of rounds
run() {
  local name="$1"
  shift
  local out="$work/time-$name.txt"
  /usr/bin/time -f "%e %M" -o "$out" "$@" >"$work/out-$name.txt" 2>&1 || true
  cat "$out" >>"$work/rounds-$name.txt"
}
tools=(dd dd-direct ours photorec foremost)
for t in "${tools[@]}"; do rm -f "$work/rounds-$t.txt"; done
pr_opts=fileopt,everything,enable,,options,mode_ext2,,wholespace,search
for _ in $(seq 1 "$rounds"); do
  rm -rf "$work/photorec" "$work/foremost"
  mkdir -p "$work/photorec"
  run dd dd if="$img" of=/dev/null bs=8M
  # What the same read gives without the page cache, as a device is read.
  run dd-direct dd if="$img" of=/dev/null bs=8M iflag=direct
  run ours "$scan" "$img"
  run photorec photorec /d "$work/photorec/out" /cmd "$img" "partition_none,$pr_opts"
  # An image without a partition table offers no "none" entry: take the one file system it has.
  if [ ! -d "$work/photorec/out.1" ]; then
    sed -i '$d' "$work/rounds-photorec.txt"
    run photorec photorec /d "$work/photorec/out" /cmd "$img" "$pr_opts"
  fi
  run foremost foremost -q -i "$img" -o "$work/foremost"
done
results=()
for t in "${tools[@]}"; do
  # The median time of the rounds, and the largest peak.
  secs=$(sort -n "$work/rounds-$t.txt" | awk '{ s[NR] = $1 } END { print s[int((NR + 1) / 2)] }')
  kib=$(sort -k2 -n "$work/rounds-$t.txt" | tail -1 | awk '{ print $2 }')
  results+=("$t $secs $kib")
done

declare -A rate mem
printf "%-10s %10s %10s %12s\n" tool seconds MB/s "peak MiB"
for r in "${results[@]}"; do
  read -r name secs kib <<<"$r"
  mbs=$(awk -v b="$bytes" -v s="$secs" 'BEGIN { printf "%.1f", (s > 0 ? b / 1e6 / s : 0) }')
  rate[$name]=$mbs
  mem[$name]=$((kib / 1024))
  printf "%-10s %10s %10s %12s\n" "$name" "$secs" "$mbs" "${mem[$name]}"
done
ratio() { awk -v a="${rate[ours]}" -v b="${rate[$1]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "ours/dd:       $(ratio dd)"
echo "ours/dd-direct: $(ratio dd-direct)"
echo "ours/photorec: $(ratio photorec)"
echo "ours/foremost: $(ratio foremost)"
grep -E "^(records|time)" "$work/out-ours.txt" || true

# What each tool gave back, by SHA-256 against the originals (the last round's PhotoRec and
# foremost output; our scan and tsk_recover once more, recovering every file they list).
score() {  # name mode dir
  python3 "$root/bench/recover-check.py" --name "$1" --tool "$2" --existing "$work/existing" \
    --deleted "$work/deleted" --recovered "$3" | head -1
}
rm -rf "$work/ours-out" "$work/tsk-out" && mkdir -p "$work/ours-out" "$work/tsk-out"
"$scan" "$img" --recover "$work/ours-out" >"$work/out-ours-recover.txt" 2>&1 || true
tsk_recover -e "$img" "$work/tsk-out" >/dev/null 2>&1 || true
rm -f "$work/foremost/audit.txt"
echo
echo '| tool | existing equal (with path) | deleted equal | carved: originals equal (files); originals whole with slack after them | files written |'
echo '|---|---|---|---|---|'
score ours ours "$work/ours-out"
score "tsk_recover -e" named "$work/tsk-out"
score PhotoRec carver "$work/photorec"
score foremost carver "$work/foremost"

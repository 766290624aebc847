#!/usr/bin/env bash
# Scan and recovery benchmark. Makes two images: a media image (noise standing for old data, a
# FAT32 file system holding a media corpus, a third of it deleted) and a FAT32 volume of many
# small files. Then, every tool ROUNDS times, the rounds interleaved so that a busy machine slows
# all alike, each run under /usr/bin/time -v:
#   1. the deep scan of the media image from a warm page cache, against a plain read (dd, 8 MiB
#      blocks), PhotoRec and foremost;
#   2. the same on a block device: the image as a read-only loop device with direct I/O (when
#      the machine allows it), against dd iflag=direct bs=8M and PhotoRec; the device's buffers
#      are dropped before every run;
#   3. the recovery of every file of the small-file volume (scan included), against
#      tsk_recover -e;
#   4. the window's scan of the media image (bench/window-scan: the result page showing what is
#      found as it is found) against the headless scan of it, each by its own clock from the
#      scan's start to the end of its threads, so that the window's start-up is left out;
#   5. each video mode against the deep scan on a camera card (bench/run-video-bench.sh).
# It prints the median and the fastest time, the rate and the largest peak memory of each, and
# the ratios. With BEFORE set to the scan-image of an earlier build, that build runs beside ours
# in every round, and the end says whether both found the same records and wrote the same bytes.
#
#   bench/run-bench.sh [BUILD_DIR] [WORK_DIR]
#   SIZE_MB=2048 ROUNDS=3 SMALL_FILES=20000 BEFORE=/path/to/older/scan-image
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/vscan-bench}"
size_mb="${SIZE_MB:-2048}"
rounds="${ROUNDS:-3}"
small_files="${SMALL_FILES:-20000}"
scan="$build/bench/scan-image"
window="$build/bench/window-scan"
before="${BEFORE:-}"
[ -x "$scan" ] || { echo "build $scan first (cmake --build $build --target scan-image)" >&2; exit 1; }
[ -x "$window" ] || { echo "build $window first (cmake --build $build --target window-scan)" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is not a program" >&2; exit 1; }
for t in mkfs.fat mcopy mdel convert ffmpeg zip photorec foremost tsk_recover python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
export MTOOLS_SKIP_CHECK=1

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

# The small-file volume: SMALL_FILES files of 200 bytes to 16 KiB in folders of 1000.
small="$work/small-$small_files.img"
if [ ! -f "$small" ]; then
  echo "making the small-file volume..." >&2
  rm -rf "$work/small-tree"
  python3 - "$work/small-tree" "$small_files" <<'EOF'
import os, random, sys
random.seed(7)
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 1000))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(random.randint(200, 16384)))
EOF
  kib=$(du -sk "$work/small-tree" | cut -f1)
  mkfs.fat -F 32 -C "$small.tmp" $((kib * 2 + 65536)) >/dev/null
  mcopy -s -i "$small.tmp" "$work/small-tree"/* ::/
  mv "$small.tmp" "$small"
fi

# Which originals the volume still lists and which were deleted, for the recovered-file scores.
rm -rf "$work/existing" "$work/deleted" && mkdir -p "$work/existing" "$work/deleted"
k=0
for f in "$corpus"/*; do
  k=$((k + 1))
  if [ $((k % 3)) -eq 0 ]; then cp "$f" "$work/deleted/"; else cp "$f" "$work/existing/"; fi
done

# run NAME COMMAND...: appends "seconds peak-KiB" to NAME's list of rounds (nothing when the
# command failed); the output of the last round stays in out-NAME.txt.
run() {
  local name="$1"
  shift
  local t="$work/time-$name.txt"
  /usr/bin/time -v -o "$t" "$@" >"$work/out-$name.txt" 2>&1 || true
  # A run that failed counts as no time at all: the tables show it as failed.
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
              /Maximum resident set size/ { m = $2 } /Exit status/ { x = $2 }
              END { if (x == 0) print s, m }' "$t" >>"$work/rounds-$name.txt"
}
# The tools of each part; "before" only when BEFORE is set.
ours_tools() { [ -n "$before" ] && echo "$1before"; echo "$1ours"; }
pr_opts=fileopt,everything,enable,,options,mode_ext2,,wholespace,search
photorec_run() {  # name source
  rm -rf "$work/photorec-$1" && mkdir -p "$work/photorec-$1"
  touch "$work/rounds-$1.txt"
  local kept
  kept=$(wc -l <"$work/rounds-$1.txt")
  run "$1" photorec /d "$work/photorec-$1/out" /cmd "$2" "partition_none,$pr_opts"
  # An image without a partition table offers no "none" entry: take the one file system it has.
  if [ ! -d "$work/photorec-$1/out.1" ]; then
    head -n "$kept" "$work/rounds-$1.txt" >"$work/rounds-$1.tmp" && mv "$work/rounds-$1.tmp" "$work/rounds-$1.txt"
    run "$1" photorec /d "$work/photorec-$1/out" /cmd "$2" "$pr_opts"
  fi
}
rm -f "$work"/rounds-*.txt

# 1. From the page cache.
cat "$img" >/dev/null
for _ in $(seq 1 "$rounds"); do
  run dd dd if="$img" of=/dev/null bs=8M
  [ -z "$before" ] || run before "$before" "$img"
  run ours "$scan" "$img"
  photorec_run photorec "$img"
  rm -rf "$work/foremost"
  run foremost foremost -q -i "$img" -o "$work/foremost"
done

# 2. A block device read without the page cache.
loop=""
cleanup() { [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true; }
trap cleanup EXIT
block_note=""
if loop=$(losetup -r --direct-io=on -f --show "$img" 2>/dev/null); then
  if [ "$(cat "/sys/block/${loop#/dev/}/loop/dio" 2>/dev/null)" != 1 ]; then
    block_note="(the loop device runs without direct I/O here: its backing file is read through the page cache)"
  fi
  for _ in $(seq 1 "$rounds"); do
    blockdev --flushbufs "$loop"
    run dev-dd dd if="$loop" of=/dev/null bs=8M iflag=direct
    if [ -n "$before" ]; then
      blockdev --flushbufs "$loop"
      run dev-before "$before" "$loop"
    fi
    blockdev --flushbufs "$loop"
    run dev-ours "$scan" "$loop"
    blockdev --flushbufs "$loop"
    photorec_run dev-photorec "$loop"
  done
  cleanup
  loop=""
else
  block_note="no loop device could be set up here (not root, or no loop support): the block-device part was skipped"
fi

# 3. Recovery of the small-file volume.
cat "$small" >/dev/null
for _ in $(seq 1 "$rounds"); do
  if [ -n "$before" ]; then
    rm -rf "$work/rec-before" && mkdir -p "$work/rec-before"
    run rec-before "$before" "$small" --recover "$work/rec-before"
  fi
  rm -rf "$work/rec-ours" && mkdir -p "$work/rec-ours"
  run rec-ours "$scan" "$small" --recover "$work/rec-ours"
  rm -rf "$work/rec-tsk" && mkdir -p "$work/rec-tsk"
  run rec-tsk tsk_recover -e "$small" "$work/rec-tsk"
done

# 4. The window's scan against the headless one, from the page cache, by their own clocks.
cat "$img" >/dev/null
rm -f "$work"/inner-*.txt
for _ in $(seq 1 "$rounds"); do
  QT_QPA_PLATFORM=offscreen "$window" "$img" >"$work/out-window.txt" 2>&1 || true
  "$scan" "$img" >"$work/out-headless.txt" 2>&1 || true
  for t in window headless; do
    sed -n 's/^time: \([0-9.]*\) s.*/\1/p' "$work/out-$t.txt" >>"$work/inner-$t.txt"
  done
done

# table TITLE BYTES TOOL...: median and fastest seconds, MB/s of the median, largest peak.
declare -A med
table() {
  local title="$1" bytes="$2"
  shift 2
  echo
  echo "$title"
  printf "%-14s %9s %9s %10s %10s\n" tool "median s" "min s" MB/s "peak MiB"
  local t
  for t in "$@"; do
    [ -f "$work/rounds-$t.txt" ] || continue
    if [ ! -s "$work/rounds-$t.txt" ]; then
      printf "%-14s %9s   (every run failed: %s)\n" "${t#*-}" - "$(tail -1 "$work/out-$t.txt")"
      continue
    fi
    read -r m lo kib < <(sort -n "$work/rounds-$t.txt" | awk '{ s[NR] = $1; if ($2 > k) k = $2 }
      END { print s[int((NR + 1) / 2)], s[1], k }')
    med[$t]=$m
    printf "%-14s %9s %9s %10s %10s\n" "${t#*-}" "$m" "$lo" \
      "$(awk -v b="$bytes" -v s="$m" 'BEGIN { printf "%.1f", (s > 0 ? b / 1e6 / s : 0) }')" $((kib / 1024))
  done
}
# ratio A B: how many times faster A is than B (B's median time over A's).
ratio() {
  [ -n "${med[$1]:-}" ] && [ -n "${med[$2]:-}" ] || return 0
  printf "  %s against %s: %s\n" "${1#*-}" "${2#*-}" \
    "$(awk -v a="${med[$1]}" -v b="${med[$2]}" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')"
}
bytes=$(stat -c %s "$img")
table "Deep scan from the page cache ($((bytes >> 20)) MiB)" "$bytes" dd $(ours_tools "") photorec foremost
echo "speed ratios (above 1: the first is faster):"
for t in $(ours_tools ""); do ratio "$t" dd; ratio "$t" photorec; ratio "$t" foremost; done
[ -z "$before" ] || ratio ours before
if [ -f "$work/rounds-dev-ours.txt" ]; then
  table "Deep scan of a block device, read-only loop device ($((bytes >> 20)) MiB) $block_note" "$bytes" \
    dev-dd $(ours_tools dev-) dev-photorec
  echo "speed ratios (above 1: the first is faster):"
  for t in $(ours_tools dev-); do ratio "$t" dev-dd; ratio "$t" dev-photorec; done
  [ -z "$before" ] || ratio dev-ours dev-before
else
  echo
  echo "Block device: $block_note"
fi
sbytes=$(find "$work/rec-tsk" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
table "Recovery of $small_files small files ($((sbytes >> 20)) MiB of files; ours includes its scan)" \
  "$sbytes" $(ours_tools rec-) rec-tsk
echo "speed ratios (above 1: the first is faster):"
for t in $(ours_tools rec-); do ratio "$t" rec-tsk; done
[ -z "$before" ] || ratio rec-ours rec-before
for t in $(ours_tools rec-); do
  grep -h "^recovered" "$work/out-$t.txt" | sed "s/^/  ${t#rec-}: /" || true
done
echo "  tsk_recover: $(find "$work/rec-tsk" -type f | wc -l) files"

inner_median() { sort -n "$work/inner-$1.txt" | awk '{ s[NR] = $1 } END { if (NR) print s[int((NR + 1) / 2)] }'; }
echo
echo "The window's scan against the headless scan of the media image (page cache, scan time only)"
wm=$(inner_median window)
hm=$(inner_median headless)
if [ -n "$wm" ] && [ -n "$hm" ]; then
  printf "  window %s s, headless %s s: the window takes %s times as long\n" "$wm" "$hm" \
    "$(awk -v w="$wm" -v h="$hm" 'BEGIN { printf "%.2f", (h > 0 ? w / h : 0) }')"
  echo "  the same records found: $(if [ "$(grep '^records' "$work/out-window.txt")" = "$(grep '^records' "$work/out-headless.txt")" ]; then echo yes; else echo NO; fi)"
else
  echo "  a run failed: $(tail -1 "$work/out-window.txt")"
fi

# Before and after: the same records and the same bytes written.
# The files' contents, whatever their names (a build may name files otherwise), and the found
# records, not the lines saying how the run went.
hashes() { (cd "$1" && find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort); }
found() { grep -E '^(state|records|  kind|video records|sources)' "$1"; }
same() { if "$@" >/dev/null 2>&1; then echo yes; else echo NO; fi; }
if [ -n "$before" ]; then
  echo
  echo "before and after found the same records (page cache): $(same diff <(found "$work/out-before.txt") <(found "$work/out-ours.txt"))"
  if [ -s "$work/rounds-dev-before.txt" ]; then
    echo "before and after found the same records (block device): $(same diff <(found "$work/out-dev-before.txt") <(found "$work/out-dev-ours.txt"))"
  fi
  echo "before and after wrote the same bytes ($small_files small files): $(same diff <(hashes "$work/rec-before") <(hashes "$work/rec-ours"))"
fi
grep -E "^(records|time)" "$work/out-ours.txt" || true

# What each tool gave back from the media image, by SHA-256 against the originals (the last
# round's PhotoRec and foremost output; our scan and tsk_recover once more, recovering every
# file they list).
score() {  # name mode dir
  python3 "$root/bench/recover-check.py" --name "$1" --tool "$2" --existing "$work/existing" \
    --deleted "$work/deleted" --recovered "$3" | head -1
}
rm -rf "$work/ours-out" "$work/tsk-out" && mkdir -p "$work/ours-out" "$work/tsk-out"
"$scan" "$img" --recover "$work/ours-out" >"$work/out-ours-recover.txt" 2>&1 || true
tsk_recover -e "$img" "$work/tsk-out" >/dev/null 2>&1 || true
if [ -n "$before" ]; then
  rm -rf "$work/before-out" && mkdir -p "$work/before-out"
  "$before" "$img" --recover "$work/before-out" >/dev/null 2>&1 || true
  echo "before and after wrote the same bytes (media image): $(same diff <(hashes "$work/before-out") <(hashes "$work/ours-out"))"
fi
rm -f "$work/foremost/audit.txt"
echo
echo '| tool | existing equal (with path) | deleted equal | carved: originals equal (files); originals whole with slack after them | files written |'
echo '|---|---|---|---|---|'
score ours ours "$work/ours-out"
score "tsk_recover -e" named "$work/tsk-out"
score PhotoRec carver "$work/photorec-photorec"
score foremost carver "$work/foremost"

# 5. Each video mode against the deep scan on a camera card (its own script, same build and
# work folder, BEFORE passed on).
echo
"$root/bench/run-video-bench.sh" "$build" "$work"

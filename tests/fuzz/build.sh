#!/usr/bin/env bash
# Builds the file-system, document and picture-decoder libFuzzer targets with clang into build-fuzz/ and, with "run",
# runs each for a while over its seed corpus: tests/fuzz/build.sh [run [seconds]].
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DVANTOMIR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build "$out" --target vfs vscan vui
libs=("$out/libvscan.a" "$out/libvfs.a" "$out/libvsources.a" "$out/libvcore.a" "$out/libvplatform.a")
targets=(runlist lznt1 bootsector mftrecord indxblock usnjournal logpages logreplay fatdir exfatentries fatvolume exfatvolume ntfsvolume parttables compoundfile doctext pictures quicktime)
for target in "${targets[@]}"; do
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$root" -I"$out/generated" \
    "$root/tests/fuzz/fuzz_$target.cpp" "${libs[@]}" \
    $(pkg-config --libs blkid libudev minizip libsystemd) -lcrypto -lz -lpthread -o "$out/fuzz_$target"
done
# The picture readers live in the window layer, over the codec libraries and Qt.
decoders=(decode_jpeg decode_png decode_tiff decode_jp2 decode_raw decode_qt decode_pnm decode_ras decode_psd decode_ani decode_wmf decode_emf)
for target in "${decoders[@]}"; do
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fPIC -I"$root" -I"$out/generated" \
    $(pkg-config --cflags Qt6Gui) "$root/tests/fuzz/fuzz_$target.cpp" \
    "$out/libvui.a" "$out/libvcore.a" "$out/libvplatform.a" \
    $(pkg-config --libs Qt6Widgets libjpeg libpng libtiff-4 libopenjp2 libraw minizip) -lcrypto -lz -lpthread \
    -o "$out/fuzz_$target"
done
targets+=("${decoders[@]}")
if [ "${1:-}" = run ]; then
  for target in "${targets[@]}"; do
    mkdir -p "$out/corpus_$target"
    "$out/fuzz_$target" -max_total_time="${2:-60}" "$out/corpus_$target" "$root/tests/fuzz/corpus/$target"
  done
fi

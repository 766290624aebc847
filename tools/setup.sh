#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine: installs what is missing, builds, then runs
# the program ("run") or the whole test suite under AddressSanitizer and UBSan ("test").
set -euo pipefail
mode="${1:-run}"
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libssl-dev zlib1g-dev libminizip-dev libcurl4-openssl-dev
  libblkid-dev libudev-dev libsystemd-dev dbus-daemon
  libjpeg62-turbo-dev libpng-dev libtiff-dev libopenjp2-7-dev libraw-dev libjpeg-turbo-progs libopenjp2-tools
  qt6-base-dev libgl-dev qt6-image-formats-plugins fonts-wqy-microhei xvfb xauth adwaita-icon-theme
  dosfstools mtools ntfs-3g ntfs-3g-dev exfatprogs fdisk gdisk zip unzip sleuthkit
  ffmpeg imagemagick testdisk foremost time openssl python3 p7zip-full gcab strace unicode-data)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc)"
case "$mode" in
  run)
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOMIR_TESTS=OFF
    cmake --build "$root/build" -j "$jobs" --target vantomir
    shift || true
    exec "$root/build/vantomir" "$@"
    ;;
  test)
    cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTOMIR_SANITIZE=ON
    cmake --build "$root/build-test" -j "$jobs"
    cd "$root/build-test"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  *)
    echo "usage: tools/setup.sh run|test" >&2
    exit 2
    ;;
esac

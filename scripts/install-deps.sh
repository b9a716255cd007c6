#!/usr/bin/env bash
# Installs the Debian packages the build and the test suites need; a no-op when all are present.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake g++ ninja-build pkg-config clang-format git
  # host
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev libqt6webenginecore6-bin libgl-dev libbrotli-dev brotli
  qtkeychain-qt6-dev qt6-webchannel-dev
  # host: offline speech recognition and its US English model
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  # core to WebAssembly
  emscripten node-acorn
  # server
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev libespeak-ng-dev espeak-ng libsodium-dev
  # server: HTTPS to the vendors
  libssl-dev ca-certificates
  # fuzz targets: clang with libFuzzer and the sanitiser runtimes
  clang libclang-rt-dev
  # reference GPU worker: WebP, and only the OpenCV modules it uses with the cascades of opencv-data
  libwebp-dev libjpeg-dev libpng-dev libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-objdetect-dev
  libopencv-photo-dev opencv-data
  # its WebRTC: webrtcbin, ICE (libnice), VP8 (libvpx), app sources and sinks
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth chromium ffmpeg sox pocketsphinx
  dbus-x11 gnome-keyring libsecret-tools fonts-dejavu-core openbox xdotool x11-utils
)
# The machine's own Node.js is used when present; Debian's otherwise.
command -v node >/dev/null || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

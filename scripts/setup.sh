#!/usr/bin/env bash
# Installs whatever the build and the tests need and is not there yet.
# Idempotent: on a machine that has everything it only checks and returns.
# Usage: scripts/setup.sh [--bench]   (--bench adds the benchmark-only peers)
set -euo pipefail

want_bench=0
[ "${1:-}" = "--bench" ] && want_bench=1

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

pkgs=(cmake g++ make clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
      libx11-dev g++-mingw-w64-i686 xvfb xauth xdotool imagemagick
      python3-pil vgabios wine wine32:i386 procps)
pkgs+=(libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386)  # Direct2D, DirectDraw and OpenGL under wine
[ "$want_bench" = 1 ] && pkgs+=(libsdl2-dev libstb-dev libpixman-1-dev)
[ "$want_bench" = 1 ] && pkgs+=(libfreeimage-dev)  # FreeImage as a peer in the bitmap benchmarks
pkgs+=(libstb-dev zlib1g-dev libz-mingw-w64-dev fonts-dejavu-core console-setup-linux)  # fontsheet-font and its test fonts
pkgs+=(xfonts-base pcf2bdf)  # fontsheet-font tests: real BDF fonts converted from PCF
pkgs+=(libfreetype-dev libharfbuzz-dev dpkg-dev)  # the font engine natively; dpkg-source for scripts/build_deps.sh
pkgs+=(python3-freetype python3-fonttools fonts-dejavu fonts-liberation2 fonts-noto-core fonts-noto-cjk
       fonts-cantarell fonts-terminus-otb fonts-freefont-ttf fonts-hack fonts-noto-color-emoji xfonts-utils groff-base)  # glyphs checked against FreeType
pkgs+=(love python3-gi gir1.2-harfbuzz-0.0)  # fontsheet-atlas tests: LÖVE draws atlases, HarfBuzz read from Python
command -v npm >/dev/null || pkgs+=(nodejs npm)  # the bitmap-font parsers that check fontsheet-export
pkgs+=(dpkg-dev zip unzip pkg-config lintian)  # the Debian package (judged by lintian) and the Windows zip, and their test
pkgs+=(libgl1-mesa-dri libglx-mesa0)  # native GLX under Xvfb for the OpenGL driver
pkgs+=(libgl-dev)  # GL and GLX headers of the OpenGL driver (libGL is loaded at run time, not linked)

for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done
[ ${#need[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${need[@]}" | grep -q ':i386'; then
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
fi
echo "setup: installing ${need[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${need[@]}" >/dev/null

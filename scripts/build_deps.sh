#!/usr/bin/env bash
# Builds the font libraries the 32-bit Windows build links, from Debian's own
# source packages of the versions the native build uses (libfreetype-dev,
# libharfbuzz-dev): FreeType 2.12.1 and HarfBuzz 6.0.0 as static libraries for
# i686-w64-mingw32, and keeps FreeType's unpacked source for the fuzz build
# (which compiles it with the sanitizers and coverage).
#
# Everything lands in a cache outside the work tree, one folder per version
# and flags, so repeated test runs and fresh clones reuse it:
#   $FONTSHEET_DEPS_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/fontsheet-deps)
#     src/freetype-2.12.1/            FreeType's source (for the fuzz build)
#     mingw-i686-<key>/               the Windows prefix: include/, lib/libfreetype.a,
#                                     lib/libharfbuzz.a, lib/cmake/ config files
#
# Prints the Windows prefix on its last line. Usage:
#   scripts/build_deps.sh            # build what is missing, print the prefix
#   scripts/build_deps.sh --prefix   # print the prefix only (no build)
#   scripts/build_deps.sh --source   # print FreeType's source folder (fetching it if needed)
set -euo pipefail

FT_VERSION=2.12.1
HB_VERSION=6.0.0
FLAGS="-O2 -msse2 -mfpmath=sse"
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${FONTSHEET_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fontsheet-deps}
key=$(printf '%s|%s|%s|%s' "$FT_VERSION" "$HB_VERSION" "$FLAGS" "$(i686-w64-mingw32-gcc-posix -dumpversion 2>/dev/null || echo none)" |
      sha1sum | cut -c1-12)
prefix="$cache/mingw-i686-ft$FT_VERSION-hb$HB_VERSION-$key"
ft_src="$cache/src/freetype-$FT_VERSION"
hb_src="$cache/src/harfbuzz-$HB_VERSION"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

if [ "${1:-}" = "--prefix" ]; then echo "$prefix"; exit 0; fi

# Debian's source packages, fetched with a private copy of the machine's apt
# sources (deb-src entries) so the machine's own apt state stays as it is.
fetch_sources() {
  [ -f "$ft_src/include/freetype/freetype.h" ] && [ -f "$hb_src/src/harfbuzz.cc" ] && return 0
  local apt="$cache/apt" scratch="$cache/download"
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$scratch" "$cache/src"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt/sources/debian.sources"
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources/debian.list"
  fi
  local opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
              -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq >&2
  (cd "$scratch" && apt-get "${opts[@]}" source --download-only freetype harfbuzz >&2)
  # dpkg-source applies Debian's patches (its security fixes among them), so
  # this FreeType is the one libfreetype-dev has.
  rm -rf "$ft_src" "$hb_src"
  dpkg-source --no-check -x "$(ls "$scratch"/freetype_"$FT_VERSION"*.dsc | head -1)" "$ft_src" >&2
  dpkg-source --no-check -x "$(ls "$scratch"/harfbuzz_"$HB_VERSION"*.dsc | head -1)" "$hb_src" >&2
}

if [ "${1:-}" = "--source" ]; then fetch_sources; echo "$ft_src"; exit 0; fi

if [ -f "$prefix/lib/libfreetype.a" ] && [ -f "$prefix/lib/libharfbuzz.a" ] &&
   [ -f "$prefix/lib/cmake/harfbuzz/harfbuzz-config.cmake" ]; then
  echo "$prefix"; exit 0
fi
fetch_sources

work="$cache/build-$key"
rm -rf "$work" "$prefix.tmp" && mkdir -p "$work"
echo "build_deps: FreeType $FT_VERSION for mingw" >&2
cmake -S "$ft_src" -B "$work/freetype" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
  -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_BZIP2=ON \
  -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON >"$work/freetype.log" 2>&1 &&
  cmake --build "$work/freetype" -j "$jobs" >>"$work/freetype.log" 2>&1 &&
  cmake --install "$work/freetype" >>"$work/freetype.log" 2>&1 ||
  { tail -n 30 "$work/freetype.log" >&2; echo "build_deps: FreeType failed" >&2; exit 1; }

echo "build_deps: HarfBuzz $HB_VERSION for mingw (single-file build)" >&2
mkdir -p "$prefix.tmp/include/harfbuzz"
i686-w64-mingw32-g++-posix $FLAGS -std=c++11 -fno-exceptions -fno-rtti -DHAVE_FREETYPE=1 \
  -I"$prefix.tmp/include/freetype2" -c "$hb_src/src/harfbuzz.cc" -o "$work/harfbuzz.o" 2>"$work/harfbuzz.log" ||
  { tail -n 30 "$work/harfbuzz.log" >&2; echo "build_deps: HarfBuzz failed" >&2; exit 1; }
i686-w64-mingw32-ar rcs "$prefix.tmp/lib/libharfbuzz.a" "$work/harfbuzz.o"
cp "$hb_src"/src/hb*.h "$prefix.tmp/include/harfbuzz/"
mkdir -p "$prefix.tmp/lib/cmake/harfbuzz"
# A config file that gives harfbuzz::harfbuzz (static, with FreeType and the
# C++ runtime it needs), for find_package(harfbuzz CONFIG).
cat >"$prefix.tmp/lib/cmake/harfbuzz/harfbuzz-config.cmake" <<'EOF'
get_filename_component(_hb_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET harfbuzz::harfbuzz)
  find_package(Freetype REQUIRED)
  add_library(harfbuzz::harfbuzz STATIC IMPORTED)
  set_target_properties(harfbuzz::harfbuzz PROPERTIES
    IMPORTED_LOCATION "${_hb_prefix}/lib/libharfbuzz.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_hb_prefix}/include/harfbuzz"
    INTERFACE_LINK_LIBRARIES Freetype::Freetype)
endif()
set(harfbuzz_FOUND TRUE)
EOF
echo "$HB_VERSION" >"$prefix.tmp/lib/cmake/harfbuzz/version.txt"
rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"
# The installed FreeType config names its own install folder: point it at the final one.
grep -rl "$prefix.tmp" "$prefix" 2>/dev/null | xargs -r sed -i "s|$prefix.tmp|$prefix|g"
rm -rf "$work"
echo "$prefix"

#!/usr/bin/env bash
# Builds the two programs, makes a font sheet from the bundled sample glyph
# strip with fontsheet-make and shows it with fontsheet-view.
#
# On a desktop (DISPLAY set and usable) both run in real windows and wait for
# your key. Without a display they run under a private Xvfb: each window is
# saved as a PNG next to the sheet and the key is pressed for you.
#
# Then every program leaves a picture drawn with fontsheet-show --png (no
# window needed): build/demo/pictures/*.png, the pictures the README shows.
#
# Usage: scripts/demo.sh [--windows] [--docs]
#   --windows  use the 32-bit Windows build under wine instead of the native one
#   --docs     also copy the pictures into docs/ (the README's copies)
# Environment: FS_OUT (build folder, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FS_OUT:-$root/build}
windows=0
docs=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --docs) docs=1 ;;
    *) echo "usage: scripts/demo.sh [--windows] [--docs]" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh"

if [ "$windows" = 1 ]; then
  bdir="$out/windows"
  cmake -S "$root" -B "$bdir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
  export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  runner=(wine)
  ext=.exe
else
  bdir="$out/native"
  cmake -S "$root" -B "$bdir" >/dev/null
  runner=()
  ext=
fi
cmake --build "$bdir" -j "$(nproc)" --target fontsheet-make fontsheet-view fontsheet-show \
  fontsheet-info fontsheet-export fontsheet-font fontsheet-atlas >/dev/null
make_prog="$bdir/fontsheet-make$ext"
view_prog="$bdir/fontsheet-view$ext"

# One picture per program, each drawn with the demo's sheet by fontsheet-show
# --png: what the program shows or prints, in the font it was given.
pictures() {
  local pics="$demo/pictures" show=("${runner[@]}" "$bdir/fontsheet-show$ext")
  local bg=(--background 102030)
  mkdir -p "$pics"
  # fontsheet-make: the sheet it made, every code.
  "${show[@]}" "${bg[@]}" --png "$pics/make.png" sheet.bmp
  # fontsheet-view: its seven sample lines.
  "${show[@]}" "${bg[@]}" --png "$pics/view.png" sheet.bmp "Hello World !" sheet.bmp 0123456789 \
    "@ABCDEFGHIJKLMNO" 'PQRSTUVWXYZ[\\]^_' '`abcdefghijklmno' "pqrstuvwxyz{|}~ "
  # fontsheet-show: a line enlarged twice on another background.
  "${show[@]}" --zoom 2 --background 400020 --png "$pics/show.png" sheet.bmp "fontsheet-show"
  # fontsheet-info: its description of the sheet, drawn with the sheet.
  local lines=()
  mapfile -t lines < <("${runner[@]}" "$bdir/fontsheet-info$ext" sheet.bmp | tr -d '\r')
  "${show[@]}" "${bg[@]}" --png "$pics/info.png" sheet.bmp "${lines[@]}"
  # fontsheet-export: the first lines of the descriptor it writes.
  "${runner[@]}" "$bdir/fontsheet-export$ext" sheet.bmp sheet.fnt
  mapfile -t lines < <(head -n 6 sheet.fnt | cut -c1-60 | tr -d '\r')
  "${show[@]}" "${bg[@]}" --png "$pics/export.png" sheet.bmp "${lines[@]}"
  # fontsheet-font: a sheet made from DejaVu Sans, every code.
  "${runner[@]}" "$bdir/fontsheet-font$ext" --size 24 --color FFD040 \
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf dejavu.bmp >/dev/null
  "${show[@]}" "${bg[@]}" --png "$pics/font.png" dejavu.bmp
  # fontsheet-atlas: a kerned atlas of DejaVu Sans with Latin and Greek,
  # drawn as text (pairs such as AV, To and Wa kerned).
  "${runner[@]}" "$bdir/fontsheet-atlas$ext" --size 28 --chars 32-126,0xC0-0xFF,0x391-0x3A1,0x3A3-0x3C9 \
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf atlas.fnt >/dev/null
  "${show[@]}" --background 102030 --color FFD040 --png "$pics/atlas.png" atlas.fnt \
    "AVATAR To Wa Ty, fontsheet-atlas" "Ångström, Ελληνικά, déjà vu"
  if [ "$docs" = 1 ]; then
    mkdir -p "$root/docs"
    cp "$pics"/*.png "$root/docs/"
  fi
  echo "pictures: $pics/"
}

demo="$out/demo"
mkdir -p "$demo"
cp "$root/samples/glyphs-16x32.bmp" "$demo/glyphs-16x32.bmp"
rm -f "$demo/sheet.bmp" "$demo/make.png" "$demo/view.png"
cd "$demo"  # names relative to here, so both builds see the same ones

display_usable() {
  [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1
}

if display_usable; then
  echo "Press a key in each window to go on."
  "${runner[@]}" "$make_prog" glyphs-16x32.bmp sheet.bmp
  "${runner[@]}" "$view_prog" sheet.bmp
  echo "sheet: $demo/sheet.bmp"
  pictures
  exit 0
fi

# No display: a private Xvfb, captures and keys by xdotool.
. "$root/scripts/private_display.sh"
private_display_pid=""
cleanup() {
  [ "$windows" = 1 ] && wineserver -k 2>/dev/null  # wine lets go of the display first
  [ -n "$private_display_pid" ] && kill "$private_display_pid" 2>/dev/null
  true
}
trap cleanup EXIT
start_private_display 150 199 || { echo "demo: no free display number for Xvfb" >&2; exit 1; }
for _ in $(seq 100); do display_usable && break; sleep 0.1; done

# Runs one program, waits for its window and for `ready`, saves the window
# as a PNG, presses a key and waits for the program to end.
show() {  # title png ready-command program args...
  local title=$1 png=$2 ready=$3; shift 3
  "${runner[@]}" "$@" &
  local pid=$! wid=""
  for _ in $(seq 600); do
    wid=$(xdotool search --name "^$title\$" 2>/dev/null | head -1) && [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    wait "$pid" || true
    echo "demo: $title showed no window" >&2
    return 1
  fi
  for _ in $(seq 300); do eval "$ready" && break; sleep 0.1; done
  sleep 1  # let the driver present the last lines
  import -window "$wid" "$png"
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key a
  wait "$pid"
}

# The sheet is one row taller than the strip, 4 bytes a pixel, 54 header bytes.
read -r w h < <(od -An -tu4 -j18 -N8 glyphs-16x32.bmp)
sheet_size=$((54 + 4 * w * (h + 1)))
show fontsheet-make "$demo/make.png" \
  '[ -f sheet.bmp ] && [ "$(stat -c %s sheet.bmp)" -ge '"$sheet_size"' ]' \
  "$make_prog" glyphs-16x32.bmp sheet.bmp
show fontsheet-view "$demo/view.png" true "$view_prog" sheet.bmp

echo "sheet: $demo/sheet.bmp"
echo "maker window: $demo/make.png"
echo "viewer window: $demo/view.png"
pictures

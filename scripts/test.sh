#!/usr/bin/env bash
# Builds everything and runs every test: the native build, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, the 32-bit Windows build under wine, and the fuzz targets.
# Starts its own Xvfb for the tests that need a window. Ends with one summary
# line and exits non-zero when any test failed.
# Environment: FS_OUT (build folder, default build/), FS_FUZZ_SECONDS (default 30),
# FS_ONLY (space-separated subset of: native asan tsan windows fuzz),
# FS_JOBS (cores each stage builds and tests with; default: the machine's
# cores shared out among the stages), FS_SERIAL=1 (one stage after another).
#
# The stages are independent (a build folder each) and run side by side; each
# keeps its whole output in FS_OUT/logs/STAGE.log and prints one line when it
# ends (with the failures and the end of its log when something failed).
#
# scripts/test.sh --quick: the native build and its unit tests only, in
# seconds: no setup run, no display, no wine, no end-to-end tests, no package
# test and none of the tests that need a window (those include the idle-time
# measurements).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FS_OUT:-$root/build}
only=${FS_ONLY:-native asan tsan windows fuzz}
fuzz_seconds=${FS_FUZZ_SECONDS:-30}
jobs=$(nproc)

if [ "${1:-}" = "--quick" ]; then
  dir="$out/native"
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" >"$dir/configure.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/configure.log" "$dir/build.log"; echo "build native failed"; exit 1; }
  cd "$dir" && exec env -u DISPLAY ctest -j "$jobs" --output-on-failure -LE 'e2e|display|package'
fi

"$root/scripts/setup.sh" || { echo "setup failed"; exit 1; }
mkdir -p "$out"

# A private display per stage (the stages run side by side, and a window of
# one stage would cover another's and send it repaints) and a wine prefix for
# this run. The displays are started below, once the stages are known.
. "$root/scripts/private_display.sh"
display_pids=""
cleanup() {
  WINEPREFIX="$out/wineprefix" wineserver -k 2>/dev/null
  local pid
  for pid in $display_pids; do kill "$pid" 2>/dev/null; done
  true
}
trap cleanup EXIT
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"

passed=0; failed=0; failures=""
run_ctest() {  # name, build dir, extra ctest args...
  local name=$1 dir=$2; shift 2
  local log="$dir/ctest.log"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log"
  local line p t
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    failed=$((failed + 1)); failures="$failures $name(no-result)"; return
  fi
  t=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  p=$((t - f))
  passed=$((passed + p)); failed=$((failed + f))
  [ "$f" -gt 0 ] && failures="$failures $name"
}
# Runs every unit-test program twice in one process, in shuffled order: a
# test that leaves process-wide state behind, or needs another to run first,
# fails here. One result per program.
run_repeated() {  # name, build dir
  local name=$1 dir=$2 t log
  for t in "$dir"/tests/test_*; do
    [ -x "$t" ] || continue
    log="$t.repeat.log"
    if (cd "$dir/tests" && "$t" --gtest_repeat=2 --gtest_shuffle --gtest_brief=1) >"$log" 2>&1; then
      passed=$((passed + 1))
    else
      grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 20
      echo "$(basename "$t") failed when repeated and shuffled (log: $log)"
      failed=$((failed + 1)); failures="$failures $name-repeat:$(basename "$t")"
    fi
  done
}
build() {  # name, build dir, cmake args...
  local name=$1 dir=$2; shift 2
  mkdir -p "$dir"
  if cmake -S "$root" -B "$dir" "$@" >"$dir/configure.log" 2>&1 &&
     cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    return 0
  fi
  tail -n 40 "$dir/configure.log" "$dir/build.log" 2>/dev/null
  echo "build $name failed"
  failed=$((failed + 1)); failures="$failures $name(build)"
  return 1
}

# Creates the wine prefix before the Windows tests (many programs starting at
# once on a fresh prefix race to set it up, and some of them then fail to
# reach the wine server), then starts the wine server for good, with its
# services, here: a server or service that a test's program started would
# keep that test's output pipes open, and ctest would wait for it. The server
# is stopped at the end (cleanup).
prepare_wine() {
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot </dev/null >/dev/null 2>&1
  return 0
}

run_stage() {  # kind
  local kind=$1
  case $kind in
    native)  build native "$out/native" -DFONTSHEET_WERROR=ON &&
             { run_ctest native "$out/native"; run_repeated native "$out/native"; } ;;
    asan)    build asan "$out/asan" -DFONTSHEET_SANITIZE=ON -DFONTSHEET_WERROR=ON &&
             ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan "$out/asan" ;;
    tsan)    build tsan "$out/tsan" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
               -DFONTSHEET_TSAN=ON -DFONTSHEET_WERROR=ON &&
             TSAN_OPTIONS="halt_on_error=1:suppressions=$root/tests/tsan.supp" run_ctest tsan "$out/tsan" -E '_e2e_' ;;
    windows) build windows "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DFONTSHEET_WERROR=ON &&
             prepare_wine && run_ctest windows "$out/windows" ;;
    fuzz)    build fuzz "$out/fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
               -DFONTSHEET_FUZZ=ON -DFONTSHEET_TESTS=OFF -DFONTSHEET_FUZZ_SECONDS="$fuzz_seconds" \
               -DFONTSHEET_WERROR=ON &&
             UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_ctest fuzz "$out/fuzz" ;;
    *) echo "unknown kind $kind"; failed=$((failed + 1)); failures="$failures $kind" ;;
  esac
}

stages=($only)
count=${#stages[@]}
[ "$count" -gt 0 ] || count=1
if [ "${FS_SERIAL:-0}" = 1 ]; then
  jobs=${FS_JOBS:-$(nproc)}
else
  jobs=${FS_JOBS:-$(( ($(nproc) + count - 1) / count ))}
fi
[ "$jobs" -ge 2 ] || jobs=2
logs="$out/logs"
mkdir -p "$logs"

# One stage in the background: its output to its log, its counts to
# STAGE.result ("passed failed failures...").
declare -A stage_display
start_stage() {  # kind
  local kind=$1
  (
    if [ -n "${stage_display[$kind]:-}" ]; then export DISPLAY="${stage_display[$kind]}"; else unset DISPLAY; fi
    passed=0; failed=0; failures=""
    started=$(date +%s)
    run_stage "$kind" >"$logs/$kind.log" 2>&1
    echo "$passed $failed$failures" >"$logs/$kind.result"
    line="=== $kind: $passed passed, $failed failed, $(( $(date +%s) - started )) s (log: $logs/$kind.log)"
    if [ "$failed" != 0 ]; then
      echo "$line; failed in:$failures"
      grep -E '\*\*\*Failed|\*\*\*Timeout|\(Failed\)|\(Timeout\)|failed when repeated|^build .* failed' "$logs/$kind.log" | head -n 30
      tail -n 15 "$logs/$kind.log"
    else
      echo "$line"
    fi
  ) &
  stage_pids="$stage_pids $!"
}

for kind in "${stages[@]}"; do
  if start_private_display 90 140; then
    stage_display[$kind]=$DISPLAY
    display_pids="$display_pids $private_display_pid"
  else
    echo "no free display number for $kind: its window tests will be skipped"
  fi
done
unset DISPLAY
echo "stages: ${stages[*]} (${jobs} cores each, logs in $logs)"
stage_pids=""
for kind in "${stages[@]}"; do
  rm -f "$logs/$kind.result"
  start_stage "$kind"
  [ "${FS_SERIAL:-0}" = 1 ] && wait
done
wait $stage_pids

for kind in "${stages[@]}"; do
  if [ -f "$logs/$kind.result" ]; then
    read -r p f rest <"$logs/$kind.result"
    passed=$((passed + p)); failed=$((failed + f))
    [ -n "$rest" ] && failures="$failures $rest"
  else
    failed=$((failed + 1)); failures="$failures $kind(no-result)"
  fi
done

[ -n "$failures" ] && echo "failed in:$failures"
echo "fontsheet tests: $passed passed, $failed failed"
[ "$failed" = 0 ]

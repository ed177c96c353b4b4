#!/usr/bin/env bash
# Set-up, configure, build and run the whole test suite in three variants:
# Qt 6 (release with debug info), Qt 5.15 (what Debian's OBS loads) and Qt 6 with
# AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: scripts/test.sh [qt6|qt5|asan ...]   (default: all three)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

jobs=$(nproc 2>/dev/null || echo 2)
# Many tests spend much of their time waiting on ffmpeg, libmpv or their X server, so
# CTest keeps two more running than there are cores, as Ninja does with compiles.
test_jobs=$((jobs + 2))
variants=("$@")
((${#variants[@]})) || variants=(qt6 qt5 asan)

for v in "${variants[@]}"; do
  case "$v" in
    qt6)  args=(-DVESK_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    qt5)  args=(-DVESK_QT_MAJOR=5 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_BENCH=OFF) ;;
    asan) args=(-DVESK_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF) ;;
    *) echo "unknown variant: $v" >&2; exit 2 ;;
  esac
  # The benchmark programs are built once, with Qt 6; none of them is a test.
  # Line tables are all a test failure's backtrace and the sanitizers' reports need;
  # full debug info makes every compile and link of the three builds a quarter slower.
  args+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_DEBUG=-g1")
  dir="$root/build/test-$v"
  echo "=== $v: configure and build in $dir"
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $v: tests"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure
done

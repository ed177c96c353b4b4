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
    qt6 | qt5 | asan) ;;
    *) echo "unknown variant: $v" >&2; exit 2 ;;
  esac
done

# Configures and builds variant $1 in build/test-$1.
build_variant() {
  local v=$1 args
  case "$v" in
    qt6)  args=(-DVESK_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    qt5)  args=(-DVESK_QT_MAJOR=5 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_BENCH=OFF) ;;
    asan) args=(-DVESK_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF) ;;
  esac
  # The benchmark programs are built once, with Qt 6; none of them is a test.
  # Line tables are all a test failure's backtrace and the sanitizers' reports need;
  # full debug info makes every compile and link of the three builds a quarter slower.
  args+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_DEBUG=-g1")
  cmake -S "$root" -B "$root/build/test-$v" -G Ninja "${args[@]}" >/dev/null
  cmake --build "$root/build/test-$v" -j "$jobs"
}

# Stops process $1 and everything it started.
stop_tree() {
  local child
  for child in $(pgrep -P "$1" || true); do
    stop_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}

echo "=== ${variants[0]}: configure and build in $root/build/test-${variants[0]}"
build_variant "${variants[0]}"
for ((i = 0; i < ${#variants[@]}; ++i)); do
  v=${variants[$i]}
  # The next variant builds while these tests run, at the lowest priority: it takes
  # the time the tests leave idle while they wait, and gives it back when they compute.
  next_pid=
  if ((i + 1 < ${#variants[@]})); then
    next=${variants[$((i + 1))]}
    next_log="$root/build/test-$next.build.log"
    mkdir -p "$root/build"
    echo "=== $next: configure and build in $root/build/test-$next, beside the $v tests (log: $next_log)"
    (
      renice -n 19 -p "$BASHPID" >/dev/null || true
      build_variant "$next"
    ) >"$next_log" 2>&1 </dev/null &
    next_pid=$!
  fi
  echo "=== $v: tests"
  status=0
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build/test-$v" -j "$test_jobs" --output-on-failure || status=$?
  if [[ -n "$next_pid" ]]; then
    if ((status != 0)); then
      stop_tree "$next_pid"
      wait "$next_pid" 2>/dev/null || true
      exit "$status"
    fi
    if ! wait "$next_pid"; then
      tail -n 60 "$next_log"
      echo "=== $next: build failed (log: $next_log)" >&2
      exit 1
    fi
    echo "=== $next: built"
  fi
  ((status == 0)) || exit "$status"
done

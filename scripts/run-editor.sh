#!/usr/bin/env bash
# Set-up, build and start the standalone editor. Arguments go to the editor
# (an optional clip to open).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build/run"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"
editor="$dir/editor_app/vesk-clips-editor"
if [[ ! -x "$editor" ]]; then
  echo "vesk-clips-editor was not built (see README)." >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "vesk-clips-editor needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set" >&2
  echo "Run it from a desktop session, or on a virtual X server: xvfb-run scripts/run-editor.sh [clip.mp4]" >&2
  exit 2
fi
exec "$editor" "$@"

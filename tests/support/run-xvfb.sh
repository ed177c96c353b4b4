#!/usr/bin/env bash
# Runs one test program on a private Xvfb server of its own (a free display number
# chosen by the server), with Qt's xcb platform, so GUI tests see a real X server and
# may run in parallel. Usage: run-xvfb.sh PROGRAM [ARGS...]; VESK_XVFB_SCREEN sets the
# screen (default 1600x1000x24).
set -uo pipefail
tmp=$(mktemp -d)
xpid=
cleanup() {
  [[ -n "$xpid" ]] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 "${VESK_XVFB_SCREEN:-1600x1000x24}" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
if ! read -r -t 30 num <"$tmp/display"; then
  echo "run-xvfb: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$num" QT_QPA_PLATFORM=xcb "$@"

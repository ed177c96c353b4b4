#!/usr/bin/env bash
# Builds the OBS plug-in against the Qt of the installed OBS Studio and installs it
# for the current user, where OBS loads per-user plug-ins from:
#   ~/.config/obs-studio/plugins/vesk-clips-plugin/bin/64bit/vesk-clips-plugin.so
#   ~/.config/obs-studio/plugins/vesk-clips-plugin/data/locale/en-US.ini
# Usage: scripts/install-plugin.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

obs=$(command -v obs || true)
if [[ -z "$obs" ]]; then
  echo "install-plugin: OBS Studio (obs) is not installed" >&2
  exit 1
fi
# A plug-in must use the Qt that OBS itself uses: a Qt 6 plug-in aborts a Qt 5 OBS.
qt=$(readelf -d "$obs" | grep -oE 'libQt[56]Core' | head -n1 | tr -dc '56')
if [[ -z "$qt" ]]; then
  echo "install-plugin: cannot tell which Qt $obs uses" >&2
  exit 1
fi

build="$root/build/plugin-qt$qt"
cmake -S "$root" -B "$build" -G Ninja -DVESK_QT_MAJOR="$qt" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target vesk-clips-plugin -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))"

# OBS reads XDG_CONFIG_HOME when it is set and not empty, like this.
config="${XDG_CONFIG_HOME:-$HOME/.config}"
dest="$config/obs-studio/plugins/vesk-clips-plugin"
install -D -m 0755 "$build/obs_plugin/vesk-clips-plugin.so" "$dest/bin/64bit/vesk-clips-plugin.so"
install -D -m 0644 "$root/obs_plugin/data/locale/en-US.ini" "$dest/data/locale/en-US.ini"
echo "install-plugin: installed into $dest (Qt $qt); restart OBS Studio to load it"

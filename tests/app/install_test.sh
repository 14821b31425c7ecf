#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the launcher and the AppStream file with
# their validators, and starts the installed window from / (offscreen): it must find Format.xml,
# Set.xml and the skin under the prefix, not in the source tree.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
prefix=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$prefix" "$home"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/zovidado-gui bin/zovidado share/zovidado/Format.xml share/zovidado/Set.xml \
         share/zovidado/skin/maindlg.png share/applications/org.zovidado.ZoVidado.desktop \
         share/metainfo/org.zovidado.ZoVidado.metainfo.xml \
         share/icons/hicolor/256x256/apps/zovidado.png share/icons/hicolor/48x48/apps/zovidado.png; do
  [[ -e "$prefix/$f" ]] || { echo "not installed: $f"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/org.zovidado.ZoVidado.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.zovidado.ZoVidado.metainfo.xml"

export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
log=$(cd / && ZOVIDADO_DEBUG=1 timeout 30 "$prefix/bin/zovidado-gui" --quit-when-shown 2>&1)
echo "$log" | grep -m1 '^data:' || { echo "no data line in: $log"; exit 1; }
echo "$log" | grep -q "^data: $prefix/share/zovidado/Format.xml, $prefix/share/zovidado/Set.xml, skin $prefix/share/zovidado/skin" \
  || { echo "the installed program did not use its installed data"; exit 1; }
echo "$log" | grep -q "Load Format.xml error" && { echo "$log"; exit 1; }
echo "installed program starts from / and finds its data"

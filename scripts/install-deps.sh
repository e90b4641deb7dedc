#!/usr/bin/env bash
# Installs the Debian packages that building and testing TYX needs, only those missing.
set -euo pipefail

# clang-format: the format check of CI (scripts/check-format.sh). emscripten and chromium: the
# web viewer built to WebAssembly (scripts/build-web.sh) and checked in a headless browser
# (scripts/web-check.sh). The Python package: its native module (python3-pybind11,
# python3-dev, python3-numpy), the Pillow plugin (python3-pil), the batch on Dask
# (python3-distributed) and its tests (python3-pytest). libgdk-pixbuf-2.0-dev: the GdkPixbuf
# loader; what scripts/integration-check.sh runs on the installed files:
# gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin), update-mime-database (shared-mime-info), gio
# (libglib2.0-bin), desktop-file-validate and update-desktop-database (desktop-file-utils);
# python3-gi and gir1.2-gdkpixbuf-2.0: the loader's options (alpha, icc-profile) read as a GTK
# program reads them.
packages=(cmake make g++ pkg-config libgtest-dev libbenchmark-dev qt6-base-dev
  libpng-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev clang-format emscripten chromium
  python3-pybind11 python3-dev python3-numpy python3-pil python3-distributed python3-pytest
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info libglib2.0-bin desktop-file-utils
  python3-gi gir1.2-gdkpixbuf-2.0)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All build dependencies are installed."
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

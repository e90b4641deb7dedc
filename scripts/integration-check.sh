#!/usr/bin/env bash
# Checks, on the INSTALLED files of a finished build (installed into a temporary prefix), that
# TYX files open in other programs:
#  - a Qt program built against the prefix reads .tyx files through the image plugin
#    (QT_PLUGIN_PATH) with the pixels `tyx decode` writes, alpha and 16 bits too, in the
#    colour space of the file's profile, and gets the library's reason for a damaged one;
#  - the thumbnailer entry's own command line, gdk-pixbuf-thumbnailer on the installed
#    loader, makes a PNG thumbnail with those pixels, and none for a damaged file; the
#    loader's whole-file path (gdk-pixbuf-pixdata) reads the picture too; a file with alpha
#    gives a pixbuf with alpha, one with a profile the "icc-profile" option;
#  - after update-mime-database, GIO names a .tyx file image/x-tyx, also without its
#    extension, and after update-desktop-database it offers tyx-gui for it;
#  - the plugins find the installed libtyx by their RUNPATH, without LD_LIBRARY_PATH;
#  - small files of huge pictures (tests/data/huge) are refused by the Qt plugin and the
#    thumbnailer under the library's default pixel limit, each run peaking under 50 MB.
#
#   scripts/integration-check.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tyx-integration-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
jobs=$(nproc 2>/dev/null || echo 2)
unset LD_LIBRARY_PATH
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
peak_kb() { # COMMAND...: runs it and prints its peak resident size in KB; fails as it does
  python3 -c 'import resource, subprocess, sys
status = subprocess.run(sys.argv[1:]).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(status)' "$@"
}

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "== installed into a temporary prefix"
qt_plugin=$(find "$prefix" -path '*/qt6/plugins/imageformats/libqtyx.so')
loader=$(find "$prefix" -path '*/gdk-pixbuf-2.0/*/loaders/libpixbufloader-tyx.so')
[ -n "$qt_plugin" ] || fail "no Qt image plugin installed"
[ -n "$loader" ] || fail "no GdkPixbuf loader installed"
for f in share/mime/packages/tyx-image.xml share/thumbnailers/tyx.thumbnailer \
  share/applications/tyx-gui.desktop share/icons/hicolor/48x48/apps/tyx.png \
  share/icons/hicolor/256x256/apps/tyx.png; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
multiarch=$(gcc -print-multiarch 2>/dev/null || true)
if [ -n "$multiarch" ]; then
  case $qt_plugin in "$prefix/lib/$multiarch/"*) ;; *) fail "$qt_plugin is not under lib/$multiarch" ;; esac
  case $loader in "$prefix/lib/$multiarch/"*) ;; *) fail "$loader is not under lib/$multiarch" ;; esac
fi
for module in "$qt_plugin" "$loader"; do
  readelf -d "$module" | grep -q 'RUNPATH.*\$ORIGIN' || fail "$module has no RUNPATH from \$ORIGIN"
  ldd "$module" | grep -q "libtyx\.so\.1 => $prefix/" ||
    fail "$module does not find the installed libtyx: $(ldd "$module" | grep libtyx)"
done
echo "the plugins are under lib/$multiarch and find the installed libtyx by their RUNPATH"
desktop-file-validate "$prefix/share/applications/tyx-gui.desktop"

cd "$work"
export PATH=$prefix/bin:$PATH
tyx encode "$root/tests/data/camera131x97.bmp" fixed.tyx --method fast >/dev/null
tyx encode "$root/tests/data/camera131x97.bmp" adaptive.tyx --format adaptive >/dev/null
tyx encode "$root/tests/data/import/png-rgb8.png" colour.tyx --format adaptive >/dev/null
# Whole pictures: alpha, 16 bits, a colour profile (tests/data/plugins/make-fixtures.py).
whole="alpha-rgba8 alpha-la8 deep-grey16 deep-la16 deep-rgb16 deep-rgba16 profile-p3"
for name in $whole; do
  tyx encode "$root/tests/data/plugins/$name.png" $name.tyx >/dev/null
done
tyx encode "$root/tests/data/plugins/deep-rgba16.png" lossless16.tyx --lossless >/dev/null
for name in fixed adaptive colour $whole lossless16; do
  tyx decode $name.tyx $name-decoded.png
done
cp adaptive.tyx adaptive-renamed
cp fixed.tyx fixed-renamed
head -c 20 adaptive.tyx >truncated.tyx
# The adaptive body's CRC no longer matches.
cp adaptive.tyx damaged.tyx
printf '\xa5' | dd of=damaged.tyx bs=1 seek=40 conv=notrunc status=none
printf 'not a picture\n' >text.tyx

echo "== the Qt image plugin"
pc=$(dirname "$(find "$prefix" -name tyx.pc | head -n 1)")
PKG_CONFIG_PATH=$pc cmake -S "$root/tests/plugins" -B check -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build check -j"$jobs" >/dev/null
export QT_PLUGIN_PATH
QT_PLUGIN_PATH=$(dirname "$(dirname "$qt_plugin")")
export QT_QPA_PLATFORM=offscreen
for name in fixed adaptive colour $whole lossless16; do
  ./check/tyx-plugin-check read $name.tyx $name-decoded.png
done
./check/tyx-plugin-check read adaptive-renamed adaptive-decoded.png
for name in truncated damaged text; do
  ./check/tyx-plugin-check refuse $name.tyx 2>/dev/null || ./check/tyx-plugin-check refuse $name.tyx
done
# A scaled size is decoded at the code's own smaller size: an eighth is that decode exactly,
# any other size that smoothed.
cp "$root/tests/data/conformance-v3/c-wide4100x260-444-q15.tyx" wide.tyx
tyx decode wide.tyx wide-eighth.png --size eighth
./check/tyx-plugin-check scaled wide.tyx 512 32 wide-eighth.png
./check/tyx-plugin-check scaled wide.tyx 300 20
./check/tyx-plugin-check scaled adaptive.tyx 40 30
./check/tyx-plugin-check scaled alpha-rgba8.tyx 20 15
./check/tyx-plugin-check scaled deep-rgba16.tyx 25 10
for huge in "$root"/tests/data/huge/*.tyx; do
  kb=$(peak_kb ./check/tyx-plugin-check refuse "$huge" 2>/dev/null | tail -n 1) ||
    fail "the Qt plugin read $huge"
  [ "$kb" -lt 51200 ] || fail "refusing $huge through the Qt plugin peaked at $kb KB"
  echo "$(basename "$huge"): refused through the Qt plugin, peak $((kb / 1024)) MB"
done

echo "== MIME type and desktop entry"
export XDG_DATA_DIRS=$prefix/share:/usr/share XDG_DATA_HOME=$work/data-home
update-mime-database "$prefix/share/mime"
update-desktop-database "$prefix/share/applications"
content_type() {
  gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
for f in adaptive.tyx adaptive-renamed fixed.tyx fixed-renamed colour.tyx; do
  [ "$(content_type $f)" = image/x-tyx ] || fail "$f is $(content_type $f), not image/x-tyx"
done
printf 'TYX is not a picture\n' >text-renamed
[ "$(content_type text-renamed)" != image/x-tyx ] || fail "text beginning with TYX is image/x-tyx"
gio mime image/x-tyx | grep -q 'tyx-gui\.desktop' || fail "no application is offered for image/x-tyx"
echo ".tyx files are image/x-tyx, with and without the extension; tyx-gui opens them"

echo "== the GdkPixbuf loader and the thumbnailer"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$loader" >loaders.cache
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/tyx.thumbnailer")
thumbnail() { # FILE SIZE OUT: the installed entry's command, as a file manager runs it
  local command=${exec_line//%s/$2}
  command=${command//%u/file://$work/$1}
  command=${command//%o/$3}
  eval "$command"
}
png_longer_side() { # the larger of a PNG's width and height (big-endian, at byte 16 and 20)
  od -An -tu1 -j16 -N8 "$1" | awk '{ w = $3 * 256 + $4; h = $7 * 256 + $8; print (w > h) ? w : h }'
}
# At the picture's own size the thumbnail is the decoded picture, grey expanded to RGB.
for name in fixed adaptive colour; do
  size=$(png_longer_side $name-decoded.png)
  thumbnail $name.tyx "$size" $name-thumb.png
  [ "$(head -c 8 $name-thumb.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "no PNG thumbnail of $name.tyx"
  ./check/tyx-plugin-check read $name.tyx $name-decoded.png $name-thumb.png >/dev/null
done
# With alpha the thumbnail has it (PNG colour type 6), with the decoded pixels; 16-bit pictures
# are thumbnailed in 8 bits.
png_colour_type() { od -An -tu1 -j25 -N1 "$1" | tr -d ' '; }
for name in $whole; do
  thumbnail $name.tyx 40 $name-thumb.png
  case $name in
  alpha-*)
    [ "$(png_colour_type $name-thumb.png)" = 6 ] || fail "the thumbnail of $name.tyx has no alpha"
    ./check/tyx-plugin-check read $name.tyx $name-decoded.png $name-thumb.png >/dev/null ;;
  deep-la16 | deep-rgba16) [ "$(png_colour_type $name-thumb.png)" = 6 ] || fail "the thumbnail of $name.tyx has no alpha" ;;
  *) [ "$(png_colour_type $name-thumb.png)" = 2 ] || fail "the thumbnail of $name.tyx is not RGB" ;;
  esac
done
# The loader's options, as a GTK program sees them: the profile as the PNG loader sets it.
/usr/bin/python3 - "$root/tests/data/plugins/display-p3.icc" profile-p3.tyx alpha-rgba8.tyx <<'PY' ||
import base64, sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
profile = open(sys.argv[1], "rb").read()
with_profile = GdkPixbuf.Pixbuf.new_from_file(sys.argv[2])
assert base64.b64decode(with_profile.get_option("icc-profile")) == profile, "no icc-profile"
without = GdkPixbuf.Pixbuf.new_from_file(sys.argv[3])
assert without.get_option("icc-profile") is None and without.get_has_alpha(), "alpha file"
assert not with_profile.get_has_alpha(), "alpha on a file without it"
# The picture is stored upright: a file with EXIF says so, one without says nothing.
assert with_profile.get_option("orientation") == "1", "orientation"
assert without.get_option("orientation") is None, "orientation without EXIF"
PY
  fail "the loader's options of profile-p3.tyx and alpha-rgba8.tyx"
echo "the loader gives alpha files alpha, a profile's file its icc-profile option, EXIF orientation 1"
# A thumbnail whose size is an eighth of the picture's is that decode itself.
thumbnail wide.tyx 512 wide-thumb.png
./check/tyx-plugin-check scaled wide.tyx 512 32 wide-eighth.png wide-thumb.png >/dev/null ||
  fail "the thumbnail of wide.tyx at 512 is not its decode at an eighth"
thumbnail adaptive-renamed 64 small-thumb.png
[ -s small-thumb.png ] || fail "no thumbnail of a .tyx file without its extension"
for name in truncated damaged; do
  if thumbnail $name.tyx 128 $name-thumb.png 2>/dev/null || [ -e $name-thumb.png ]; then
    fail "a thumbnail of $name.tyx"
  fi
done
for huge in "$root"/tests/data/huge/*.tyx; do
  cp "$huge" huge.tyx
  command=${exec_line//%s/256}
  command=${command//%u/file://$work/huge.tyx}
  command=${command//%o/huge-thumb.png}
  kb=$(peak_kb bash -c "$command" 2>huge.err | tail -n 1) && fail "a thumbnail of $huge"
  [ ! -e huge-thumb.png ] || fail "a thumbnail of $huge"
  grep -q "The picture is too large" huge.err || fail "the thumbnailer on $huge: $(cat huge.err)"
  [ "$kb" -lt 51200 ] || fail "the thumbnailer peaked at $kb KB on $huge"
  echo "$(basename "$huge"): no thumbnail, the thumbnailer peaked at $((kb / 1024)) MB"
done
# gdk_pixbuf_new_from_file reads through the loader's whole-file path.
gdk-pixbuf-pixdata fixed.tyx fixed.pixdata
[ "$(od -An -tu4 --endian=big -j16 -N8 fixed.pixdata | tr -s ' ')" = " 131 97" ] ||
  fail "gdk-pixbuf-pixdata does not give the 131 x 97 picture of fixed.tyx"
if gdk-pixbuf-pixdata truncated.tyx truncated.pixdata 2>/dev/null; then
  fail "gdk-pixbuf-pixdata read truncated.tyx"
fi
echo "gdk-pixbuf-thumbnailer makes thumbnails of .tyx files with the decoded pixels, none of damaged ones"

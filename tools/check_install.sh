#!/usr/bin/env bash
# Installs a build tree into a scratch DESTDIR, as a distribution's package build would, and checks
# what lands there: the programs, the reader modules (read through by the installed programs), the
# desktop and thumbnailer entries, the icon, the AppStream metainfo and both manual pages, each
# validated.
# Usage: tools/check_install.sh BUILD_DIR
set -euo pipefail
build="$1"
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
root="$dest/usr"
status=0
for f in bin/pixmora bin/pixmora-cli share/applications/pixmora.desktop \
    share/icons/hicolor/scalable/apps/pixmora.svg share/metainfo/org.pixmora.pixmora.metainfo.xml \
    share/man/man1/pixmora.1 share/man/man1/pixmora-cli.1 \
    bin/pixmora-thumbnailer share/thumbnailers/pixmora.thumbnailer; do
  if [ ! -s "$root/$f" ]; then echo "install: $f is missing"; status=1; fi
done
[ -x "$root/bin/pixmora-cli" ] && "$root/bin/pixmora-cli" --help >/dev/null || { echo "install: pixmora-cli does not run"; status=1; }
# The installed program fills a thumbnail cache (its MD5 comes from a library of its own).
printf 'P6\n2 2\n255\n%012d' 0 >"$dest/tiny.ppm"
XDG_CACHE_HOME="$dest/cache" "$root/bin/pixmora-cli" thumbnail --xdg-cache "$dest/tiny.ppm" 2>/dev/null &&
  [ -n "$(find "$dest/cache/thumbnails/normal" -name '*.png' -perm 0600)" ] ||
  { echo "install: pixmora-cli thumbnail --xdg-cache does not fill the cache"; status=1; }

# The reader modules, and the installed programs reading through them (they look for them relative
# to their own folder, so these reads prove the installed layout).
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cache PIXMORA_READER_MODULES)" != OFF ]; then
  libdir=$(cache CMAKE_INSTALL_LIBDIR)
  for m in tiff pdf svg heif raw; do
    [ -s "$root/$libdir/pixmora/$m.so" ] || { echo "install: $libdir/pixmora/$m.so is missing"; status=1; }
  done
  fixtures=$(cd "$(dirname "$0")/../io/fuzz" && pwd)
  for f in tiff/rgba-deflate.tif pdf/two-pages.pdf svg/box-40x30.svg heif/two-images-thumbnail.heic \
      raw/preview-thumb-orient6.dng; do
    [ -f "$fixtures/$f" ] || continue
    "$root/bin/pixmora-cli" info "$fixtures/$f" >/dev/null ||
      { echo "install: the installed pixmora-cli cannot read $f"; status=1; }
    "$root/bin/pixmora-thumbnailer" -s 64 "$fixtures/$f" "$dest/thumbnail.png" ||
      { echo "install: the installed pixmora-thumbnailer cannot read $f"; status=1; }
  done
  rm -f "$dest/thumbnail.png"
fi
desktop-file-validate "$root/share/applications/pixmora.desktop" || status=1
appstreamcli validate --no-net --explain "$root/share/metainfo/org.pixmora.pixmora.metainfo.xml" >/dev/null || {
  appstreamcli validate --no-net --explain "$root/share/metainfo/org.pixmora.pixmora.metainfo.xml"; status=1; }
for page in "$root"/share/man/man1/*.1; do
  # man reports every formatting problem on stderr.
  problems=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || true
  if [ -n "$problems" ]; then echo "install: $(basename "$page"): $problems"; status=1; fi
done
[ $status -ne 0 ] || echo "install into a DESTDIR: $(cd "$root" && find . -type f | wc -l) files, all present and valid"
exit $status

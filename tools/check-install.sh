#!/bin/sh
# Installs the build into a fresh prefix (with a space in its path, as a
# user's folder may have) and checks that the program, its data, the desktop
# entry and the icon are where a desktop looks for them, and that the
# installed program finds its manual under its own prefix, also after the
# prefix was moved; the build tree's program finds the build's manual.
#   check-install.sh BUILD_DIR
set -eu
build=$(cd "${1:?BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/my apps"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

passed=0; failed=0
check() {  # description, then a test command
  what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what" >&2; fi
}
manual_of() { QT_QPA_PLATFORM=offscreen "$1" --manual-path; }

check "program" test -x "$prefix/bin/varnek-video-repair"
check "manual" test -s "$prefix/share/varnek-video-repair/manual/index.html"
check "bundle information" test -s "$prefix/share/varnek-video-repair/Contents/Info.plist"
check "icon" test -s "$prefix/share/icons/hicolor/128x128/apps/varnek-video-repair.png"
entry="$prefix/share/applications/varnek-video-repair.desktop"
check "desktop entry" test -s "$entry"
check "desktop entry starts this prefix's program" \
  grep -qxF "Exec=\"$prefix/bin/varnek-video-repair\"" "$entry"
check "desktop entry names the icon" grep -qx "Icon=varnek-video-repair" "$entry"
if command -v desktop-file-validate > /dev/null 2>&1; then
  check "desktop entry is valid" desktop-file-validate "$entry"
fi
check "installed program finds its manual" \
  test "$(manual_of "$prefix/bin/varnek-video-repair")" = "$prefix/share/varnek-video-repair/manual/index.html"
mv "$prefix" "$work/moved"
check "moved program finds its manual" \
  test "$(manual_of "$work/moved/bin/varnek-video-repair")" = "$work/moved/share/varnek-video-repair/manual/index.html"
check "build tree program finds the build's manual" \
  test "$(manual_of "$build/app/varnek-video-repair")" = "$build/app/manual/index.html"
check "the build's manual is there" test -s "$build/app/manual/index.html"

echo "install: $passed passed, $failed failed"
[ "$failed" = 0 ]

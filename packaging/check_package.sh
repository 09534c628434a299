#!/usr/bin/env bash
# check_package.sh SOURCE_DIR BUILD_DIR [VERSION]
# Builds the Debian package and the install folder of SOURCE_DIR as VERSION
# (default 99.1.0) in BUILD_DIR, then lists both and checks that they hold
# the programs, the assets, the menu entry with its icon and the install
# folder's marker, all at that version. Exit status 0 only when all hold.
set -euo pipefail

src=$(cd "$1" && pwd)
build=$2
version=${3:-99.1.0}
jobs=${JOBS:-2}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVALE_FROZEN=ON -DLUMVALE_VERSION_OVERRIDE="$version" >/dev/null
cmake --build "$build" -j "$jobs" --target Lumenvale lumvale_client lumvale-install-folder >/dev/null
rm -f "$build"/packages/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

deb="$build/packages/lumenvale_${version}_$(dpkg --print-architecture).deb"
tgz="$build/packages/Lumenvale-${version}-linux-$(uname -m).tar.gz"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }
[ -f "$tgz" ] || { echo "FAIL: no $tgz"; exit 1; }

echo "== dpkg-deb -c $(basename "$deb")"
deb_list=$(dpkg-deb -c "$deb" | awk '{print $NF}')
echo "$deb_list"
for path in ./usr/bin/Lumenvale ./usr/bin/lumvale_client \
    ./usr/share/lumenvale/assets/lumvale-icon-512.png ./usr/share/lumenvale/assets/lumvale-icon-64.png \
    ./usr/share/lumenvale/assets/lumvale-lockup.png ./usr/share/applications/lumenvale.desktop \
    ./usr/share/icons/hicolor/512x512/apps/lumenvale.png ./usr/share/icons/hicolor/64x64/apps/lumenvale.png; do
    grep -qx -- "$path" <<<"$deb_list" || fail "the .deb lacks $path"
done
for field in Package Version Architecture Depends; do
    echo "$field: $(dpkg-deb -f "$deb" "$field")"
done
[ "$(dpkg-deb -f "$deb" Package)" = lumenvale ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "Depends does not name Qt 6 Widgets"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || fail "no postinst"

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
dpkg-deb -x "$deb" "$workdir/deb"
desktop="$workdir/deb/usr/share/applications/lumenvale.desktop"
grep -qx 'Exec=Lumenvale' "$desktop" || fail "the menu entry does not start Lumenvale"
grep -qx 'Icon=lumenvale' "$desktop" || fail "the menu entry's icon is not lumenvale"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
grep -aq -- "$version" "$workdir/deb/usr/bin/Lumenvale" || fail "the packaged Lumenvale does not carry $version"

echo "== tar tzf $(basename "$tgz")"
tar_list=$(tar tzf "$tgz")
echo "$tar_list"
for path in Lumenvale/Lumenvale Lumenvale/lumvale_client Lumenvale/.lumvale-install \
    Lumenvale/assets/lumvale-icon-512.png Lumenvale/assets/lumvale-icon-64.png Lumenvale/assets/lumvale-lockup.png; do
    grep -qx -- "$path" <<<"$tar_list" || fail "the install folder lacks $path"
done
if grep -v '^Lumenvale/' <<<"$tar_list" | grep -q .; then fail "the tarball holds more than the Lumenvale folder"; fi
tar xzf "$tgz" -C "$workdir"
[ "$(cat "$workdir/Lumenvale/.lumvale-install")" = "$version" ] || fail "the marker does not hold $version"
[ -x "$workdir/Lumenvale/Lumenvale" ] || fail "Lumenvale is not executable in the install folder"
grep -aq -- "$version" "$workdir/Lumenvale/Lumenvale" || fail "the install folder's Lumenvale does not carry $version"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "packages of $version: all checks passed"

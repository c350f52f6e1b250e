#!/usr/bin/env bash
# Installs the build into a temporary prefix and makes the .deb, then checks
# that both hold the programs, the desktop entry and every icon.
# Arguments: build folder, identifier, package name, package version, and 1
# when the desktop program is part of the build.
set -euo pipefail
build=$1 identifier=$2 package=$3 version=$4 with_desktop=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The width and height of a PNG, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

cmake --install "$build" --prefix "$work/root" >/dev/null
root=$work/root

[[ -x $root/bin/tarnix ]] || fail "bin/tarnix is missing or not executable"
[[ $("$root/bin/tarnix" --version) == "tarnix $version" ]] || fail "the installed tarnix does not run"

for size in 32 128 256; do
  icon=$root/share/icons/hicolor/${size}x${size}/apps/$identifier.png
  if [[ ! -f $icon ]]; then
    fail "no ${size}x${size} icon"
  elif [[ $(png_size "$icon") != "${size}x${size}" ]]; then
    fail "the ${size}x${size} icon is $(png_size "$icon")"
  fi
done
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/$identifier.svg" || fail "no scalable icon"

bundle=$root/share/$package/icons
for name in 32x32.png 128x128.png 128x128@2x.png icon.ico; do
  [[ -s $bundle/$name ]] || fail "the bundle icon $name is missing"
done
[[ $(png_size "$bundle/128x128@2x.png") == 256x256 ]] || fail "128x128@2x.png is not 256 pixels square"
# An icon file: reserved 0, type 1, then the number of images.
[[ $(od -An -tu2 -N6 "$bundle/icon.ico" | xargs) == "0 1 6" ]] || fail "icon.ico does not hold six images"
for size in 16 24 32 48 64 256; do
  icotool --list "$bundle/icon.ico" | grep -q -- "--width=$size --height=$size --bit-depth=32" ||
    fail "icon.ico has no 32-bit ${size}x${size} image"
done

entry=$root/share/applications/$identifier.desktop
if [[ $with_desktop == 1 ]]; then
  [[ -x $root/bin/tarnix-desktop ]] || fail "bin/tarnix-desktop is missing"
  [[ -f $entry ]] || fail "no desktop entry"
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
  for line in "Type=Application" "Name=Tarnix Desktop" "Exec=tarnix-desktop" "Icon=$identifier"; do
    grep -qxF "$line" "$entry" || fail "the desktop entry lacks $line"
  done
else
  [[ ! -e $entry ]] || fail "a desktop entry without the desktop program"
fi

# The .deb holds the same files below /usr.
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(echo "$work"/deb/"${package}"_"${version}"_*.deb)
if [[ ! -f $deb ]]; then
  fail "no .deb was made"
else
  [[ $(dpkg-deb --field "$deb" Package) == "$package" ]] || fail "the package is not named $package"
  [[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "the package version is not $version"
  # libcurl and libsecret are loaded while running, not named by the programs.
  depends=$(dpkg-deb --field "$deb" Depends)
  for library in libcurl4 libsecret-1-0 libc6; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "the package does not depend on $library: $depends"
  done
  contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
  expected=(./usr/bin/tarnix ./usr/share/icons/hicolor/256x256/apps/$identifier.png ./usr/share/$package/icons/icon.ico)
  if [[ $with_desktop == 1 ]]; then
    expected+=(./usr/bin/tarnix-desktop ./usr/share/applications/$identifier.desktop)
  fi
  for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the .deb lacks $path"
  done
fi

if ((failures)); then exit 1; fi
echo "install and package hold the programs, the desktop entry and the icons"

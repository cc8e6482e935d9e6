#!/usr/bin/env bash
# run.sh BUILD_DIR CXX [media]: installs BUILD_DIR into a fresh prefix, then
# builds and runs main.cpp against it through find_package and through
# pkg-config; with "media" also play.cpp, which plays an mp3 made here.
set -euo pipefail
build=$1
cxx=$2
media=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }

# Installed libraries must not point back into the build tree.
for lib in "$prefix"/lib*/libfonvel-*.so.*; do
  if readelf -d "$lib" | grep -E 'RPATH|RUNPATH' | grep -q "$build"; then
    echo "$lib keeps a run path into the build tree" >&2
    exit 1
  fi
done

libdir=$(dirname "$(ls "$prefix"/lib*/libfonvel-pins.so)")

# Every library is given by some pkg-config file, except the designer's: the
# design packages that would name them are built into the design host.
for lib in "$libdir"/libfonvel-*.so; do
  name=$(basename "$lib" .so)
  name=${name#libfonvel-}
  case $name in designer | designerui) continue ;; esac
  if ! grep -qE -- "^Libs:.* -lfonvel-$name( |$)" "$libdir"/pkgconfig/*.pc; then
    echo "no pkg-config file gives libfonvel-$name" >&2
    exit 1
  fi
done

echo "== find_package"
media_option=OFF
if [ "$media" = media ]; then
  media_option=ON
  ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -c:a libmp3lame -b:a 128k \
    "$tmp/tone.mp3"
fi
cmake -S "$here" -B "$tmp/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DFV_MEDIA=$media_option \
  -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/configure.log" || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/cmake"
"$tmp/cmake/user"
if [ "$media" = media ]; then
  "$tmp/cmake/play" "$tmp/tone.mp3"
fi

echo "== pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cxx" -o "$tmp/user-pc" "$here/main.cpp" $(pkg-config --cflags --libs TremsaBasicPkg CorvanePkg)
LD_LIBRARY_PATH=$libdir "$tmp/user-pc"
if [ "$media" = media ]; then
  # The package the README names for the media run time.
  # shellcheck disable=SC2046
  "$cxx" -o "$tmp/play-pc" "$here/play.cpp" $(pkg-config --cflags --libs FonvelBasicPkg)
  LD_LIBRARY_PATH=$libdir "$tmp/play-pc" "$tmp/tone.mp3"
fi

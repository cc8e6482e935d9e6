#!/usr/bin/env bash
# run.sh BUILD_DIR CXX: installs BUILD_DIR into a fresh prefix, then builds and
# runs main.cpp against it through find_package and through pkg-config.
set -euo pipefail
build=$1
cxx=$2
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

echo "== find_package"
cmake -S "$here" -B "$tmp/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/configure.log" || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/cmake"
"$tmp/cmake/user"

echo "== pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cxx" -o "$tmp/user-pc" "$here/main.cpp" $(pkg-config --cflags --libs TremsaBasicPkg CorvanePkg)
LD_LIBRARY_PATH=$libdir "$tmp/user-pc"

#!/usr/bin/env bash
# Builds the Windows distributable: nvupdate.exe cross-compiled in its own
# Release tree (build/win-dist, without the network guard: a technician runs
# it on a real network) and zipped with the README for Windows users as
# build/dist/nvupdate-<version>-win64.zip. docs/windows.md.
# Needs the mingw-w64 cross compiler (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
    { echo "windows-dist: no x86_64-w64-mingw32-g++-posix; run scripts/install-deps.sh as root" >&2; exit 1; }
# The version of the release the program carries (the package's and the exe's).
version=$(sed -n 's/^set(NV_VERSION \([0-9.]*\)).*/\1/p' cmake/Version.cmake)
[ -n "$version" ] || { echo "windows-dist: no NV_VERSION in cmake/Version.cmake" >&2; exit 1; }

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# -O2 as the Linux package (GCC 12 at -O3 warns of impossible overlaps in
# std::string, and warnings are errors).
cmake -S . -B build/win-dist -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MingwToolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DNV_NETWORK_GUARD=OFF -DNV_WITH_WX=OFF -DNV_WITH_TESTS=OFF \
    -DNV_WITH_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/win-dist -j "$(nproc)" --target nvupdate

name=nvupdate-$version-win64
stage=build/win-dist/zip
rm -rf "$stage"
mkdir -p "$stage/$name"
x86_64-w64-mingw32-strip -o "$stage/$name/nvupdate.exe" build/win-dist/app/nvupdate.exe
# Windows line ends, so that Notepad shows the lines.
sed 's/$/\r/' res/windows/README.txt >"$stage/$name/README.txt"

mkdir -p build/dist
rm -f "build/dist/$name.zip"
(cd "$stage" && cmake -E tar cf "$root/build/dist/$name.zip" --format=zip "$name")
echo "windows-dist: $root/build/dist/$name.zip"

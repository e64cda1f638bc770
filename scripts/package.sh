#!/usr/bin/env bash
# Builds the installable Debian package: installs what is needed, builds the
# program in its own Release tree (build/package, without the network guard:
# a technician runs it on a real network) and writes
# build/dist/nvupdate_<version>_amd64.deb. What it installs: docs/package.md.
# Needs root only when packages are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Optimised and hardened as Debian builds its programs: -O2 (GCC 12 at -O3
# warns of overlaps inside std::string that cannot happen, and the project's
# warnings are errors), stack protector, fortified calls, full RELRO.
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DNV_NETWORK_GUARD=OFF \
    -DNV_WITH_WX=ON -DNV_WITH_TESTS=OFF -DNV_WITH_BENCH=OFF "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS="-fstack-protector-strong -D_FORTIFY_SOURCE=2" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" >/dev/null
cmake --build build/package -j "$(nproc)" --target nvupdate nv_package_files

# CPack stages in the build tree; only the package itself goes to build/dist.
rm -rf build/package/cpack
(cd build/package && cpack -G DEB -B "$root/build/package/cpack" >/dev/null)
mkdir -p build/dist
debs=(build/package/cpack/nvupdate_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "package: cpack wrote no package" >&2; exit 1; }
rm -f build/dist/nvupdate_*_amd64.deb
cp "${debs[0]}" build/dist/
echo "package: $root/build/dist/$(basename "${debs[0]}")"

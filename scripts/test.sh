#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test:
# the libFuzzer targets are built with clang, the rest with GCC under
# AddressSanitizer and UndefinedBehaviorSanitizer; ctest runs it all and its
# summary is the last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=$(nproc)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S . -B build/fuzz -DNV_FUZZ_ONLY=ON -DNV_WITH_WX=OFF -DNV_WITH_TESTS=OFF -DNV_WITH_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" >/dev/null
cmake --build build/fuzz -j "$jobs"

cmake -S . -B build/test -DNV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DNV_FUZZ_BIN_DIR="$root/build/fuzz/fuzz" "${launcher[@]}" >/dev/null
cmake --build build/test -j "$jobs"

# The Windows program and its tests, cross-compiled; ctest runs them under
# Wine (cmake/wine-exec.sh).
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MingwToolchain.cmake" -DCMAKE_BUILD_TYPE=Debug \
  -DNV_WITH_WX=OFF -DNV_WITH_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/win -j "$jobs"

# Labs that an interrupted earlier run could not take down (their owner
# process is gone) would only pile up. Without root there are no labs.
if [ "$(id -u)" -eq 0 ]; then
  bash sim/lab/lab.sh sweep
fi

# The GUI tests start X servers, buses and programs in the lab; on a loaded
# machine one of them now and then fails to come up at all. Failed tests run
# once more, after the failures above are printed; a real fault fails twice.
run_ctest() {
  if ! ctest --output-on-failure -j "$jobs" --timeout 600; then
    echo "test.sh: running the failed tests of $(basename "$(pwd)") once more"
    ctest --rerun-failed --output-on-failure --timeout 600
  fi
}

# Windows first, so that the Linux summary is the last thing printed. The
# Wine server of the prefix stays up for the whole run and is stopped after,
# also when a test fails.
bash scripts/wine-prefix.sh start >/dev/null
trap 'bash "$root/scripts/wine-prefix.sh" stop' EXIT
windows_status=0
(cd build/win && run_ctest) || windows_status=$?
bash scripts/wine-prefix.sh stop

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
linux_status=0
run_ctest || linux_status=$?
if [ "$windows_status" -ne 0 ]; then
  echo "test.sh: tests of the Windows program failed (see the first summary above)"
fi
[ "$windows_status" -eq 0 ] && [ "$linux_status" -eq 0 ]

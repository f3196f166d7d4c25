#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, integration, widget (offscreen),
# the bounded fuzz runs and the Windows runner's tests under wine; then the test programs again
# under the address and undefined-behaviour sanitizers, and the logic tests (database thread,
# workers, text lookups from other threads, the HTTP client) under the thread sanitizer. The
# tests run against a real Secret Service in a private session. Any failure or sanitizer
# finding fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

cmake -S "$root/fuzz" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
"$root/scripts/with-keyring.sh" ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"
(cd "$root/build-fuzz" && ctest --output-on-failure -j "$(nproc)")

# The Windows runner, cross-built with mingw-w64, runs under wine in a prefix inside its build
# folder (created by the first run; the Mono and Gecko installers are skipped, so nothing is
# fetched) and on one virtual screen large enough for the main window at 144 DPI.
cmake -S "$root" -B "$root/build-win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$root/build-win" --parallel "$(nproc)"
WINEPREFIX="$root/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  timeout 900 xvfb-run -a -s "-screen 0 2560x1600x24" bash -c '
    wineboot -i && wineserver -w && ctest --test-dir "$1" --output-on-failure
    status=$?
    wineserver -k
    exit $status' windows-tests "$root/build-win"

# A build of its own per sanitizer, without benchmarks; -O1 with line tables keeps the builds
# short and the reports readable.
configure_sanitized() { # folder, flags
  cmake -S "$root" -B "$root/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTAVRINE_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$2" -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" \
    -DCMAKE_MODULE_LINKER_FLAGS="$2" >/dev/null
}

# Every test program with the address and undefined-behaviour sanitizers. A finding ends the
# program with an error. Leak checking is off: Qt's platform and font caches live until exit.
configure_sanitized build-asan \
  "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build "$root/build-asan" --parallel "$(nproc)"
ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:strict_string_checks=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  "$root/scripts/with-keyring.sh" ctest --test-dir "$root/build-asan" --output-on-failure \
  -j "$(nproc)"

# The logic tests with the thread sanitizer: only that program is built. Its shards run side by
# side; tests/tsan.supp names the Qt frames the sanitizer cannot see through, each with its
# reason.
configure_sanitized build-tsan "-fsanitize=thread -fno-omit-frame-pointer"
cmake --build "$root/build-tsan" --parallel "$(nproc)" --target tavrine_logic_tests
# Memory that Qt and GLib allocate and free themselves is theirs to order, so accesses made by
# their own calls into the C library are not checked (ignore_noninstrumented_modules). The
# store's crash test starts a child writer, which execs at once after the fork.
TSAN_OPTIONS="halt_on_error=1:ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$root/tests/tsan.supp" \
  "$root/scripts/with-keyring.sh" "$root/scripts/run-shards.sh" \
  "$root/build-tsan/tests/tavrine_logic_tests" "$(nproc)"

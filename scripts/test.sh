#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, integration, widget (offscreen),
# sound, the bounded fuzz runs and the Windows runner's tests under wine; then the test programs
# again under the address and undefined-behaviour sanitizers, and the logic tests (database
# thread, workers, text lookups from other threads, the HTTP client) under the thread sanitizer.
# The tests run against a real Secret Service in a private session, and the recorder and the
# player against a private sound server (scripts/with-sound.sh); the thread-sanitizer run holds no
# sound test and needs none. Any failure or sanitizer finding fails the run. Each stage prints its
# wall time as it ends, so a change that makes the run longer shows where; CONTRIBUTING.md gives
# the budget.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
# Most tests spend much of their time waiting (a loopback reply, a child program, a real
# window), so twice as many run at once as there are cores; the fuzz runs and the thread
# sanitizer's shards, which keep a core busy (and the latter much memory), run one a core.
test_jobs=$((jobs * 2))

stage_name=""
stage_start=0
run_start=$SECONDS
begin() {
  stage_name="$1"
  stage_start=$SECONDS
}
end() {
  printf '== %-22s %5d s\n' "$stage_name" $((SECONDS - stage_start))
  stage_name=""
}
trap '[ -z "$stage_name" ] || printf "== %-22s %5d s, failed\n" "$stage_name" $((SECONDS - stage_start))' EXIT

begin packages
"$root/scripts/setup.sh"
end

begin build
"$root/scripts/build.sh"
end

export QT_QPA_PLATFORM=offscreen
begin tests
"$root/scripts/with-keyring.sh" "$root/scripts/with-sound.sh" \
  ctest --test-dir "$root/build" --output-on-failure -j "$test_jobs"
end

begin "fuzz build"
cmake -S "$root/fuzz" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" --parallel "$jobs"
end

begin "fuzz runs"
(cd "$root/build-fuzz" && ctest --output-on-failure -j "$jobs")
end

# The Windows runner, cross-built with mingw-w64, runs under wine in a prefix inside its build
# folder (created by the first run; the Mono and Gecko installers are skipped, so nothing is
# fetched) and on one virtual screen large enough for the main window at 144 DPI.
begin "windows build"
cmake -S "$root" -B "$root/build-win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$root/build-win" --parallel "$jobs"
end

begin "windows tests"
WINEPREFIX="$root/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  timeout 900 xvfb-run -a -s "-screen 0 2560x1600x24" bash -c '
    wineboot -i && wineserver -w && ctest --test-dir "$1" --output-on-failure
    status=$?
    wineserver -k
    exit $status' windows-tests "$root/build-win"
end

# A build of its own per sanitizer, without benchmarks; -O1 with line tables keeps the builds
# short and the reports readable.
# The C compiler is the C++ compiler's sibling: the linker flags reach CMake's check of the C
# compiler too, and another compiler's driver may not know them.
configure_sanitized() { # folder, C compiler, C++ compiler, flags
  cmake -S "$root" -B "$root/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DTAVRINE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$4" -DCMAKE_EXE_LINKER_FLAGS="$4" \
    -DCMAKE_SHARED_LINKER_FLAGS="$4" -DCMAKE_MODULE_LINKER_FLAGS="$4" >/dev/null
}

# Every test program with the address and undefined-behaviour sanitizers, compiled by clang,
# which builds this tree in about half the time GCC takes and checks everything GCC's
# sanitizers check. Its check of indirect calls (function) is left out: clang 14 cannot emit its
# data beside a coroutine's split parts, and GCC has no such check. A finding ends the program
# with an error. Leak checking is off: Qt's platform and font caches live until exit.
begin "asan build"
configure_sanitized build-asan clang clang++ \
  "-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build "$root/build-asan" --parallel "$jobs"
end

# Under the sanitizers a process start costs more than most logic tests, so that program runs as
# a few shards side by side (as under the thread sanitizer below); the widget tests, some of which
# leave state in their process's application object, and the other programs run one per test.
begin "asan tests"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
"$root/scripts/with-keyring.sh" "$root/scripts/run-shards.sh" \
  "$root/build-asan/tests/tavrine_logic_tests" "$test_jobs"
"$root/scripts/with-keyring.sh" "$root/scripts/with-sound.sh" \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$test_jobs" --label-exclude logic
unset ASAN_OPTIONS UBSAN_OPTIONS
end

# The logic tests with the thread sanitizer: only that program is built, by GCC, whose runtime
# follows the child processes that tests start. Its shards run side by side; tests/tsan.supp
# says what is left unchecked and why.
begin "tsan build"
configure_sanitized build-tsan gcc g++ "-fsanitize=thread -fno-omit-frame-pointer"
cmake --build "$root/build-tsan" --parallel "$jobs" --target tavrine_logic_tests
end

# Memory that Qt and GLib allocate and free themselves is theirs to order, so accesses made by
# their own calls into the C library are not checked (ignore_noninstrumented_modules). The
# store's crash test starts a child writer, which execs at once after the fork.
begin "tsan tests"
TSAN_OPTIONS="halt_on_error=1:ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$root/tests/tsan.supp" \
  "$root/scripts/with-keyring.sh" "$root/scripts/run-shards.sh" \
  "$root/build-tsan/tests/tavrine_logic_tests" "$jobs"
end

printf '== %-22s %5d s\n' "all" $((SECONDS - run_start))

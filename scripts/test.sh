#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, integration, widget (offscreen)
# and the bounded fuzz runs. The tests run against a real Secret Service in a private session.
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

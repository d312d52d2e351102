#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test;
# then again under AddressSanitizer + UndefinedBehaviorSanitizer; then each
# fuzz target for a bounded time over its corpus.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

jobs=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
# A compiler cache inside the checkout works even where $HOME is read-only.
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

echo "== format (.clang-format)"
# Every C++ file as .clang-format writes it; the list names the ones to run it on.
unformatted=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run 2>&1 | grep -o '^[^:]*:[0-9]*:' | cut -d: -f1 | sort -u || true)
if [ -n "$unformatted" ]; then
  echo "test.sh: sin el formato de .clang-format (clang-format -i): $unformatted" >&2
  exit 1
fi

echo "== build (warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOCALIA_WERROR=ON -DTOCALIA_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build -j "$jobs" --timeout 600

echo "== build (address + undefined behaviour sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOCALIA_WERROR=ON -DTOCALIA_SANITIZE=ON \
      -DTOCALIA_TESTS=ON -DTOCALIA_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests under sanitizers"
# Qt keeps process-lifetime allocations that LeakSanitizer would report.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --timeout 900

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
        -DTOCALIA_FUZZ=ON -DTOCALIA_TESTS=OFF -DTOCALIA_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  for target in build-fuzz/fuzz/fuzz_*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    cp -r "$corpus"/. "$work"/ 2>/dev/null || true
    echo "-- $name"
    ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=0 \
      "$work" 2>&1 | tail -n 3
    rm -rf "$work"
  done
fi
echo "== all tests passed"

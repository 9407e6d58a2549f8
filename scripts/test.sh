#!/usr/bin/env bash
# Builds and runs everything CI checks: the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the release shared library with exactly three
# exports, and each fuzz target for a short fixed time.
#   FUZZ_SECONDS  seconds per fuzz target (default 30; use 60 or more offline)
#   JOBS          build parallelism (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"

echo "== tests (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUOTE_SANITIZE=ON -DQUOTE_TESTS=ON >/dev/null
ninja -C build/asan -j "$JOBS"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
(cd build/asan && ctest --output-on-failure -j "$JOBS" --timeout 300) | tee build/asan/ctest.log
test_count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build/asan/ctest.log | tail -n 1)

echo "== release shared library"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOTE_TESTS=OFF >/dev/null
ninja -C build/release -j "$JOBS" quote_c quote_cli
exports=$(nm -D --defined-only build/release/libquote_c.so | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "Call CallAlloc FreeResult " ]; then
  echo "libquote_c.so must export exactly Call, CallAlloc and FreeResult; it exports: $exports" >&2
  nm -D --defined-only build/release/libquote_c.so >&2
  exit 1
fi
echo "exports: $exports"
build/release/quote_cli '{"method":"version"}' >/dev/null

echo "== fuzz targets (clang-16, ${FUZZ_SECONDS}s each)"
CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUOTE_FUZZ=ON -DQUOTE_SANITIZE=ON -DQUOTE_TESTS=OFF >/dev/null
ninja -C build/fuzz -j "$JOBS"
fuzzed=0
for target in build/fuzz/*_fuzz; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=""
  [ -d "fuzz/seeds/${name%_fuzz}" ] && seeds="fuzz/seeds/${name%_fuzz}"
  [ -d "fuzz/corpus/$name" ] && seeds="$seeds fuzz/corpus/$name"
  echo "-- $name"
  log="build/fuzz/$name.log"
  if ! "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="build/fuzz/$name-" \
    "$corpus" $seeds >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $name failed" >&2
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || tail -n 1 "$log"
  fuzzed=$((fuzzed + 1))
done
echo "fuzz targets run: $fuzzed"
echo "tests: ${test_count:-0} passed, 0 failed"

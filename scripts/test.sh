#!/usr/bin/env bash
# Builds and runs everything CI checks: the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, the
# plain tree (a contributor's first build: g++, no build type) with the sweep
# over every method run in it, the shared library with exactly three exports,
# a host project's release build, every benchmark once on a small input, and
# each fuzz target for a short fixed time from its checked-in seeds. Every
# build treats warnings as errors. Sized to stay under 45 minutes on a 2-core
# machine from an empty compiler cache (each stage's wall and CPU time are
# printed at the end); the longer fuzz run is done offline (see
# CONTRIBUTING.md). Both compilers build the whole library and the tests:
# clang-16 in the sanitizer and fuzz tree, g++ in the ThreadSanitizer tree and
# the plain tree, whose compiler flags the host project's build takes too.
#   FUZZ_SECONDS  seconds per fuzz target (default 8; use 300 or more offline)
#   BENCH_SECONDS time limit of each benchmark's smoke run (default 300)
#   JOBS          build parallelism (default: number of cores)
#   CCACHE_DISABLE=1  compile everything afresh even where ccache is installed
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${FUZZ_SECONDS:-8}"
BENCH_SECONDS="${BENCH_SECONDS:-300}"
source scripts/build-env.sh

# Sanitizer reports name functions and lines through llvm-symbolizer-16.
SYMBOLIZER="$(command -v llvm-symbolizer-16 || true)"
if [ -z "$SYMBOLIZER" ]; then
  echo "llvm-symbolizer-16 is missing (scripts/install-deps.sh installs llvm-16)" >&2
  exit 1
fi
export ASAN_SYMBOLIZER_PATH="$SYMBOLIZER"
export UBSAN_SYMBOLIZER_PATH="$SYMBOLIZER"
export TSAN_SYMBOLIZER_PATH="$SYMBOLIZER"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}:external_symbolizer_path=$SYMBOLIZER"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}:external_symbolizer_path=$SYMBOLIZER"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:external_symbolizer_path=$SYMBOLIZER"

# Each stage's wall time and the CPU time (user + system) of the commands it
# ran, so a slow stage shows whether it waited or computed.
children_cpu() { awk -v hz="$(getconf CLK_TCK)" '{printf "%d", ($16 + $17) / hz}' /proc/$$/stat; }
stage_name=""
stage_times=()
end_stage() {
  [ -n "$stage_name" ] || return 0
  stage_times+=("$(printf '%-40s %5d s wall %6d s CPU' "$stage_name" $((SECONDS - stage_start)) \
    $(($(children_cpu) - stage_cpu)))")
}
stage() {
  end_stage
  stage_name=$1 stage_start=$SECONDS stage_cpu=$(children_cpu)
  echo "== $1 (at ${SECONDS}s)"
}
# Every build fails on a compiler warning, so none comes back unnoticed.
WERROR=(-DQUOTE_WERROR=ON)
# The test and fuzz executables link with lld (LLVM 16's), about four times
# faster than the default linker: CI links some sixty large executables. The
# shared library keeps the default linker.
LLD_DIR=/usr/lib/llvm-16/bin
LLD_EXE=("-DCMAKE_EXE_LINKER_FLAGS=-B$LLD_DIR -fuse-ld=lld")
LLD_ALL=("${LLD_EXE[@]}" "-DCMAKE_SHARED_LINKER_FLAGS=-B$LLD_DIR -fuse-ld=lld")

stage "layout"
bash scripts/check-layout.sh

# One clang-16 tree holds the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer and the fuzz targets (their stage is the last): the
# library is compiled once, with the sanitizers and libFuzzer's coverage, for
# both. Its own folder, so a g++ build/asan of the same checkout stays as it is.
stage "tests (ASan + UBSan, clang-16; fuzz targets built)"
# Line tables only: the sanitizers' reports still name each frame's file and
# line, and the tree compiles and links about a fifth faster than with full
# debug information.
CC=clang-16 CXX=clang++-16 cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUOTE_SANITIZE=ON \
  -DQUOTE_TESTS=ON -DQUOTE_FUZZ=ON -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only "${WERROR[@]}" "${LAUNCHER[@]}" "${LLD_ALL[@]}" >/dev/null
ninja -C build/clang -j "$JOBS"
# A test binary in JOBS shards run side by side: one process per shard, not
# one per test (start-up under the sanitizers dominates a per-test run).
#   run_shards BINARY LOGDIR GTEST_FILTER  (adds what passed to test_count)
test_count=0
run_shards() {
  local binary=$1 logdir=$2 filter=$3 shard pids=() failed=0 n passed=0
  for ((shard = 0; shard < JOBS; shard++)); do
    GTEST_TOTAL_SHARDS="$JOBS" GTEST_SHARD_INDEX="$shard" "$binary" --gtest_brief=1 --gtest_filter="$filter" \
      >"$logdir/shard-$shard.log" 2>&1 &
    pids+=("$!")
  done
  for ((shard = 0; shard < JOBS; shard++)); do
    if ! wait "${pids[$shard]}"; then
      failed=$((failed + 1))
      cat "$logdir/shard-$shard.log"
    fi
    n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$logdir/shard-$shard.log" | tail -n 1)
    passed=$((passed + ${n:-0}))
  done
  test_count=$((test_count + passed))
  if [ "$failed" -ne 0 ]; then
    echo "tests: $test_count passed, $failed shards of $binary failed" >&2
    exit 1
  fi
  echo "$binary: $passed passed in $JOBS shards"
}
# The sweep over every method (Sweep/SweepShape.*) runs in the plain tree
# below, where its deadlines and allocation counts are those of an optimised
# build without sanitizers.
run_shards build/clang/quote_tests build/clang '-Sweep/SweepShape.*'

# The ThreadSanitizer command of CONTRIBUTING.md: the concurrency tests (clients shared by
# threads, Close during requests, watchers, host threads, QR jobs, deadlines),
# whose files alone make up this build's test binary (QUOTE_TSAN_TEST_FILES),
# compiled at -O1 with line tables (see QUOTE_TSAN in CMakeLists.txt).
stage "concurrency tests (ThreadSanitizer)"
cmake -S . -B build/tsan -G Ninja -DQUOTE_TSAN=ON "${WERROR[@]}" "${LAUNCHER[@]}" "${LLD_ALL[@]}" >/dev/null
ninja -C build/tsan -j "$JOBS" quote_tests
build/tsan/quote_tests --gtest_brief=1 | tee build/tsan/tsan.log
tsan_count=$(sed -n 's/.*PASSED.* \([0-9]*\) tests\?\./\1/p' build/tsan/tsan.log | tail -n 1)
echo "ThreadSanitizer run: ${tsan_count:-0} tests passed"

# The tree a contributor builds first, `cmake -S . -B build -G Ninja && ninja
# -C build`: g++, no build type (RelWithDebInfo, -O2), with the tests, the
# tools and the example host, and the benchmarks as well. g++ reports some
# warnings at one optimisation level only (-Wmaybe-uninitialized at -O2 and
# not at -O3, say), so this is the level CI builds its tests at. Without the
# debug information (-g changes no warning, and it makes every compile about
# two fifths slower). The sweep runs here: every method's shapes, each in a
# child process under its deadline, its answer held to what the budget counted
# and its allocations (counted by an interposed allocator) to what it received
# and requested.
stage "plain tree (g++ -O2: library, tests, benchmarks) and the sweep"
cmake -S . -B build/plain -G Ninja -DQUOTE_BENCH=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "${WERROR[@]}" "${LAUNCHER[@]}" "${LLD_EXE[@]}" >/dev/null
ninja -C build/plain -j "$JOBS"
run_shards build/plain/quote_tests build/plain 'Sweep*'
exports=$(nm -D --defined-only build/plain/libquote_c.so | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "Call CallAlloc FreeResult " ]; then
  echo "libquote_c.so must export exactly Call, CallAlloc and FreeResult; it exports: $exports" >&2
  nm -D --defined-only build/plain/libquote_c.so >&2
  exit 1
fi
echo "exports: $exports"
# Start-up runs on a thread of its own from a load-time constructor, while the
# loader may still be running the library's other initializers: a table with a
# dynamic initializer could be read before it is set (start-up then fails now
# and then). Every table must be constant-initialized.
dynamic_init=$(nm build/plain/libquote_c.so | awk '$3 ~ /^_GLOBAL__sub_I_/ {print $3}' | tr '\n' ' ')
if [ -n "$dynamic_init" ]; then
  echo "libquote_c.so has dynamic initializers (make these tables constinit): $dynamic_init" >&2
  exit 1
fi
build/plain/quote_cli '{"method":"version"}' >/dev/null

# A host project that adds the library with add_subdirectory links the quote_c
# target (its header included through the target) and builds the library
# alone: neither the example host, the simulator nor the tests. Built with the
# plain tree's flags, so its compiles come from the compiler cache (a release
# build, -O3, would compile the whole library again: some five minutes of a
# 2-core machine's CI).
stage "host project (add_subdirectory)"
cmake -S examples/subdirectory_host -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "${WERROR[@]}" \
  "${LAUNCHER[@]}" >/dev/null
ninja -C build/host -j "$JOBS"
for extra in quote_cli quote_sim quote_tests quote_method_ref; do
  if [ -e "build/host/quote_c/$extra" ]; then
    echo "the host's default build built $extra" >&2
    exit 1
  fi
done
build/host/quote_host

# Every benchmark once, each case for a moment (cases with a fixed iteration
# count run those): no timing is checked, but a benchmark that cannot run (an
# error reported by a case, a crash) fails CI. About two minutes on 2 cores.
# Built in the plain tree above. Each benchmark has BENCH_SECONDS (its run
# takes seconds): one that hangs is stopped, with its process group (the
# processes it forked), and fails CI by name instead of running into CI's own
# time limit.
stage "benchmarks (smoke run)"
benched=0
for bench in build/plain/*_bench; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  name=$(basename "$bench")
  log="build/plain/$name.smoke.log"
  status=0
  started=$SECONDS
  timeout --kill-after=10 "$BENCH_SECONDS" "$bench" --benchmark_min_time=0.001 >"$log" 2>&1 || status=$?
  if [ "$status" -eq 124 ] || { [ "$status" -eq 137 ] && [ $((SECONDS - started)) -ge "$BENCH_SECONDS" ]; }; then
    echo "benchmark $name did not finish within ${BENCH_SECONDS}s and was stopped (exit $status); its log ends:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  if [ "$status" -ne 0 ] || grep -q "ERROR OCCURRED" "$log"; then
    echo "benchmark $name failed (exit $status):" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  benched=$((benched + 1))
done
echo "benchmarks run: $benched"

# The targets were built with the tests, in build/clang.
stage "fuzz targets (clang-16, ${FUZZ_SECONDS}s each)"
# Targets run JOBS at a time, each from its checked-in seeds; a target
# without seeds fails CI.
mkdir -p build/clang/fuzz
fuzz_one() {
  local target=$1 name seeds corpus log
  name=$(basename "$target")
  seeds="fuzz/seeds/${name%_fuzz}"
  corpus="build/clang/fuzz/corpus/$name"
  log="build/clang/fuzz/$name.log"
  mkdir -p "$corpus"
  if ! "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="build/clang/fuzz/$name-" \
    "$corpus" "$seeds" >"$log" 2>&1; then
    echo "fuzz target $name failed:" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
}
fuzzed=0
fuzz_failed=0
running=0
for target in build/clang/*_fuzz; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="fuzz/seeds/${name%_fuzz}"
  seed_count=0
  [ -d "$seeds" ] && seed_count=$(find "$seeds" -type f | wc -l)
  if [ "$seed_count" -eq 0 ]; then
    echo "fuzz target $name has no seeds: add valid inputs under $seeds/" >&2
    exit 1
  fi
  echo "-- $name: starting from $seed_count seed files in $seeds"
  fuzz_one "$target" &
  running=$((running + 1))
  fuzzed=$((fuzzed + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || fuzz_failed=$((fuzz_failed + 1))
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || fuzz_failed=$((fuzz_failed + 1))
  running=$((running - 1))
done
for log in build/clang/fuzz/*_fuzz.log; do
  echo "$(basename "$log" .log): $(grep -E '^Done [0-9]+ runs' "$log" || tail -n 1 "$log")"
done
if [ "$fuzz_failed" -ne 0 ]; then
  echo "$fuzz_failed fuzz targets failed" >&2
  exit 1
fi
echo "fuzz targets run: $fuzzed"
end_stage
printf '%s\n' "${stage_times[@]}"
echo "benchmarks run: $benched"
echo "ThreadSanitizer: ${tsan_count:-0} tests passed"
echo "CI time: ${SECONDS}s"
echo "tests: ${test_count:-0} passed, 0 failed"

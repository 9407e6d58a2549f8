#!/usr/bin/env bash
# Instructions per call, an older tree of the library against a newer one:
#   bench/compare/compare.sh BASE [NEW]
# BASE and NEW are commits (anything git names); NEW defaults to the working
# tree as it is, uncommitted changes included. Each is built in Release under
# build/compare/ (a commit from `git archive`), with the driver of this
# directory against its static library and its own fakes; the driver runs
# under callgrind, which counts only inside CallAlloc, and the table gives each
# path's median over its warm calls:
#   path | base instructions | new instructions | new/base
# Environment: JOBS (build parallelism, default: the number of cores),
# COMPARE_PATHS (a space-separated subset of the paths), COMPARE_TABLE_ONLY=1
# (the table of the last run again, nothing built or run).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BASE [NEW]" >&2
  exit 2
fi

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(git -C "$HERE" rev-parse --show-toplevel)"
cd "$ROOT"
source scripts/build-env.sh
OUT="$ROOT/build/compare"
mkdir -p "$OUT"
command -v valgrind >/dev/null || { echo "valgrind is needed (scripts/install-deps.sh)" >&2; exit 1; }

# The source tree of a side: a commit's files, or the working tree itself.
tree_of() {
  local rev="$1"
  if [ -z "$rev" ]; then
    echo "$ROOT"
    return
  fi
  local sha
  sha="$(git rev-parse --verify "$rev^{commit}")"
  local dir="$OUT/src-${sha:0:12}"
  if [ ! -f "$dir/CMakeLists.txt" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    git archive "$sha" | tar -x -C "$dir"
  fi
  echo "$dir"
}

# Builds the driver against a tree (in a folder of its own, kept for the next
# run); prints the driver's path.
build_side() {
  local label="$1" tree="$2"
  local dir="$OUT/build-$(basename "$tree")"
  [ "$tree" = "$ROOT" ] && dir="$OUT/build-worktree"
  cmake -S "$HERE" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOTE_TREE="$tree" -DQUOTE_WERROR=ON \
    "${LAUNCHER[@]}" >"$OUT/$label-configure.log" 2>&1 || { cat "$OUT/$label-configure.log" >&2; return 1; }
  ninja -C "$dir" -j "$JOBS" cost_driver >"$OUT/$label-build.log" 2>&1 || { tail -50 "$OUT/$label-build.log" >&2; return 1; }
  echo "$dir/cost_driver"
}

# Runs a driver under callgrind; one dump per counted call in $OUT/run-<label>.
run_side() {
  local label="$1" driver="$2"
  local dir="$OUT/run-$label"
  rm -rf "$dir" && mkdir -p "$dir"
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --collect-atstart=no --dump-line=no --callgrind-out-file="$dir/cg.out" \
    "$driver" ${COMPARE_PATHS:-} >"$dir/driver.log" 2>"$dir/valgrind.log" || {
    echo "the $label driver failed:" >&2
    cat "$dir/driver.log" >&2
    tail -20 "$dir/valgrind.log" >&2
    return 1
  }
}

# "path median" for each path of a side's run.
medians() {
  local dir="$OUT/run-$1"
  for f in "$dir"/cg.out.*; do
    awk '/^desc: Trigger: Client Request: cost:/ { sub(/.*cost:/, ""); path = $0 }
         /^totals:/ { total = $2 }
         END { if (path != "") print path, total }' "$f"
  done | sort -k1,1 -k2,2n | awk '
    function flush() { if (n > 0) print p, (n % 2) ? v[(n + 1) / 2] : int((v[n / 2] + v[n / 2 + 1]) / 2); n = 0 }
    $1 != p { flush(); p = $1 }
    { v[++n] = $2 }
    END { flush() }'
}

BASE_REV="$1"
NEW_REV="${2:-}"
base_tree="$(tree_of "$BASE_REV")"
new_tree="$(tree_of "$NEW_REV")"
base_label="base"
new_label="new"

start=$SECONDS
if [ -z "${COMPARE_TABLE_ONLY:-}" ]; then
  echo "building $BASE_REV and ${NEW_REV:-the working tree} (logs in $OUT)" >&2
  base_driver="$(build_side "$base_label" "$base_tree")"
  new_driver="$(build_side "$new_label" "$new_tree")"
  echo "counting under callgrind" >&2
  run_side "$base_label" "$base_driver"
  run_side "$new_label" "$new_driver"
fi

medians "$base_label" >"$OUT/base.medians"
medians "$new_label" >"$OUT/new.medians"
# The table in the order the driver ran the paths; a path whose answers
# differ in size between the trees is pointed out (it did other work).
awk -v base="$BASE_REV" -v new="${NEW_REV:-working tree}" '
  FILENAME ~ /base.medians$/ { b[$1] = $2; next }
  FILENAME ~ /new.medians$/ { n[$1] = $2; next }
  FILENAME ~ /run-base/ { size[$1] = $2; next }
  FNR == 1 { printf "| path | base instructions (%s) | new instructions (%s) | new/base |\n|---|---:|---:|---:|\n", base, new }
  ($1 in b) && ($1 in n) {
    printf "| %s | %.0f | %.0f | %.3f |\n", $1, b[$1], n[$1], n[$1] / b[$1]
    if (size[$1] != $2) printf "(%s: the answers differ in size, %s against %s bytes)\n", $1, size[$1], $2 > "/dev/stderr"
  }' "$OUT/base.medians" "$OUT/new.medians" "$OUT/run-base/driver.log" "$OUT/run-new/driver.log"
echo "($((SECONDS - start)) s; medians of each path's warm calls, instructions inside CallAlloc)" >&2

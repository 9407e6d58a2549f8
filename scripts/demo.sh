#!/usr/bin/env bash
# The library's main job on a fresh machine: build the shared library, the
# example host and the local quote server simulator; start the simulator; let
# the host log in with the simulator's saved session and fetch K-lines; stop
# the simulator.
#   JOBS  build parallelism (default: number of cores)
# Compiles go through ccache when it is there (scripts/build-env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-env.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOTE_TESTS=OFF -DQUOTE_TOOLS=ON \
  "${LAUNCHER[@]}" >/dev/null
ninja -C build/release -j "$JOBS" quote_c quote_cli quote_sim

session_dir=$(mktemp -d)
build/release/quote_sim --session-dir "$session_dir" >"$session_dir/sim.log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$session_dir"' EXIT
for _ in $(seq 1 100); do
  [ -s "$session_dir/account.session" ] && break
  sleep 0.1
done
cat "$session_dir/sim.log"

build/release/quote_cli \
  '{"method":"version"}' \
  "{\"method\":\"auth\",\"params\":{\"session_dir\":\"$session_dir\"}}" \
  '{"method":"account_permissions"}' \
  '{"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},"start":-5,"end":0,"adjust":1,"period":16384}}' \
  '{"method":"list_security_daily_k_lines_with_previous_close","params":{"security":{"code":"000001","market":"USZA"},"start":-3,"end":0}}' \
  "{\"method\":\"logout\",\"params\":{\"session_dir\":\"$session_dir\"}}"

#!/usr/bin/env bash
# The library's main job on a fresh machine: build the shared library and the
# example host, then send it requests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOTE_TESTS=OFF >/dev/null
ninja -C build/release quote_c quote_cli
build/release/quote_cli '{"method":"version"}' '{"method":"methods"}'

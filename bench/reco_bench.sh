#!/usr/bin/env bash
# The recognition benchmark of bench/README.md: a release build, then reco-bench on one core.
#   bench/reco_bench.sh [reco-bench options...]     (default: 100, 1,000 and 10,000 targets)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j6 --target reco-bench >/dev/null
core="${QIRO_BENCH_CORE:-$(( $(nproc) - 1 ))}"
exec taskset -c "$core" "$root/build/release/bench/reco-bench" "$@"

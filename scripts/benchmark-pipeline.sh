#!/usr/bin/env bash
# Times whole reconstructions with default options and reports wall time and peak resident
# memory: the bundled sample, and a generated noisy sphere scan of 1,000,000 points (or the
# count given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

points=${1:-1000000}
scripts/install-dependencies.sh
cmake -S . -B build-benchmark -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELA_BUILD_TESTS=OFF \
  -DTESSELA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-benchmark -j "$(nproc)" --target tessela GenerateScan

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-benchmark/benchmarks/GenerateScan "$points" "$work/sphere.ply"

run() {
  local name=$1
  shift
  echo "== $name"
  /usr/bin/time -v build-benchmark/tessela "$@" 2>"$work/time.txt" >"$work/out.txt" || true
  grep -E "took|Number of" "$work/out.txt" || true
  grep -E "Elapsed \(wall clock\)|Maximum resident set size|Exit status" "$work/time.txt"
}

run "bundled sample (data/bunny.ply)" -i data/bunny.ply -o "$work/bunny.ply"
run "generated sphere, $points points" -i "$work/sphere.ply" -o "$work/sphere_surface.ply"

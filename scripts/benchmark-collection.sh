#!/usr/bin/env bash
# Times whole collection runs (alignment mode with a collection file) on a generated collection
# of three views of an asymmetric shape, each view in its own frame with its landmarks and a
# textured export, and prints the wall time, the CPU use (user + system over wall), the peak
# resident memory and the triangle count of the merged surface, without and with retexturing.
#
#   scripts/benchmark-collection.sh [POINTS_PER_VIEW]
#
# POINTS_PER_VIEW defaults to 20000 (about 60,000 points in all).
set -euo pipefail
cd "$(dirname "$0")/.."

points=${1:-20000}
scripts/install-dependencies.sh >/dev/null
cmake -S . -B build-benchmark -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELA_BUILD_TESTS=OFF \
  -DTESSELA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-benchmark -j "$(nproc)" --target tessela GenerateCollection >/dev/null
tessela=$(realpath build-benchmark/tessela)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/collection"
build-benchmark/benchmarks/GenerateCollection "$points" "$work/collection"

# run NAME OUTPUT_DIR ARGUMENTS...: times one collection run and prints its figures on one line.
run() {
  local name=$1 output=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
    "$tessela" -a -i "$work/collection/collection.xml" -o "$output" "$@" >"$work/log.txt" 2>&1 ||
    true
  read -r wall user system kilobytes <"$work/time.txt"
  local cpu triangles
  cpu=$(awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN { printf "%.0f", w > 0 ? 100 * (u + s) / w : 0 }')
  triangles=$(/usr/bin/python3 -c "
from vtkmodules.vtkIOLegacy import vtkPolyDataReader
import sys
r = vtkPolyDataReader(); r.SetFileName(sys.argv[1]); r.Update(); print(r.GetOutput().GetNumberOfPolys())" \
    "$output/MultiMergedSurface.vtk" 2>/dev/null || echo "-")
  printf "%-28s wall %8.2f s  user %8.2f s  cpu %4s %%  peak %7.1f MB  triangles %s\n" "$name" \
    "$wall" "$user" "$cpu" "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')" "$triangles"
}

echo "== collection of three views, $points points each"
run "collection" "$work/aligned"
run "collection, retextured (-e)" "$work/retextured" -e

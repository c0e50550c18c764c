#!/usr/bin/env bash
# Tiled against untiled reconstruction of one large generated scan: wall time and peak memory of
# the untiled run, of the plan, of every tile and of the stitch, and how far the tiled surface
# lies from the untiled one.
#
#   scripts/benchmark-tiles.sh [--points N] [--tiles N|auto] [--threads N] [--build-dir DIR]
#                              [--identical]
#
# The scan is benchmarks/GenerateScan's "scene" (a range scanner's view of separate objects from
# a few stations) with N points (default 10,000,000). Tiles default to "auto" (one per million
# points). The tiles run one after the other by hand, so that each one's peak memory is its own;
# with --identical the one-command run (--tiles) is made too and compared byte for byte with the
# surface the steps by hand gave. Distances come from scripts/compare-surfaces.py, in units of
# the plan's voxel, over the vertices within two voxels of the data (where the two runs crop alike).
# The script builds an optimised tessela in build-benchmark, or uses DIR/tessela and
# DIR/benchmarks/GenerateScan as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

points=10000000
tiles=auto
threads=0
build_dir=""
identical=0
while [ $# -gt 0 ]; do
  case $1 in
    --points) points=$2; shift 2 ;;
    --tiles) tiles=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --build-dir) build_dir=$(realpath "$2"); shift 2 ;;
    --identical) identical=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

scripts/install-dependencies.sh python3-open3d python3-scipy >/dev/null
if [ -z "$build_dir" ]; then
  cmake -S . -B build-benchmark -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELA_BUILD_TESTS=OFF \
    -DTESSELA_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build build-benchmark -j "$(nproc)" --target tessela GenerateScan >/dev/null
  build_dir=$(realpath build-benchmark)
fi
tessela=$build_dir/tessela

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# timed NAME COMMAND...: runs the command under GNU time; prints the wall time and the peak
# resident memory and keeps them in $wall and $peak_mb. Tessela ends with 1 on success.
timed() {
  local name=$1
  shift
  local status=0
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/log.txt" 2>&1 || status=$?
  if [ "$status" -ne 1 ]; then
    echo "$name failed (status $status):" >&2
    tail -5 "$work/log.txt" >&2
    exit 1
  fi
  read -r wall kilobytes < <(tail -n 1 "$work/time.txt")
  peak_mb=$(awk -v k="$kilobytes" 'BEGIN { printf "%.0f", k / 1024 }')
  printf "%-16s wall %9.1f s  peak %7s MB\n" "$name" "$wall" "$peak_mb"
}

scan=$work/scene.ply
"$build_dir/benchmarks/GenerateScan" "$points" "$scan" scene >/dev/null
echo "== scene scan, $points points, tiles $tiles, threads $threads"

timed "untiled" "$tessela" -i "$scan" -o "$work/untiled.ply" --threads "$threads"
untiled_wall=$wall

plan=$work/plan/plan.json
timed "plan" "$tessela" -i "$scan" --plan "$plan" --tiles "$tiles" --threads "$threads"
total=$wall
count=$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["tile_list"]))' "$plan")
voxel=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["grid"]["voxel_size"])' "$plan")
largest_peak=0
for tile in $(seq 0 $((count - 1))); do
  timed "tile $tile" "$tessela" --plan "$plan" --tile "$tile" --threads "$threads"
  total=$(awk -v a="$total" -v b="$wall" 'BEGIN { print a + b }')
  largest_peak=$(awk -v a="$largest_peak" -v b="$peak_mb" 'BEGIN { print (b > a ? b : a) }')
done
timed "stitch" "$tessela" --plan "$plan" --stitch -o "$work/tiled.ply" --threads "$threads"
total=$(awk -v a="$total" -v b="$wall" 'BEGIN { print a + b }')
printf "tiled in all     wall %9.1f s  (untiled %.1f s); largest tile peak %s MB; %s tiles; voxel %s\n" \
  "$total" "$untiled_wall" "$largest_peak" "$count" "$voxel"

if [ "$identical" = 1 ]; then
  timed "one command" "$tessela" -i "$scan" -o "$work/one.ply" --tiles "$tiles" --threads "$threads"
  if cmp -s "$work/one.ply" "$work/tiled.ply"; then
    echo "one command: byte-identical to the steps by hand"
  else
    echo "one command: DIFFERS from the steps by hand"
  fi
fi

echo "distance of the tiled surface from the untiled one, in plan voxels ($voxel):"
scripts/compare-surfaces.py "$work/untiled.ply" "$work/tiled.ply" --unit "$voxel" \
  --cloud "$scan" --near "$(awk -v v="$voxel" 'BEGIN { print 2 * v }')" | sed 's/^/    /'
if [ -n "${MESH_METRICS:-}" ]; then
  for surface in untiled tiled; do
    echo "$surface:"
    /usr/bin/python3 "$MESH_METRICS" "$scan" "$work/$surface.ply" --json | /usr/bin/python3 -c "
import json, sys
m = json.load(sys.stdin)
keys = ['tris', 'c2m_mean', 'c2m_p95', 'minang_mean', 'minang_p1', 'minang_lt20', 'edge_cv',
        'boundary_edges', 'nonmanifold_edges', 'components']
print('    ' + '  '.join(f'{k} {m[k]:.4g}' if isinstance(m.get(k), float) else f'{k} {m.get(k)}' for k in keys))"
  done
fi

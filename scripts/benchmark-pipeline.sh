#!/usr/bin/env bash
# Times whole reconstructions with default options on generated scans and prints, per run, the
# wall time, the CPU use (user + system over wall, so 200 % means two busy cores), the peak
# resident memory and the triangle count.
#
#   scripts/benchmark-pipeline.sh [--baseline OTHER_TESSELA] [--open3d] [--pcl]
#                                 [--kind scene|sphere|singleview] [--threads N] [--stages]
#                                 [--build-dir DIR] [POINTS ...]
#
# POINTS defaults to 30000 100000 1000000. The scans come from benchmarks/GenerateScan: "scene"
# (default) is a range scanner's view of separate objects from six stations (rows of points,
# range noise, occlusions, drop-outs and unscanned patches); "sphere" an evenly sampled noisy
# sphere. "singleview" is one open view of a table scene from benchmarks/GenerateSingleView, in
# the sensor's frame, its ray steps chosen to give about POINTS points. Every run also prints its
# peak memory per input point; --stages adds tessela's stage table (--timings). With --pcl the
# script also runs PCL's Poisson reconstruction at depth 8 (pcl-tools: normals from 20
# neighbours, oriented towards the sensor at the origin, then pcl_poisson_reconstruction). With --baseline the same scans are also run with another tessela binary (for example
# today's build), and the script adds the ratio of the wall times and how far the new distance
# field's zero level lies from the other one's near the data (in voxel spacings). With --open3d
# it also times Open3D's screened Poisson reconstruction at depth 9 (python3-open3d) on the same
# scans. Surface figures of every result (distance from the data to the surface, triangle
# quality) come from a mesh_metrics.py given as MESH_METRICS=/path/to/mesh_metrics.py. The
# script builds an optimised tessela in build-benchmark, or uses the one in --build-dir DIR as it
# is (DIR/tessela and DIR/benchmarks/GenerateScan).
set -euo pipefail
cd "$(dirname "$0")/.."

baseline=""
open3d=0
pcl=0
stages=0
kind=scene
threads=0
build_dir=""
counts=()
while [ $# -gt 0 ]; do
  case $1 in
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --open3d) open3d=1; shift ;;
    --pcl) pcl=1; shift ;;
    --stages) stages=1; shift ;;
    --kind) kind=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --build-dir) build_dir=$(realpath "$2"); shift 2 ;;
    *) counts+=("$1"); shift ;;
  esac
done
[ ${#counts[@]} -gt 0 ] || counts=(30000 100000 1000000)

# The triangle counts and the Open3D comparison use python3-open3d.
scripts/install-dependencies.sh python3-open3d python3-scipy >/dev/null
[ "$pcl" = 0 ] || scripts/install-dependencies.sh pcl-tools >/dev/null
if [ -z "$build_dir" ]; then
  cmake -S . -B build-benchmark -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELA_BUILD_TESTS=OFF \
    -DTESSELA_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build build-benchmark -j "$(nproc)" --target tessela GenerateScan >/dev/null
  build_dir=$(realpath build-benchmark)
fi
tessela=$build_dir/tessela

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME OUTPUT COMMAND...: times one command and prints its figures on one line.
run() {
  local name=$1 output=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >"$work/log.txt" 2>&1 || true
  # GNU time puts a "Command exited with non-zero status" line first when the status is not 0
  # (tessela ends with 1 on success); the figures are on the last line.
  read -r wall user system kilobytes < <(tail -n 1 "$work/time.txt")
  local cpu triangles
  if [[ $output == *.vtk ]] && [ -s "$output" ]; then
    # Legacy VTK output (PCL's) becomes PLY for the counts and the metrics, after the timing.
    /usr/bin/python3 -c "
import sys
from vtkmodules.vtkIOLegacy import vtkPolyDataReader
from vtkmodules.vtkIOPLY import vtkPLYWriter
r = vtkPolyDataReader(); r.SetFileName(sys.argv[1]); r.Update()
w = vtkPLYWriter(); w.SetFileName(sys.argv[2]); w.SetInputData(r.GetOutput()); w.Write()" \
      "$output" "${output%.vtk}.ply"
    output=${output%.vtk}.ply
  fi
  cpu=$(awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN { printf "%.0f", (w > 0 ? 100 * (u + s) / w : 0) }')
  triangles=$(/usr/bin/python3 -c "import open3d as o3d, sys; print(len(o3d.io.read_triangle_mesh(sys.argv[1]).triangles))" "$output" 2>/dev/null || echo "-")
  printf "%-24s wall %8.2f s  cpu time %8.2f s  cpu %4s %%  peak %7.1f MB (%4.0f B/point)  triangles %s\n" \
    "$name" "$wall" "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$cpu" \
    "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$kilobytes" -v n="$points" 'BEGIN { print (n > 0 ? 1024 * k / n : 0) }')" "$triangles"
  if [ "$stages" = 1 ] && grep -q "^Stage timings" "$work/log.txt"; then
    sed -n '/^Stage timings/,$p' "$work/log.txt" | sed 's/^/    /'
  fi
  echo "$wall" >"$work/last_wall.txt"
  awk -v u="$user" -v s="$system" 'BEGIN { print u + s }' >"$work/last_cpu.txt"
  if [ -n "${MESH_METRICS:-}" ] && [ -s "$output" ]; then
    /usr/bin/python3 "$MESH_METRICS" "$scan" "$output" --json 2>/dev/null | /usr/bin/python3 -c "
import json, sys
m = json.load(sys.stdin)
keys = ['c2m_mean', 'c2m_p95', 'm2c_mean', 'far_area', 'lost_points', 'minang_mean', 'minang_lt20',
        'edge_cv', 'boundary_edges', 'nonmanifold_edges', 'components']
print('    ' + '  '.join(f'{k} {m[k]:.4g}' if isinstance(m.get(k), float) else f'{k} {m.get(k)}' for k in keys))" || true
  fi
}

for count in "${counts[@]}"; do
  scan=$work/${kind}_$count.ply
  if [ "$kind" = singleview ]; then
    # The generator's default steps (0.25 x 0.2 degrees) give about 23,700 points; the count
    # grows with the inverse of the product of the steps.
    step=$(awk -v n="$count" 'BEGIN { printf "%.5f", sqrt(1186.0 / n) }')
    "$build_dir/benchmarks/GenerateSingleView" "$work/world_$count.pcd" "$scan" "$step" "$step" >/dev/null
  else
    "$build_dir/benchmarks/GenerateScan" "$count" "$scan" "$kind"
  fi
  points=$(/usr/bin/python3 -c "import open3d as o3d, sys; print(len(o3d.io.read_point_cloud(sys.argv[1]).points))" "$scan")
  echo "== $kind scan, $points points"
  # The distance field is written only for the comparison with a baseline: writing it is no
  # part of a user's run.
  field=()
  [ -z "$baseline" ] || field=(-F)
  timings=()
  [ "$stages" = 0 ] || timings=(--timings)
  run "tessela" "$work/new_$count.ply" \
    "$tessela" -i "$scan" -o "$work/new_$count.ply" "${field[@]}" "${timings[@]}" --threads "$threads"
  new_wall=$(cat "$work/last_wall.txt")
  new_cpu=$(cat "$work/last_cpu.txt")
  if [ -n "$baseline" ]; then
    run "baseline" "$work/old_$count.ply" "$baseline" -i "$scan" -o "$work/old_$count.ply" -F "${timings[@]}"
    old_wall=$(cat "$work/last_wall.txt")
    old_cpu=$(cat "$work/last_cpu.txt")
    awk -v o="$old_wall" -v n="$new_wall" -v oc="$old_cpu" -v nc="$new_cpu" 'BEGIN {
      printf "    speed-up: %.2fx in wall time, %.2fx in cpu time\n", (n > 0 ? o / n : 0), (nc > 0 ? oc / nc : 0) }'
    spacing=$(/usr/bin/python3 -c "
from vtkmodules.vtkIOImage import vtkMetaImageReader
import sys
r = vtkMetaImageReader(); r.SetFileName(sys.argv[1]); r.Update(); print(r.GetOutput().GetSpacing()[0])" \
      "$work/new_${count}_DistanceField.mhd")
    echo "    zero-level shift against the baseline (all voxels near the zero level, then those within a voxel of the data):"
    scripts/compare-fields.py "$work/old_${count}_DistanceField.mhd" \
      "$work/new_${count}_DistanceField.mhd" | sed 's/^/      /'
    scripts/compare-fields.py "$work/old_${count}_DistanceField.mhd" \
      "$work/new_${count}_DistanceField.mhd" --cloud "$scan" --near "$spacing" | sed 's/^/      /'
  fi
  if [ "$open3d" = 1 ]; then
    run "open3d poisson depth 9" "$work/o3d_$count.ply" /usr/bin/python3 -c "
import sys, numpy as np, open3d as o3d
cloud = o3d.io.read_point_cloud(sys.argv[1])
cloud.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(20))
cloud.orient_normals_consistent_tangent_plane(20)
mesh, density = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(cloud, depth=9)
d = np.asarray(density)
mesh.remove_vertices_by_mask(d < np.quantile(d, 0.02))
o3d.io.write_triangle_mesh(sys.argv[2], mesh)" "$scan" "$work/o3d_$count.ply"
  fi
  if [ "$pcl" = 1 ]; then
    # Normals (towards the origin, where a sensor-frame scan's sensor is) and the reconstruction
    # in one timed command; the conversion to PCD is not part of the figure.
    pcl_ply2pcd -format 1 "$scan" "$work/pcl_$count.pcd" >/dev/null 2>&1
    run "pcl poisson depth 8" "$work/pcl_$count.vtk" bash -c '
      pcl_normal_estimation "$1" "$2" -k 20 && pcl_poisson_reconstruction "$2" "$3" -depth 8' \
      pcl "$work/pcl_$count.pcd" "$work/pcl_normals_$count.pcd" "$work/pcl_$count.vtk"
  fi
done

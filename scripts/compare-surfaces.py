#!/usr/bin/python3
"""Distances between two reconstructed surfaces of one scan, in units of a given length.

    compare-surfaces.py REFERENCE.ply CANDIDATE.ply [--unit LENGTH] [--cloud SCAN --near R]

Prints the largest, 99th-percentile and mean distance of the candidate's vertices from the
reference surface and of the reference's vertices from the candidate (the larger of the two
largest distances is the Hausdorff distance between the vertex sets and the surfaces), divided by
LENGTH (default 1). With --cloud only vertices within R of a scan point count: the surface that
data supports, leaving out where the two runs crop or close unscanned regions differently. Used by the pipeline benchmark to show that a faster run writes the same
surface: pass the final voxel spacing as the unit.
"""
import argparse
import sys

import numpy as np
import open3d as o3d
from scipy.spatial import cKDTree


def distances(from_mesh, to_mesh):
    scene = o3d.t.geometry.RaycastingScene()
    scene.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(to_mesh))
    points = o3d.core.Tensor(np.asarray(from_mesh.vertices), dtype=o3d.core.Dtype.Float32)
    return scene.compute_distance(points).numpy()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference")
    parser.add_argument("candidate")
    parser.add_argument("--unit", type=float, default=1.0)
    parser.add_argument("--cloud")
    parser.add_argument("--near", type=float, default=0.0)
    args = parser.parse_args()
    cloud = None
    if args.cloud:
        cloud = cKDTree(np.asarray(o3d.io.read_point_cloud(args.cloud).points))
    reference = o3d.io.read_triangle_mesh(args.reference)
    candidate = o3d.io.read_triangle_mesh(args.candidate)
    if len(reference.triangles) == 0 or len(candidate.triangles) == 0:
        print("one of the surfaces is empty", file=sys.stderr)
        return 1
    for name, d in (("candidate to reference", distances(candidate, reference)),
                    ("reference to candidate", distances(reference, candidate))):
        if cloud is not None:
            mesh = candidate if name.startswith("candidate") else reference
            keep = cloud.query(np.asarray(mesh.vertices))[0] <= args.near
            d = d[keep]
        d = d / args.unit
        print(f"{name}: max {d.max():.4f} p99 {np.percentile(d, 99):.4f} mean {d.mean():.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

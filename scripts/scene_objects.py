#!/usr/bin/python3
"""Which scanned objects of a generated scene a reconstructed surface shows.

usage: scene_objects.py CLOUD LABELS MESH

CLOUD   the scene's points (.ply), LABELS one object number per point (-1 = stray point), both
        written by GenerateScene; MESH the reconstructed surface (.ply/.obj/.stl).

An input point counts as kept when it lies within 5 median nearest-neighbour spacings of the
surface (the rule of mesh_metrics.py's lost_points); an object is present when at least half of
its points are kept. Prints one line: "present/objects" followed by the objects that are missing
and each object's share of kept points.
"""
import sys

import numpy as np


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    import open3d as o3d
    from scipy.spatial import cKDTree

    cloud = np.asarray(o3d.io.read_point_cloud(sys.argv[1]).points, dtype=float)
    labels = np.loadtxt(sys.argv[2], dtype=int, ndmin=1)
    if len(labels) != len(cloud):
        sys.exit("scene_objects.py: %d labels for %d points" % (len(labels), len(cloud)))
    spacing = np.median(cKDTree(cloud).query(cloud, k=2)[0][:, 1])

    mesh = o3d.io.read_triangle_mesh(sys.argv[3])
    objects = sorted(set(labels[labels >= 0].tolist()))
    if len(mesh.triangles) == 0:
        kept = np.zeros(len(cloud), dtype=bool)
    else:
        scene = o3d.t.geometry.RaycastingScene()
        scene.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(mesh))
        query = o3d.core.Tensor(cloud.astype(np.float32))
        distance = scene.compute_distance(query).numpy()
        kept = distance <= 5.0 * spacing

    shares = []
    missing = []
    for label in objects:
        share = kept[labels == label].mean()
        shares.append("%d:%.0f%%" % (label, 100.0 * share))
        if share < 0.5:
            missing.append(str(label))
    present = len(objects) - len(missing)
    text = "%d/%d" % (present, len(objects))
    if missing:
        text += " missing " + ",".join(missing)
    print(text + " (" + " ".join(shares) + ")")


if __name__ == "__main__":
    main()

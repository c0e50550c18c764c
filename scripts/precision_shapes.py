#!/usr/bin/python3
"""Analytic test scans with detail at known scales, and the distance of a mesh to their truth.

  precision_shapes.py generate SHAPE OUTPUT.ply      writes a scan of SHAPE
  precision_shapes.py truth SHAPE MESH               prints the 95th percentile and the largest
                                                     distance of the mesh's vertices to SHAPE

Shapes (unit-sized, lengths in the shape's own units):
  torus   radii 1 and 0.3, 30,000 points at random, noise 0.0002 along the normal, two holes
  bumps   a unit sphere with bumps at two scales: 0.05 high with a wavelength of about 1.3 and
          0.012 high with a wavelength of about 0.31; 40,000 points, noise 0.0005, one hole
  box     the cube [-1, 1]^3 (sharp edges and corners), 30,000 points, noise 0.0005
  noisy   a unit sphere, 20,000 points, radial noise 0.01 (1 % of the radius)

The distance of a vertex to a shape is exact for the torus, the box and the sphere; for the bumpy
sphere it is the first-order distance |f| / |grad f| of f(q) = |q| - r(q / |q|), which is exact
to well under a thousandth of the bumps' height at the distances that matter here.
Needs numpy, python3-open3d (to read meshes); run with /usr/bin/python3.
"""
import sys

import numpy as np

SEED = 7


def bump_radius(u):
    """Radius of the bumpy sphere along the unit directions u (n x 3)."""
    x, y, z = u[:, 0], u[:, 1], u[:, 2]
    coarse = 0.05 * np.sin(5 * x) * np.sin(5 * y) * np.sin(5 * z) / 0.6
    fine = 0.012 * np.sin(20 * x) * np.sin(20 * y) * np.sin(20 * z)
    return 1.0 + coarse + fine


def bump_function(q):
    r = np.linalg.norm(q, axis=1)
    return r - bump_radius(q / np.maximum(r, 1e-300)[:, None])


def random_directions(rng, n):
    v = rng.normal(size=(n, 3))
    return v / np.linalg.norm(v, axis=1)[:, None]


def cut_holes(p, centres, radius):
    keep = np.ones(len(p), bool)
    for c in centres:
        keep &= np.linalg.norm(p - np.asarray(c), axis=1) > radius
    return p[keep]


def generate(shape):
    rng = np.random.default_rng(SEED)
    if shape == "torus":
        n, big, small = 30000, 1.0, 0.3
        theta = rng.uniform(0, 2 * np.pi, 3 * n)
        phi = rng.uniform(0, 2 * np.pi, 3 * n)
        # area-uniform: accept phi with probability (R + r cos phi) / (R + r)
        accept = rng.uniform(0, 1, 3 * n) < (big + small * np.cos(phi)) / (big + small)
        theta, phi = theta[accept][:n], phi[accept][:n]
        normal = np.stack([np.cos(phi) * np.cos(theta), np.cos(phi) * np.sin(theta), np.sin(phi)], 1)
        centre = np.stack([big * np.cos(theta), big * np.sin(theta), np.zeros(n)], 1)
        p = centre + (small + rng.normal(0, 0.0002, n))[:, None] * normal
        return cut_holes(p, [(1.3, 0, 0), (-0.7, 0.7, 0.2)], 0.08)
    if shape == "bumps":
        n = 40000
        u = random_directions(rng, n)
        p = bump_radius(u)[:, None] * u
        # noise along the radius (close to the normal where the bumps are gentle)
        p += rng.normal(0, 0.0005, n)[:, None] * u
        return cut_holes(p, [(0.0, 0.0, 1.0)], 0.1)
    if shape == "box":
        n = 30000
        face = rng.integers(0, 6, n)
        p = rng.uniform(-1, 1, (n, 3))
        axis = face // 2
        sign = np.where(face % 2 == 0, -1.0, 1.0)
        p[np.arange(n), axis] = sign + rng.normal(0, 0.0005, n)
        return p
    if shape == "noisy":
        n = 20000
        u = random_directions(rng, n)
        return (1.0 + rng.normal(0, 0.01, n))[:, None] * u
    raise SystemExit(f"unknown shape {shape}")


def truth_distance(shape, q):
    if shape == "noisy":
        return np.abs(np.linalg.norm(q, axis=1) - 1.0)
    if shape == "torus":
        rho = np.hypot(q[:, 0], q[:, 1])
        return np.abs(np.hypot(rho - 1.0, q[:, 2]) - 0.3)
    if shape == "box":
        a = np.abs(q) - 1.0
        outside = np.linalg.norm(np.maximum(a, 0.0), axis=1)
        inside = np.minimum(a.max(axis=1), 0.0)
        return np.abs(outside + inside)
    if shape == "bumps":
        f = bump_function(q)
        h = 1e-6
        grad = np.stack([(bump_function(q + h * e) - bump_function(q - h * e)) / (2 * h)
                         for e in np.eye(3)], 1)
        return np.abs(f) / np.maximum(np.linalg.norm(grad, axis=1), 1e-12)
    raise SystemExit(f"unknown shape {shape}")


def write_ply(path, p):
    with open(path, "w") as out:
        out.write("ply\nformat ascii 1.0\nelement vertex %d\n" % len(p))
        out.write("property float x\nproperty float y\nproperty float z\nend_header\n")
        np.savetxt(out, p, fmt="%.7f")


def main(argv):
    if len(argv) == 4 and argv[1] == "generate":
        write_ply(argv[3], generate(argv[2]))
        return
    if len(argv) == 4 and argv[1] == "truth":
        import open3d as o3d
        mesh = o3d.io.read_triangle_mesh(argv[3])
        v = np.asarray(mesh.vertices, float)
        used = np.unique(np.asarray(mesh.triangles).reshape(-1))
        d = truth_distance(argv[2], v[used])
        print("%.6g %.6g" % (np.percentile(d, 95), d.max()))
        return
    raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

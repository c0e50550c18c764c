"""Distance-field meshing and scan alignment from numpy arrays."""
import numpy as np
import pytest

import tessela
from conftest import mean_spacing, sphere_cloud


def ellipsoid_area(a, b, c):
    # Knud Thomsen's approximation, within about 1 %.
    p = 1.6075
    return 4 * np.pi * (((a * b) ** p + (a * c) ** p + (b * c) ** p) / 3) ** (1 / p)


def test_mesh_field_of_a_sphere():
    spacing = (0.5, 0.5, 0.5)
    origin = (-8.0, -8.0, -8.0)
    axis = origin[0] + spacing[0] * np.arange(33)
    x, y, z = np.meshgrid(axis, axis, axis, indexing="ij")
    radius = 5.0
    field = np.sqrt(x * x + y * y + z * z) - radius
    mesh = tessela.mesh_field(field, spacing, origin)
    distance = np.abs(np.linalg.norm(mesh.vertices, axis=1) - radius)
    # The level of a trilinearly interpolated distance field lies inside a convex shape (the
    # interpolant lies above the convex distance), and the remesher projects onto that level;
    # on a sphere of ten voxels' radius a quarter voxel bounds the two.
    assert distance.max() < 0.25 * spacing[0]
    # Faces the field's positive side: outwards.
    assert np.all(np.einsum("ij,ij->i", mesh.normals, mesh.vertices) > 0)


def test_mesh_field_follows_origin_and_axis_order():
    # A field of a plane x = 3 (index order [x, y, z]).
    spacing = (1.0, 2.0, 3.0)
    origin = (1.0, -4.0, 2.0)
    i = np.arange(10)
    field = np.broadcast_to((origin[0] + spacing[0] * i - 3.0)[:, None, None], (10, 6, 5))
    mesh = tessela.mesh_field(np.ascontiguousarray(field), spacing, origin)
    np.testing.assert_allclose(mesh.vertices[:, 0], 3.0, atol=1e-6)
    assert mesh.vertices[:, 1].min() >= origin[1] - 1e-9
    assert mesh.vertices[:, 2].max() <= origin[2] + 4 * spacing[2] + 1e-9


@pytest.mark.parametrize("array, spacing, message", [
    (np.zeros((4, 4)), (1, 1, 1), r"array must be 3-D, not of shape \(4, 4\)"),
    (np.zeros((4, 4, 1)), (1, 1, 1), "at least 2 samples along every axis"),
    (np.zeros((4, 4, 4)), (1, 0, 1), "spacing must be positive"),
    (np.zeros((4, 4, 4)), (1, 1), "spacing must be three numbers"),
])
def test_mesh_field_bad_input(array, spacing, message):
    with pytest.raises(ValueError, match=message):
        tessela.mesh_field(array, spacing, (0, 0, 0))


def rotation(axis, degrees):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    a = np.radians(degrees)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(a) * k + (1 - np.cos(a)) * k @ k


def ellipsoid_scan(count, seed):
    # An ellipsoid with three different axes: no rotation but the identity (and half turns)
    # maps it onto itself, so a small motion is recoverable.
    points, normals = sphere_cloud(count, 1.0, seed=seed)
    axes = np.array([12.0, 8.0, 5.0])
    surface = points * axes
    n = normals / axes
    return surface, n / np.linalg.norm(n, axis=1, keepdims=True)


def test_align_recovers_a_known_motion():
    fixed, fixed_normals = ellipsoid_scan(5000, seed=3)
    moving, moving_normals = ellipsoid_scan(4000, seed=4)
    turn = rotation((1, 2, 3), 4.0)
    shift = np.array([0.4, -0.3, 0.2])
    moved = moving @ turn.T + shift
    result = tessela.align([(fixed, fixed_normals), (moved, moving_normals @ turn.T)])
    assert len(result.transforms) == 2
    np.testing.assert_allclose(result.transforms[0], np.eye(4), atol=1e-6)
    # The second scan must be carried back: its transform undoes the motion. The merged field
    # the scans are aligned to is reconstructed from both, so the motion is not undone exactly:
    # what is left must be a fraction of the first misplacement and below half a point spacing.
    back = result.transforms[1]
    undone = moved @ back[:3, :3].T + back[:3, 3]
    before = np.linalg.norm(moved - moving, axis=1)
    after = np.linalg.norm(undone - moving, axis=1)
    spacing = mean_spacing(len(moving), ellipsoid_area(12.0, 8.0, 5.0))
    assert after.max() < 0.3 * before.max()
    assert after.mean() < 0.5 * spacing
    recovered = back[:3, :3] @ turn
    angle = np.degrees(np.arccos(np.clip((np.trace(recovered) - 1) / 2, -1, 1)))
    assert angle < 0.4 * 4.0
    assert result.rms_change[-1] < 0.1 * result.rms_change[0]
    assert len(result.surface.triangles) > 500
    # The fit table: both scans cover the whole ellipsoid, so nearly every point overlaps, and
    # the second lies within a fraction of a spacing of the first's surface once it is back.
    assert [row["points"] for row in result.fit] == [5000, 4000]
    for row in result.fit:
        assert row["kept"]
        assert row["overlap"] > 0.9
        assert row["residual"] < 0.5 * spacing
    assert result.fit[0]["motion"] < 1e-6
    assert abs(result.fit[1]["motion"] - np.sqrt(np.mean((undone - moved) ** 2) * 3)) < 1e-3

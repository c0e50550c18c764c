"""Shared clouds of known shape for the tests of the Python module."""
import os

import numpy as np
import pytest


def sphere_cloud(count, radius, seed=1, min_z=None):
    """Points spread evenly (a Fibonacci lattice) over a sphere about the origin, with their
    outward unit normals; with min_z only the cap above that height."""
    i = np.arange(count) + 0.5
    z = 1.0 - 2.0 * i / count
    r = np.sqrt(1.0 - z * z)
    phi = np.pi * (1.0 + 5.0 ** 0.5) * i
    normals = np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1)
    rng = np.random.default_rng(seed)
    normals = normals[rng.permutation(count)]
    points = radius * normals
    if min_z is not None:
        keep = points[:, 2] > min_z
        points, normals = points[keep], normals[keep]
    return points, normals


def mean_spacing(count, area):
    """The mean distance between neighbouring points of count points spread over area."""
    return (area / count) ** 0.5


@pytest.fixture(scope="session")
def executable():
    path = os.environ.get("TESSELA_EXECUTABLE")
    if not path:
        pytest.skip("TESSELA_EXECUTABLE is not set")
    return path


@pytest.fixture(scope="session")
def source_dir():
    return os.environ.get(
        "TESSELA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

"""Reconstruction from numpy arrays: analytic shapes, the command line's surfaces, bad input,
progress and cancelling."""
import os
import subprocess

import numpy as np
import pytest

import tessela
from conftest import mean_spacing, sphere_cloud

RADIUS = 10.0
COUNT = 6000


def distance_to_sphere(vertices):
    return np.abs(np.linalg.norm(vertices, axis=1) - RADIUS)


@pytest.fixture(scope="module")
def sphere():
    points, normals = sphere_cloud(COUNT, RADIUS)
    return points, normals, tessela.reconstruct(points, normals, input_type=2, timings=True)


def tolerance(count, area):
    # The field is sampled on voxels of SampleFactor (2) mean point spacings and the surface is
    # projected onto its zero level; on a noise-free sphere whose radius spans many voxels the
    # level lies within a quarter voxel, half a point spacing, of the sphere.
    return 0.5 * mean_spacing(count, area)


def test_sphere_lies_on_the_sphere_and_faces_outwards(sphere):
    _, _, result = sphere
    assert result.vertices.shape[1] == 3 and result.triangles.shape[1] == 3
    assert result.triangles.dtype == np.int64
    assert result.normals.shape == result.vertices.shape
    assert len(result.triangles) > 1000
    limit = tolerance(COUNT, 4 * np.pi * RADIUS ** 2)
    assert distance_to_sphere(result.vertices).max() < limit
    # Outward: vertex normals point away from the centre, and the winding encloses a positive
    # volume close to the ball's.
    assert np.all(np.einsum("ij,ij->i", result.normals, result.vertices) > 0)
    a, b, c = (result.vertices[result.triangles[:, k]] for k in range(3))
    volume = np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0
    assert volume == pytest.approx(4.0 / 3.0 * np.pi * RADIUS ** 3, rel=0.03)


def test_sphere_reports_left_out_points_and_timings(sphere):
    points, _, result = sphere
    assert result.points_total == len(points)
    assert result.points_left_out == 0
    assert isinstance(result.timings, dict) and "Orienting surfaces" in result.timings
    assert result.full_surface is None


def test_open_cap_is_cropped_to_the_scanned_part():
    height = 0.5 * RADIUS
    points, normals = sphere_cloud(2 * COUNT, RADIUS, min_z=height)
    result = tessela.reconstruct(points, normals, input_type=2, full=True)
    area = 2 * np.pi * RADIUS * (RADIUS - height)
    limit = tolerance(len(points), area)
    assert distance_to_sphere(result.vertices).max() < limit
    # Cropped to the data: nothing below the rim but a fraction of a voxel of overhang.
    spacing = mean_spacing(len(points), area)
    assert result.vertices[:, 2].min() > height - 2 * 2.0 * spacing
    assert np.all(np.einsum("ij,ij->i", result.normals, result.vertices) > 0)
    # The uncropped surface closes the cap and so reaches well below the rim.
    assert result.full_surface.vertices[:, 2].min() < height - 2 * 2.0 * spacing


def test_same_surface_as_the_command_line(executable, source_dir, tmp_path):
    bunny = os.path.join(source_dir, "data", "bunny.ply")
    # The XML format keeps the coordinates as they are, so the surfaces compare exactly.
    output = tmp_path / "bunny.vtp"
    run = subprocess.run([executable, "-i", bunny, "-o", str(output)], capture_output=True,
                         text=True, cwd=tmp_path)
    assert run.returncode == 1, run.stderr
    from_file = tessela.read(str(output))
    cloud = tessela.read(bunny)
    result = tessela.reconstruct(cloud.vertices)
    assert result.vertices.dtype == from_file.vertices.dtype
    np.testing.assert_array_equal(result.vertices, from_file.vertices)
    np.testing.assert_array_equal(result.triangles, from_file.triangles)


def test_read_and_write_round_trip(sphere, tmp_path):
    _, _, result = sphere
    path = tmp_path / "sphere.vtp"
    tessela.write(str(path), result)
    back = tessela.read(str(path))
    np.testing.assert_array_equal(back.vertices, result.vertices)
    np.testing.assert_array_equal(back.triangles, result.triangles)
    with pytest.raises(RuntimeError, match="Could not read"):
        tessela.read(str(tmp_path / "missing.ply"))


GOOD = np.zeros((10, 3))


@pytest.mark.parametrize("points, normals, message", [
    (np.zeros((5, 2)), None, r"points must be an \(N, 3\) array, not one of shape \(5, 2\)"),
    (np.zeros(6), None, r"points must be an \(N, 3\) array, not one of shape \(6,\)"),
    (np.zeros((0, 3)), None, "points is empty"),
    (np.array([[0.0, 0.0, 0.0], [1.0, np.nan, 0.0]]), None,
     r"points holds a value that is not finite \(NaN or infinity\) in row 1"),
    (np.array([[0.0, 0.0, np.inf]]), None, "not finite"),
    (np.array([["a", "b", "c"]]), None, "points must hold real numbers, not dtype <U1"),
    ("not an array", None, "points must"),
    (GOOD, np.zeros((9, 3)), r"normals must have one row per point \(10\), not 9"),
    (GOOD, np.zeros((10, 4)), r"normals must be an \(N, 3\) array"),
])
def test_bad_arrays_raise_value_error(points, normals, message):
    with pytest.raises(ValueError, match=message):
        tessela.reconstruct(points, normals)


def test_integer_and_float32_arrays_are_taken():
    points, normals = sphere_cloud(1500, RADIUS)
    for cast in (np.float32, np.int64):
        result = tessela.reconstruct((points * 10).astype(cast), normals, input_type=2)
        assert len(result.triangles) > 100


def test_bad_options_raise_value_error():
    points, _ = sphere_cloud(500, RADIUS)
    with pytest.raises(ValueError, match="the input data type must be 0, 1, 2, 3, 4 or 5, not 9"):
        tessela.reconstruct(points, input_type=9)


def test_a_failed_run_raises_the_message_of_the_command_line():
    # One point has no spacing to measure: the run fails with its own message.
    with pytest.raises(RuntimeError) as error:
        tessela.reconstruct(np.ones((3, 3)))
    assert str(error.value).strip() != ""
    assert "The run failed" not in str(error.value)


def test_progress_is_called_and_cancel_raises_cancelled():
    points, normals = sphere_cloud(COUNT, RADIUS)
    seen = []

    def record(stage, fraction):
        seen.append((stage, fraction))
        return True

    tessela.reconstruct(points, normals, input_type=2, progress=record)
    assert seen and all(0.0 <= f <= 1.0 for _, f in seen)

    calls = []

    def stop(stage, fraction):
        calls.append(stage)
        return len(calls) < 2

    with pytest.raises(tessela.Cancelled):
        tessela.reconstruct(points, normals, input_type=2, progress=stop)
    # A cancelled run leaves nothing behind that stops the next one.
    again = tessela.reconstruct(points, normals, input_type=2)
    assert len(again.triangles) > 1000


def test_exception_in_progress_stops_the_run_and_propagates():
    points, normals = sphere_cloud(COUNT, RADIUS)

    def broken(stage, fraction):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        tessela.reconstruct(points, normals, input_type=2, progress=broken)


def test_nothing_on_standard_output_unless_verbose(capfd):
    points, normals = sphere_cloud(1500, RADIUS)
    tessela.reconstruct(points, normals, input_type=2)
    out, err = capfd.readouterr()
    assert out == "" and err == ""
    tessela.reconstruct(points, normals, input_type=2, verbose=True)
    out, _ = capfd.readouterr()
    assert "Points left out" in out


def test_ctrl_c_stops_the_command_line_without_output(executable, tmp_path):
    import signal
    import time
    points, normals = sphere_cloud(300000, RADIUS)
    cloud = tmp_path / "big.vtp"
    tessela.write(str(cloud), tessela.Mesh(points, None, normals))
    output = tmp_path / "surface.ply"
    run = subprocess.Popen([executable, "-i", str(cloud), "-o", str(output), "-t", "2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           cwd=tmp_path)
    time.sleep(2.0)
    run.send_signal(signal.SIGINT)
    start = time.monotonic()
    _, err = run.communicate(timeout=60)
    stopped_after = time.monotonic() - start
    assert run.returncode == 0
    assert "Interrupted: the run stopped before it finished" in err
    assert not output.exists()
    print("stopped %.2f s after Ctrl-C" % stopped_after)


def test_open3d_point_clouds():
    o3d = pytest.importorskip("open3d")
    points, normals = sphere_cloud(4000, RADIUS)
    pcd = o3d.geometry.PointCloud()
    pcd.points = o3d.utility.Vector3dVector(points)
    pcd.normals = o3d.utility.Vector3dVector(normals)
    result = tessela.reconstruct(np.asarray(pcd.points), np.asarray(pcd.normals), input_type=2)
    limit = tolerance(4000, 4 * np.pi * RADIUS ** 2)
    assert distance_to_sphere(result.vertices).max() < limit

"""The Debian package: builds, installs with dpkg, gives the program and the module outside the
build tree, and is removed again."""
import os
import glob
import shutil
import subprocess

import pytest

pytestmark = pytest.mark.package


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def test_debian_package_installs_program_and_module(tmp_path):
    build = os.environ.get("TESSELA_BUILD_DIR")
    if not build:
        pytest.skip("TESSELA_BUILD_DIR is not set")
    if os.geteuid() != 0:
        pytest.skip("installing a package needs root")
    if run(["dpkg-query", "-W", "tessela"]).returncode == 0:
        pytest.skip("a tessela package is installed already; it is left alone")
    packaged = run(["cpack", "-G", "DEB", "-B", str(tmp_path)], cwd=build)
    assert packaged.returncode == 0, packaged.stdout + packaged.stderr
    debs = glob.glob(str(tmp_path / "tessela_*.deb"))
    assert len(debs) == 1
    installed = run(["dpkg", "-i", debs[0]])
    try:
        assert installed.returncode == 0, installed.stdout + installed.stderr
        outside = tmp_path / "elsewhere"
        outside.mkdir()
        environment = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
        assert shutil.which("tessela", path=environment["PATH"]) == "/usr/bin/tessela"
        version = run(["tessela", "--version"], cwd=outside, env=environment)
        assert "3.9.6" in version.stdout
        module = run(["/usr/bin/python3", "-c",
                      "import tessela, numpy; print(tessela.__file__); "
                      "print(len(tessela.reconstruct(numpy.random.default_rng(1).normal(size=(2000, 3))"
                      " * [3, 2, 1]).triangles) > 0)"],
                     cwd=outside, env=environment)
        assert module.returncode == 0, module.stderr
        assert module.stdout.startswith("/usr/lib/python3/dist-packages/tessela")
        assert module.stdout.strip().endswith("True")
        listed = run(["dpkg", "-L", "tessela"]).stdout
        assert "/usr/share/doc/tessela/README.md" in listed
    finally:
        removed = run(["dpkg", "-r", "tessela"])
        assert removed.returncode == 0, removed.stderr

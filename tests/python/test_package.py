"""The Debian package: builds, installs with apt (which must resolve every dependency it names),
gives the program and the module outside the build tree, needs no shared library that its
dependencies do not bring, and is removed again."""
import os
import glob
import shutil
import subprocess

import pytest

pytestmark = pytest.mark.package


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def dependency_closure(package):
    """Every package that installing the given one pulls in, however indirectly."""
    listed = run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
                  "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", package])
    assert listed.returncode == 0, listed.stderr
    names = set()
    for line in listed.stdout.splitlines():
        name = line.split(":")[-1].strip() if line.startswith(" ") else line.strip()
        names.add(name.strip("<>").split(":")[0])
    return names


def libraries_outside_dependencies(binaries):
    """The shared libraries the binaries load whose Debian package a fresh machine would not get
    by installing tessela: a library missing from the package's Depends works here only because
    this machine happens to have it."""
    closure = dependency_closure("tessela")
    missing = []
    for binary in binaries:
        linked = run(["ldd", binary])
        assert linked.returncode == 0, linked.stderr
        assert "not found" not in linked.stdout, linked.stdout
        for line in linked.stdout.splitlines():
            if "=>" not in line or "/" not in line.split("=>")[1]:
                continue
            path = os.path.realpath(line.split("=>")[1].split("(")[0].strip())
            owner = run(["dpkg", "-S", path])
            if owner.returncode != 0:  # dpkg records some libraries under /lib, not /usr/lib
                owner = run(["dpkg", "-S", path.replace("/usr/lib/", "/lib/", 1)])
            assert owner.returncode == 0, "no package owns " + path
            package = owner.stdout.split(":")[0].split(",")[0].strip()
            if package not in closure:
                missing.append((binary, path, package))
    return missing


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
    installed = run(["apt-get", "install", "-y", "--no-install-recommends", debs[0]],
                    env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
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
        module_files = [line for line in listed.splitlines()
                        if line.startswith("/usr/lib/python3/dist-packages/tessela")
                        and line.endswith(".so")]
        assert len(module_files) == 1
        missing = libraries_outside_dependencies(["/usr/bin/tessela", module_files[0]])
        assert not missing, "loaded but not brought by the package's dependencies: %s" % missing
    finally:
        removed = run(["dpkg", "-r", "tessela"])
        assert removed.returncode == 0, removed.stderr

"""Build backend of the jbig Python package (PEP 517), for pip and
python3 -m build.

The extension jbig._jbig is compiled by setuptools (its build_ext, with the
compiler and flags of the interpreter that runs the build) from the
package's C++ sources and the codec's own sources beside it in the
repository (the core, the C library's API over it and the host kernel's
memory services): the installed package needs no libjbigcodec. The wheel
itself is written here (a zip file with its .dist-info), because setuptools
of Debian 12 needs the separate `wheel` package to write one, which a fresh
venv does not have and which cannot be fetched offline; so
`pip install --no-build-isolation ./python` works in any venv that has
setuptools, as python3 -m venv makes them.
"""

import base64
import concurrent.futures
import glob
import hashlib
import os
import re
import shutil
import sys
import sysconfig
import tempfile
import zipfile

NAME = "jbig"
HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)          # python/
REPOSITORY = os.path.dirname(PACKAGE_ROOT)    # the codec's sources
# The C library's sources (libjbigcodec without its shared-library wrapping).
# The commands the package installs, as [project.scripts] in pyproject.toml
# names them (written to the wheel's entry_points.txt).
SCRIPTS = {"jbig-archive": "jbig.archive.cli:main"}
CODEC_ROOMS = ["format", "arith", "parallel", "decoder", "encoder", "tuned", "api", "host"]


def _version():
    """The library's version as jbig.h states it, else the CMake project's."""
    header = os.path.join(REPOSITORY, "include", "jbig.h")
    with open(header, encoding="utf-8") as f:
        text = f.read()
    parts = [re.search(r"#define JBIG_VERSION_%s (\d+)" % p, text) for p in ("MAJOR", "MINOR", "PATCH")]
    if all(parts):
        return ".".join(m.group(1) for m in parts)
    with open(os.path.join(REPOSITORY, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*\w+\s+VERSION\s+([\d.]+)", f.read())
    if m is None:
        raise RuntimeError("no version found in jbig.h or CMakeLists.txt")
    return m.group(1)


def _sources():
    own = sorted(glob.glob(os.path.join(PACKAGE_ROOT, "src", "*.cpp")))
    codec = []
    for room in CODEC_ROOMS:
        codec += sorted(glob.glob(os.path.join(REPOSITORY, "src", room, "*.cpp")))
    if not own or not codec:
        raise RuntimeError("the package's or the codec's C++ sources are missing under %s" % REPOSITORY)
    return own + codec


def _wheel_tag():
    impl = "cp" if sys.implementation.name == "cpython" else sys.implementation.name[:2]
    python = "%s%d%d" % (impl, sys.version_info[0], sys.version_info[1])
    abi = python + getattr(sys, "abiflags", "")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return python, abi, platform


def _metadata(version):
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n"
            "Summary: JBIG (ITU-T T.82) images: decode, encode, stream, and a Pillow plugin\n"
            "Requires-Python: >=3.8\n" % (NAME, version))


def _build_into(build_lib, build_temp):
    """Compiles the extension and copies the pure-Python files into build_lib."""
    from setuptools import Distribution, Extension, find_packages
    from setuptools.command.build_ext import build_ext

    class ParallelBuildExt(build_ext):
        """build_ext compiling the many sources of one extension at once."""

        def build_extension(self, ext):
            compile_one = self.compiler.compile
            jobs = os.cpu_count() or 1

            def compile_all(sources, *args, **kwargs):
                with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
                    done = list(pool.map(lambda s: compile_one([s], *args, **kwargs), sources))
                return [obj for objs in done for obj in objs]
            self.compiler.compile = compile_all
            try:
                super().build_extension(ext)
            finally:
                self.compiler.compile = compile_one

    extension = Extension(
        "jbig._jbig",
        sources=_sources(),
        include_dirs=[os.path.join(REPOSITORY, "include"), os.path.join(REPOSITORY, "src"),
                      os.path.join(PACKAGE_ROOT, "src")],
        extra_compile_args=["-std=c++20", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-O2"],
        language="c++",
    )
    dist = Distribution({
        "name": NAME,
        "version": _version(),
        "packages": find_packages(PACKAGE_ROOT, include=[NAME, NAME + ".*"]),
        "package_dir": {"": PACKAGE_ROOT},
        "ext_modules": [extension],
        "cmdclass": {"build_ext": ParallelBuildExt},
        "script_name": "setup.py",
        "script_args": ["build_py", "--build-lib", build_lib,
                        "build_ext", "--build-lib", build_lib, "--build-temp", build_temp],
    })
    dist.parse_command_line()
    dist.run_commands()


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (arcname, digest, len(data))


def _write_wheel(wheel_directory, build_lib, version):
    python, abi, platform = _wheel_tag()
    name = "%s-%s-%s-%s-%s.whl" % (NAME, version, python, abi, platform)
    dist_info = "%s-%s.dist-info" % (NAME, version)
    entries = []
    for root, dirs, files in os.walk(build_lib):
        dirs.sort()
        for f in sorted(files):
            if f.endswith((".pyc", ".pyo")):
                continue
            path = os.path.join(root, f)
            entries.append((os.path.relpath(path, build_lib).replace(os.sep, "/"), path))
    meta = {
        dist_info + "/METADATA": _metadata(version).encode(),
        dist_info + "/WHEEL": ("Wheel-Version: 1.0\nGenerator: jbig_build_backend\nRoot-Is-Purelib: false\n"
                               "Tag: %s-%s-%s\n" % (python, abi, platform)).encode(),
        dist_info + "/top_level.txt": (NAME + "\n").encode(),
        dist_info + "/entry_points.txt": ("[console_scripts]\n" + "".join(
            "%s = %s\n" % item for item in sorted(SCRIPTS.items()))).encode(),
    }
    os.makedirs(wheel_directory, exist_ok=True)
    target = os.path.join(wheel_directory, name)
    records = []
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zf:
        for arcname, path in entries:
            with open(path, "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (os.stat(path).st_mode & 0o777 | 0o100000) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(info, data)
            records.append(_record_line(arcname, data))
        for arcname, data in meta.items():
            zf.writestr(zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0)), data)
            records.append(_record_line(arcname, data))
        records.append(dist_info + "/RECORD,,")
        zf.writestr(zipfile.ZipInfo(dist_info + "/RECORD", date_time=(1980, 1, 1, 0, 0, 0)),
                    "\n".join(records) + "\n")
    return name


# ---- PEP 517 hooks --------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version = _version()
    dist_info = "%s-%s.dist-info" % (NAME, version)
    path = os.path.join(metadata_directory, dist_info)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(version))
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    work = tempfile.mkdtemp(prefix="jbig-wheel-")
    try:
        build_lib = os.path.join(work, "lib")
        _build_into(build_lib, os.path.join(work, "temp"))
        return _write_wheel(wheel_directory, build_lib, _version())
    finally:
        shutil.rmtree(work, ignore_errors=True)

"""The package as pip and python3 -m build make it, offline: the README's
commands in a fresh venv of Debian's python3, the installed package imported
and run, the whole suite passing against it; and `import jbig` importing no
Pillow until Pillow itself is imported."""

import glob
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.dirname(HERE)
SYSTEM_PYTHON = "/usr/bin/python3"

SMOKE = ("import jbig, sys; "
         "data = jbig.encode('1', (20, 9), bytes([0xF0, 0x0F, 0xA0] * 9)); "
         "assert jbig.decode(data) == ('1', (20, 9), bytes([0xF0, 0x0F, 0xA0] * 9)), 'round trip'; "
         "assert 'PIL' not in sys.modules, 'Pillow imported by import jbig'; "
         "print(jbig.__file__)")


def offline_env():
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_PRELOAD", "PIP_FIND_LINKS", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    return env


def needs_debian_python(*modules):
    if not os.path.exists(SYSTEM_PYTHON):
        pytest.skip("no Debian python3")
    for m in modules:
        r = subprocess.run([SYSTEM_PYTHON, "-c", "import " + m], capture_output=True)
        if r.returncode != 0:
            pytest.skip("Debian's python3 has no %s (scripts/deps.sh installs it)" % m)
    if os.environ.get("LD_PRELOAD"):
        pytest.skip("a sanitizer build: the package is compiled uninstrumented by pip")


def run(args, cwd, env):
    r = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)
    assert r.returncode == 0, "%s failed:\n%s\n%s" % (" ".join(args), r.stdout[-3000:], r.stderr[-3000:])
    return r


def copy_tree(tmp_path):
    """The package and the codec's sources it compiles, as in the repository
    (a copy, so that nothing is written into the source tree)."""
    repo = os.path.dirname(PACKAGE)
    root = tmp_path / "repo"
    ignore = shutil.ignore_patterns("__pycache__", "*.pyc", "build", "dist")
    shutil.copytree(PACKAGE, root / "python", ignore=ignore)
    shutil.copytree(os.path.join(repo, "src"), root / "src", ignore=ignore)
    shutil.copytree(os.path.join(repo, "include"), root / "include")
    shutil.copy(os.path.join(repo, "CMakeLists.txt"), root / "CMakeLists.txt")
    return root


def test_pip_install_into_a_fresh_venv_and_the_suite_passes(tmp_path):
    needs_debian_python("venv", "ensurepip")
    root = copy_tree(tmp_path)
    env = offline_env()
    run([SYSTEM_PYTHON, "-m", "venv", "v"], root, env)
    run(["v/bin/pip", "install", "--no-build-isolation", "./python"], root, env)
    where = run([str(root / "v/bin/python"), "-c", SMOKE], tmp_path, env).stdout.strip()
    assert where.startswith(str(root / "v")), where
    assert not glob.glob(str(root / "python" / "*.egg-info")), "the build wrote into the source tree"
    # The archive converter's command, installed with the package.
    usage = run([str(root / "v/bin/jbig-archive"), "--help"], tmp_path, env).stdout
    assert "convert" in usage and "verify" in usage
    # The whole suite against the installed package: pytest, Pillow and the
    # rest from Debian's dist-packages (which holds no jbig), for the
    # interpreter and the processes the tests start.
    if not importable(SYSTEM_PYTHON, "pytest"):
        return
    env_suite = dict(env, PYTHONPATH="/usr/lib/python3/dist-packages",
                     **{k: v for k, v in os.environ.items() if k.startswith("JBIG_")})
    where = run([str(root / "v/bin/python"), "-c", "import jbig; print(jbig.__file__)"], tmp_path, env_suite)
    assert where.stdout.startswith(str(root / "v")), where.stdout
    run([str(root / "v/bin/python"), "-m", "pytest", "-q", "-p", "no:cacheprovider", "-k", "not packaging", HERE],
        tmp_path, env_suite)


def importable(python, module):
    return subprocess.run([python, "-c", "import " + module], capture_output=True).returncode == 0


def test_python3_m_build_makes_a_wheel_that_installs(tmp_path):
    needs_debian_python("build", "setuptools", "venv")
    root = copy_tree(tmp_path)
    env = offline_env()
    run([SYSTEM_PYTHON, "-m", "build", "--no-isolation", "--wheel", "python"], root, env)
    wheels = glob.glob(str(root / "python" / "dist" / "jbig-*.whl"))
    assert len(wheels) == 1, wheels
    with zipfile.ZipFile(wheels[0]) as zf:
        names = zf.namelist()
        assert any(n.startswith("jbig/_jbig") and n.endswith(".so") for n in names), names
        assert "jbig/pillow_plugin.py" in names
        assert "jbig/archive/__main__.py" in names
        points = [n for n in names if n.endswith(".dist-info/entry_points.txt")]
        assert points and "jbig-archive = jbig.archive.cli:main" in zf.read(points[0]).decode()
        record = [n for n in names if n.endswith(".dist-info/RECORD")]
        assert record and len(zf.read(record[0]).decode().splitlines()) == len(names)
    run([SYSTEM_PYTHON, "-m", "venv", "w"], root, env)
    run(["w/bin/pip", "install", wheels[0]], root, env)
    where = run([str(root / "w/bin/python"), "-c", SMOKE], tmp_path, env).stdout.strip()
    assert where.startswith(str(root / "w")), where


# ---- import jbig without Pillow --------------------------------------------

def run_here(code):
    """Runs code in a fresh interpreter that imports this build's package."""
    import jbig
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(jbig.__file__))))
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_import_jbig_imports_no_pillow_until_pillow_is_imported():
    pytest.importorskip("PIL")
    out = run_here("import sys, jbig; print(sorted(m for m in sys.modules if m.split('.')[0] == 'PIL'))\n"
                   "import PIL.Image; print('JBIG' in PIL.Image.OPEN, 'JBIG' in PIL.Image.SAVE,\n"
                   "      PIL.Image.registered_extensions().get('.jbg'), jbig._pillow_hook in sys.meta_path)")
    assert out.split("\n")[:2] == ["[]", "True True JBIG False"]


@pytest.mark.parametrize("first", ["from PIL import Image", "import PIL.Image", "import PIL.ImageFile"])
def test_the_plugin_is_there_however_pillow_was_imported_first(first):
    pytest.importorskip("PIL")
    out = run_here("%s\nimport jbig, sys, PIL.Image\n"
                   "print('JBIG' in PIL.Image.OPEN, jbig._pillow_hook in sys.meta_path)" % first)
    assert out.strip() == "True False"
    out = run_here("import jbig\n%s\nimport sys, PIL.Image\n"
                   "print('JBIG' in PIL.Image.OPEN, jbig._pillow_hook in sys.meta_path)" % first)
    assert out.strip() == "True False"

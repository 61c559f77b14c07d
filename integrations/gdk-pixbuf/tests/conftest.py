"""Set-up for the gdk-pixbuf loader's tests: a loader cache and a MIME
database of the tests' own, made before GdkPixbuf is first used, so that
gdk-pixbuf loads the built module (and no other loader module) and GIO maps
*.jbg, *.jbig and *.bie to image/x-jbig. Nothing system-wide is read for
loaders or changed.

ctest passes (see ../CMakeLists.txt): JBIG_PIXBUF_MODULE (the built module),
JBIG_PIXBUF_QUERY_LOADERS, JBIG_PIXBUF_MIME_XML, JBIG_PROGRAM (the jbig
program, for reference decodes), PYTHONPATH with the jbig package,
JBIG_CORPUS_DIR, JBIG_SAMPLES_DIR, JBIG_BUILD_DIR, JBIG_CMAKE.
"""

import atexit
import os
import shutil
import subprocess
import tempfile

import pytest

WORK = tempfile.mkdtemp(prefix="jbig-pixbuf-tests-")
atexit.register(shutil.rmtree, WORK, True)


def program_env():
    """The environment for the jbig program: a sanitized build links its
    sanitizer runtime itself, so the one preloaded for the uninstrumented
    interpreter and gdk-pixbuf's programs is left out."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def write_loader_cache(module, path):
    """gdk-pixbuf-query-loaders on `module` alone, into `path`."""
    out = subprocess.run([os.environ["JBIG_PIXBUF_QUERY_LOADERS"], module],
                         check=True, capture_output=True, text=True).stdout
    assert '"jbig"' in out, out
    with open(path, "w") as f:
        f.write(out)


def make_mime_database(share, xml):
    """A MIME database under share/mime holding our package file."""
    target = os.path.join(share, "mime", "packages", "jbig.xml")
    if not os.path.exists(target):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(xml, target)
    subprocess.run(["update-mime-database", os.path.join(share, "mime")], check=True,
                   capture_output=True)


def _set_up_environment():
    cache = os.path.join(WORK, "loaders.cache")
    write_loader_cache(os.environ["JBIG_PIXBUF_MODULE"], cache)
    share = os.path.join(WORK, "share")
    make_mime_database(share, os.environ["JBIG_PIXBUF_MIME_XML"])
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    os.environ["XDG_DATA_DIRS"] = share + ":/usr/share"
    os.environ["XDG_DATA_HOME"] = os.path.join(WORK, "data-home")


_set_up_environment()

import gi  # noqa: E402  (after the environment is set)

gi.require_version("GdkPixbuf", "2.0")


@pytest.fixture(scope="session")
def work_dir():
    return WORK

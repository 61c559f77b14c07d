"""`cmake --install` into a temporary prefix puts the loader, the MIME file
and the thumbnailer entry where a desktop looks, and a file loads through a
loader cache and MIME database made from the installed copies."""

import os
import shlex
import subprocess
import sys

from conftest import make_mime_database, program_env, write_loader_cache

SAMPLE = os.path.join(os.environ["JBIG_SAMPLES_DIR"], "page-letter-fax-1728x2156.pbm")

LOAD = """
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
fmt, w, h = GdkPixbuf.Pixbuf.get_file_info(sys.argv[1])
pixbuf = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
print(fmt.get_name(), pixbuf.get_width(), pixbuf.get_height())
"""


def test_installed_loader_mime_type_and_thumbnailer(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["JBIG_CMAKE"], "--install", os.environ["JBIG_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, capture_output=True)
    loaders = prefix / os.environ["JBIG_PIXBUF_LOADER_DIR"]
    module = loaders / "libpixbufloader-jbig.so"
    mime = prefix / "share" / "mime" / "packages" / "jbig.xml"
    entry = prefix / "share" / "thumbnailers" / "jbig.thumbnailer"
    for path in (module, mime, entry):
        assert path.is_file(), path

    # The caches a desktop's refresh commands make, here from the installed copies.
    cache = loaders.parent / "loaders.cache"
    write_loader_cache(str(module), str(cache))
    assert '"%s"' % module in cache.read_text()
    make_mime_database(str(prefix / "share"), str(mime))
    env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=str(cache),
               XDG_DATA_DIRS="%s:/usr/share" % (prefix / "share"), XDG_DATA_HOME=str(tmp_path / "home"))

    page = tmp_path / "page.jbg"
    subprocess.run([os.environ["JBIG_PROGRAM"], "encode", "--layers", "2", SAMPLE, str(page)], check=True,
                   env=program_env())
    out = subprocess.run([sys.executable, "-c", LOAD, str(page)], env=env, check=True, capture_output=True,
                         text=True).stdout
    assert out.split() == ["jbig", "1728", "2156"]

    # The thumbnailer entry: for image/x-jbig, its Exec line run as a
    # desktop runs it (%s size, %u the file's URI, %o the PNG to write).
    fields = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
    assert "image/x-jbig" in fields["MimeType"].split(";")
    thumb = tmp_path / "thumb.png"
    args = [{"%s": "128", "%u": page.as_uri(), "%o": str(thumb)}.get(a, a) for a in shlex.split(fields["Exec"])]
    subprocess.run(args, env=env, check=True)
    out = subprocess.run([sys.executable, "-c", LOAD, str(thumb)], env=env, check=True, capture_output=True,
                         text=True).stdout
    assert out.split() == ["png", "103", "128"]

"""python3 -m jbig.archive: conversion with the local and the Dask engine,
the manifest, killed runs resumed, verification and the reading of sources."""

import io
import json
import os
import signal
import subprocess
import sys
import time

import pytest
from PIL import Image

import jbig
from jbig.archive import manifest, pages, task, tiff_file

from conftest import FAX, invert, random_bits, random_bytes, read_pbm

FAX_DPI = (204, 196)


def run_archive(*args, check=None):
    """Runs the command as a user does; returns the CompletedProcess."""
    env = dict(os.environ)
    proc = subprocess.run([sys.executable, "-m", "jbig.archive", *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=240)
    if check is not None:
        assert proc.returncode == check, proc.stdout + proc.stderr
    return proc


def fax_image():
    width, height, packed = read_pbm(FAX)
    return Image.frombytes("1", (width, height), invert(packed))


def damage(data):
    """A G4 TIFF with garbage in the middle of page 1's strip."""
    tags = tiff_file.read_pages(data)[0]
    start = tags[tiff_file.TAG_STRIP_OFFSETS][0] + 100
    out = bytearray(data)
    for i in range(start, start + 2000):
        out[i] = (out[i] * 7 + 13) & 0xFF
    return bytes(out)


def write_pgm(path, width, height, maxval, values):
    wide = maxval > 255
    body = b"".join(v.to_bytes(2 if wide else 1, "big") for v in values)
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (width, height, maxval) + body)


def make_tree(root):
    """The small tree of the tests; returns {source path: [expected page
    images]} for the sources that convert (Pillow images in jbig's modes)."""
    expected = {}
    fax = fax_image()
    g4_pages = [fax.crop((0, 0, 600, 700)), Image.frombytes("1", (203, 97), invert(random_bits(203, 97, 1))),
                fax.crop((500, 900, 1300, 1400))]
    os.makedirs(root / "scans" / "2019")
    first, rest = g4_pages[0], g4_pages[1:]
    first.save(root / "scans" / "2019" / "fax.tif", compression="group4", save_all=True, append_images=rest,
               dpi=FAX_DPI)
    expected["scans/2019/fax.tif"] = g4_pages

    w, h = 77, 45
    packed = random_bits(w, h, 2)
    with open(root / "scans" / "letter.pbm", "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h) + packed)
    expected["scans/letter.pbm"] = [Image.frombytes("1", (w, h), invert(packed))]

    os.makedirs(root / "png")
    logo = Image.frombytes("P", (40, 30), bytes((x // 10 + y // 10) % 3 for y in range(30) for x in range(40)))
    logo.putpalette([250, 20, 20, 20, 200, 20, 10, 10, 240])
    logo.save(root / "png" / "logo.png")
    expected["png/logo.png"] = [logo.convert("RGB")]

    shade = Image.merge("LA", [Image.linear_gradient("L").resize((48, 20)),
                               Image.frombytes("L", (48, 20), random_bytes(48 * 20, 4))])
    shade.save(root / "png" / "shade.png", dpi=(300, 300))  # grey and alpha, pHYs
    expected["png/shade.png"] = [shade]

    os.makedirs(root / "grey")
    grey = random_bytes(31 * 17, 3, top=15)
    write_pgm(root / "grey" / "photo.pgm", 31, 17, 15, grey)  # maxval 15: the values stay 0..15
    expected["grey/photo.pgm"] = [Image.frombytes("L", (31, 17), grey)]

    with open(root / "scans" / "2019" / "fax.tif", "rb") as f:
        good = f.read()
    with open(root / "scans" / "damaged.tif", "wb") as f:
        f.write(damage(good))
    with open(root / "notes.txt", "w") as f:
        f.write("not an image\n")
    return expected


def decoded_image(stream):
    mode, size, pixels = jbig.decode(stream)
    if mode == "P":
        im = Image.frombytes("P", size, pixels)
        im.putpalette(b"".join(bytes(c) for c in jbig.info(stream)["palette"]))
        return im.convert("RGB")
    return Image.frombytes(mode, size, pixels)


def output_pages(dst, entry):
    """The decoded images of a done entry's outputs, in page order."""
    images = []
    for out in entry["outputs"]:
        with open(dst / out["path"], "rb") as f:
            data = f.read()
        assert len(data) == out["bytes"]
        if out["path"].endswith(".tif"):
            for n, tags in enumerate(tiff_file.read_pages(data), 1):
                assert tiff_file.first(tags, tiff_file.TAG_COMPRESSION) == tiff_file.COMPRESSION_JBIG
                stream = tiff_file.strip_bytes(data, tags, n)
                images.append((decoded_image(stream), tags, jbig.info(stream).get("dpi")))
        else:
            images.append((decoded_image(data), None, jbig.info(data).get("dpi")))
    return images


def manifest_lines(dst):
    with open(dst / "manifest.jsonl") as f:
        return [json.loads(line) for line in f if line.strip()]


def check_converted(dst, expected, to):
    """Every source once in the manifest; the damaged one failed, the rest
    done with outputs that decode to the sources' pixels."""
    lines = manifest_lines(dst)
    paths = [e["path"] for e in lines]
    assert sorted(paths) == sorted(list(expected) + ["scans/damaged.tif"])
    by_path = {e["path"]: e for e in lines}
    failed = by_path["scans/damaged.tif"]
    assert failed["status"] == "failed" and "libtiff" in failed["error"] and "Fax4Decode" in failed["error"]
    for path, images in expected.items():
        entry = by_path[path]
        assert entry["status"] == "done", entry
        src = dst.parent / "src" / path
        assert entry["size"] == os.path.getsize(src) and entry["mtime_ns"] == os.stat(src).st_mtime_ns
        assert entry["pages"] == len(images) and len(entry["digests"]) == len(images)
        assert entry["options"] == {"to": to, "best": False, "layers": None}
        assert entry["bytes_in"] == entry["size"]
        assert entry["bytes_out"] == sum(o["bytes"] for o in entry["outputs"])
        assert entry["worker"] and entry["seconds"] > 0
        got = output_pages(dst, entry)
        assert len(got) == len(images)
        for (image, tags, dpi), want in zip(got, images):
            if want.mode == "LA" and to == "tiff":
                want = want.convert("RGBA")  # a JBIG TIFF page has no grey and alpha
            assert image.mode == want.mode and image.size == want.size and image.tobytes() == want.tobytes(), path
            # The resolution: in our comment of every stream, and as the
            # source's tags in a JBIG TIFF.
            want_dpi = {"scans/2019/fax.tif": FAX_DPI, "png/shade.png": (300, 300)}.get(path)
            if want_dpi is None:
                assert dpi is None, path
            else:
                assert dpi is not None and all(abs(a - b) < 0.01 for a, b in zip(dpi, want_dpi)), (path, dpi)
            if tags is not None and path.endswith(".tif"):
                res = tiff_file.resolution_of(tags)
                assert (res["x"][0] / res["x"][1], res["y"][0] / res["y"][1], res["unit"]) == (*FAX_DPI, 2)
    names = sorted(os.path.relpath(os.path.join(d, n), dst) for d, _, ns in os.walk(dst) for n in ns)
    outputs = sorted(o["path"] for e in lines if e["status"] == "done" for o in e["outputs"])
    assert names == sorted(outputs + ["manifest.jsonl", ".manifest.lock"])  # nothing else, no temporaries


@pytest.fixture()
def tree(tmp_path):
    return make_tree(tmp_path / "src"), tmp_path / "src", tmp_path / "dst"


def test_local_run_converts_records_and_resumes(tree, program):
    expected, src, dst = tree
    proc = run_archive("convert", "-j", 2, src, dst, check=1)
    assert "5 files converted, 7 pages, 1 failed" in proc.stdout
    assert "FAILED scans/damaged.tif" in proc.stderr
    check_converted(dst, expected, "jbg")
    assert sorted(os.listdir(dst / "scans" / "2019")) == ["fax-1.jbg", "fax-2.jbg", "fax-3.jbg"]
    # The program reads what the archive wrote: the PBM comes back byte for byte.
    program("decode", dst / "scans" / "letter-1.jbg", dst / "back.pbm")
    assert (dst / "back.pbm").read_bytes() == (src / "scans" / "letter.pbm").read_bytes()
    os.unlink(dst / "back.pbm")

    # Nothing to do: said, and nothing written (the failure stands: exit 1).
    before = (dst / "manifest.jsonl").read_bytes()
    again = run_archive("convert", src, dst, check=1)
    assert again.stdout.startswith("jbig-archive: nothing to do: 5 sources already done, 1 failed before")
    assert (dst / "manifest.jsonl").read_bytes() == before

    # A source changed (its mtime) is converted again, alone; --retry-failed
    # takes the damaged one again (still failed), and the manifest keeps one
    # entry per source.
    os.utime(src / "grey" / "photo.pgm", ns=(1, 1))
    redo = run_archive("convert", "--retry-failed", src, dst, check=1)
    assert "1 files converted, 1 pages, 1 failed" in redo.stdout
    assert "skipped 4 sources done before" in redo.stdout
    check_converted(dst, expected, "jbg")

    report = json.loads(run_archive("report", "--json", dst, check=0).stdout)
    assert report["done"] == 5 and report["failed"] == 1 and report["pages"] == 7
    assert report["failures"][0]["path"] == "scans/damaged.tif"
    assert 0 < report["ratio"] < 1
    assert "7 pages" in run_archive("verify", dst, check=0).stdout


def test_outputs_never_replace_sources(tree):
    expected, src, dst = tree
    for target in (src, src / ".." / "src", src.parent):
        proc = run_archive("convert", "--to", "tiff", src, target, check=2)
        assert "DST must not be SRC nor hold it" in proc.stderr
    # DST inside SRC: left out of the sources, so a second run finds nothing new.
    inside = src / "jbig"
    run_archive("convert", "-q", src, inside, check=1)
    assert run_archive("convert", src, inside, check=1).stdout.startswith("jbig-archive: nothing to do: 5 sources")


@pytest.mark.parametrize("change,message", [
    ("flip", "page 2 decodes to other pixels"),
    ("cut", "bytes, the manifest says"),
    ("remove", "No such file"),
])
def test_verify_catches_a_changed_output(tree, change, message):
    expected, src, dst = tree
    run_archive("convert", "-q", src, dst, check=1)
    target = dst / "scans" / "2019" / "fax-2.jbg"
    data = target.read_bytes()
    if change == "flip":
        # The same length, other pixels (a byte flipped in the coded data).
        target.write_bytes(data[:-20] + bytes([data[-20] ^ 0x10]) + data[-19:])
        damaged = True
        try:
            damaged = decoded_image(target.read_bytes()).tobytes() != expected["scans/2019/fax.tif"][1].tobytes()
        except jbig.JbigError:
            message = "does not decode"
        assert damaged
    elif change == "cut":
        target.write_bytes(data[:-5])
    else:
        target.unlink()
    proc = run_archive("verify", dst, check=1)
    assert "MISMATCH scans/2019/fax.tif" in proc.stderr and message in proc.stderr
    assert "1 of 5 converted sources do not match" in proc.stdout
    # convert notices an output missing or of another size and makes it
    # again; one of the same size is verify's to find.
    if change != "flip":
        run_archive("convert", "-q", src, dst, check=1)
        run_archive("verify", dst, check=0)


def start_cluster(workers=2):
    import distributed
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0")
    return cluster, distributed.Client(cluster)


@pytest.fixture(scope="module")
def cluster():
    cluster, client = start_cluster()
    yield cluster, client
    client.close()
    cluster.close()


def test_dask_run_writes_jbig_tiff(tree, cluster, program):
    expected, src, dst = tree
    proc = run_archive("convert", "--to", "tiff", "--engine", "dask", "--scheduler", cluster[0].scheduler_address,
                       src, dst, check=1)
    assert "5 files converted, 7 pages, 1 failed" in proc.stdout
    check_converted(dst, expected, "tiff")
    workers = {e["worker"] for e in manifest_lines(dst) if e["status"] == "done"}
    assert all("dask tcp://127.0.0.1:" in w for w in workers)
    # The program takes the stream of our JBIG TIFF out as it is.
    info = program("info", "--json", dst / "scans" / "2019" / "fax.tif").stdout
    assert json.loads(info)["width"] == 600
    assert run_archive("convert", "--to", "tiff", "--engine", "dask", "--scheduler", cluster[0].scheduler_address,
                       src, dst, check=1).stdout.startswith("jbig-archive: nothing to do")
    # Other options are other outputs: --to jbg converts everything again.
    proc = run_archive("convert", "-q", src, dst, check=1)
    assert "5 files converted" in proc.stdout
    assert not os.path.exists(dst / "scans" / "2019" / "fax.tif")
    check_converted(dst, expected, "jbg")


def make_bulk(root, files):
    """`files` two-page fax TIFFs: enough work that a run can be cut short."""
    os.makedirs(root)
    page = fax_image()
    buf = io.BytesIO()
    page.save(buf, "TIFF", compression="group4", save_all=True, append_images=[page.crop((0, 0, 1728, 1800))])
    for i in range(files):
        with open(root / ("doc%03d.tif" % i), "wb") as f:
            f.write(buf.getvalue())


def wait_for_lines(dst, count, proc, limit=120):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            with open(dst / "manifest.jsonl", "rb") as f:
                if f.read().count(b"\n") >= count:
                    return
        except FileNotFoundError:
            pass
        assert proc.poll() is None, "the run ended before it could be cut short"
        time.sleep(0.01)
    raise AssertionError("no progress")


def check_all_done_once(dst, files):
    lines = manifest_lines(dst)
    assert sorted(e["path"] for e in lines) == ["doc%03d.tif" % i for i in range(files)]
    assert all(e["status"] == "done" and e["pages"] == 2 for e in lines)
    leftovers = [n for n in os.listdir(dst) if task.is_part_name(n)]
    assert leftovers == []
    assert run_archive("verify", dst, check=0).stdout.count("%d pages" % (2 * files)) == 1


def archive_command(*args):
    return [sys.executable, "-m", "jbig.archive", "convert", "-q", *map(str, args)]


def pool_workers(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(w) for w in f.read().split()]


def alive(pid):
    """Running, not a zombie waiting to be reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_killed_client_resumes(tmp_path):
    files = 40
    src, dst = tmp_path / "src", tmp_path / "dst"
    make_bulk(src, files)
    proc = subprocess.Popen(archive_command("--best", "-j", 2, src, dst), start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_lines(dst, 4, proc)
        workers = pool_workers(proc.pid)
        os.kill(proc.pid, signal.SIGKILL)  # the client alone: its pool must end with it
        proc.wait()
        deadline = time.time() + 10
        while any(alive(w) for w in workers) and time.time() < deadline:
            time.sleep(0.05)
        assert not any(alive(w) for w in workers), "pool workers outlived the client"
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    # What has a final name is whole; the manifest reads.
    for name in os.listdir(dst):
        if name.endswith(".jbg"):
            jbig.decode((dst / name).read_bytes())
    entries, bad = manifest.load(dst)
    assert bad == 0 and 4 <= len(entries) < files
    # A line cut short by the kill, as if it came in the middle of a write.
    with open(dst / "manifest.jsonl", "ab") as f:
        f.write(b'{"path": "doc039.tif", "status": "do')
    proc = run_archive("convert", "--best", "-j", 2, src, dst, check=0)
    assert "1 manifest lines could not be read" in proc.stderr
    assert "%d files converted" % (files - len(entries)) in proc.stdout
    check_all_done_once(dst, files)


def test_killed_local_worker_is_replaced(tmp_path):
    files = 16
    src, dst = tmp_path / "src", tmp_path / "dst"
    make_bulk(src, files)
    proc = subprocess.Popen(archive_command("--best", "-j", 2, src, dst), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    wait_for_lines(dst, 2, proc)
    workers = pool_workers(proc.pid)
    assert workers
    os.kill(workers[0], signal.SIGKILL)
    out, err = proc.communicate(timeout=180)
    assert proc.returncode == 0, out + err
    assert "%d files converted, %d pages, 0 failed" % (files, 2 * files) in out
    check_all_done_once(dst, files)


def test_killed_dask_worker_is_retried(tmp_path):
    files = 24
    src, dst = tmp_path / "src", tmp_path / "dst"
    make_bulk(src, files)
    cluster, client = start_cluster()
    try:
        pids = client.run(os.getpid)
        proc = subprocess.Popen(archive_command("--best", "--engine", "dask", "--scheduler", cluster.scheduler_address,
                                                src, dst), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_for_lines(dst, 3, proc)
        victim = sorted(pids)[0]
        held = client.processing(workers=[victim])[victim]
        os.kill(pids[victim], signal.SIGKILL)  # with the tasks it holds, one of them under way
        assert held, "the worker held no task when it was killed"
        out, err = proc.communicate(timeout=180)
        assert proc.returncode == 0, out + err
        assert "%d files converted, %d pages, 0 failed" % (files, 2 * files) in out
    finally:
        client.close()
        cluster.close()
    check_all_done_once(dst, files)


# --- sources ------------------------------------------------------------------

def test_sources_keep_their_samples(tmp_path):
    """PGM values above 8 bits and below 255 stay as they are (no scaling);
    a PNM file of several images is several pages; plain PBM reads."""
    deep = [(i * 37) % 1001 for i in range(9 * 4)]
    write_pgm(tmp_path / "deep.pgm", 9, 4, 1000, deep)
    page, = pages.read_pages((tmp_path / "deep.pgm").read_bytes())
    assert page.mode == "I;16" and page.planes == 10
    mode, size, pixels = jbig.decode(task._encode(page, {}))
    assert mode == "I;16" and [int.from_bytes(pixels[i:i + 2], "little") for i in range(0, len(pixels), 2)] == deep

    two = b"P5 3 1 7\n\x00\x03\x07" + b"P1\n2 2\n1 0\n01\n"
    a, b = pages.read_pages(two)
    assert (a.mode, a.planes, a.pixels) == ("L", 3, b"\x00\x03\x07")
    assert b.mode == "1" and b.digest() == pages.pixel_digest("1", (2, 2), bytes([0x40, 0x80]))


@pytest.mark.parametrize("compression", ["group4", "group3", "tiff_lzw", "tiff_adobe_deflate", "packbits", "raw"])
def test_tiff_compressions_read_as_their_pixels(compression):
    page = fax_image().crop((100, 200, 901, 613))
    grey = Image.frombytes("L", (37, 21), random_bytes(37 * 21, 6))
    buf = io.BytesIO()
    page.save(buf, "TIFF", compression=compression, save_all=True,
              append_images=[] if compression.startswith("group") else [grey])
    got = pages.read_pages(buf.getvalue())
    assert got[0].mode == "1" and got[0].digest() == pages.pixel_digest("1", page.size, page.tobytes())
    if len(got) > 1:
        assert got[1].mode == "L" and got[1].pixels == grey.tobytes()


@pytest.mark.parametrize("data,message", [
    (b"P5\n3 1\n7\n\x00\x09\x01", "above maxval"),
    (b"P4\n16 16\n\x00", "cut off"),
    (b"II*\0\x08\0\0\0\x01\0\x00\x01\x04\0\x01\0\0\0\x10\0\0\0\x08\0\0\0", "loops back"),
    (b"II*\0\xff\xff\0\0", "past the end"),
    (b"GIF89a", "not a TIFF, PNG"),
])
def test_bad_sources_fail_with_the_reason(data, message):
    with pytest.raises(pages.SourceError, match=message):
        pages.read_pages(data)


def test_a_jbig_tiff_source_never_reaches_pillow(tmp_path, monkeypatch):
    """A page that holds a JBIG stream is decoded by our codec: libtiff's JBIG
    code must never run here, so Pillow is never opened on such a file."""
    width, height, packed = 97, 61, random_bits(97, 61, 5)
    stream = jbig.encode("1", (width, height), invert(packed))
    res = {"x": (300, 1), "y": (300, 1), "unit": 2}
    data = tiff_file.write_jbig_tiff([tiff_file.JbigPage(stream, width, height, "1", 1, resolution=res)] * 2)

    def refuse(*args, **kwargs):
        raise AssertionError("Pillow opened a JBIG TIFF")
    monkeypatch.setattr(Image, "open", refuse)
    got = pages.read_pages(data)
    assert len(got) == 2 and got[1].resolution == res
    assert got[0].digest() == pages.pixel_digest("1", (width, height), invert(packed))


def test_pool_broken_between_wait_and_submit_is_replaced(monkeypatch):
    """A worker may die after the pool's last wait returned: the next submit then
    raises at once. The job that was never started goes to the new pool, and
    every job still ends exactly once."""
    import concurrent.futures
    from jbig.archive import engines

    made = []

    class PoolThatBreaksOnItsThirdSubmit:
        def __init__(self, **_):
            made.append(self)
            self.submits = 0

        def submit(self, fn, job):
            self.submits += 1
            if len(made) == 1 and self.submits == 3:
                raise concurrent.futures.process.BrokenProcessPool("a worker died")
            fut = concurrent.futures.Future()
            fut.set_result(fn(job))
            return fut

        def shutdown(self, wait=True, cancel_futures=False):
            pass

    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", PoolThatBreaksOnItsThirdSubmit)
    results = []
    engines.run_local(list(range(10)), lambda job: job * 2, lambda job, entry: results.append((job, entry)),
                      lambda job, why: (job, why), 2, window=4)
    assert sorted(results) == [(job, job * 2) for job in range(10)]
    assert len(made) == 2

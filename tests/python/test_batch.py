"""python3 -m tyx.batch on a local cluster of two workers: the tool's files under the same
relative names, failures named and nothing written for them, a second run that skips
everything, a cluster that listens on the loopback alone, and stops that leave no partial
file."""

import io
import os
import shutil
import signal
import subprocess
import sys
import time

import numpy
import pytest
from PIL import Image

import tyx.batch
from conftest import data_file, run_tool, synthetic, without_time


def batch(*arguments):
    return subprocess.run([sys.executable, "-m", "tyx.batch"] + [str(a) for a in arguments],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


@pytest.fixture
def pictures(tmp_path):
    source = tmp_path / "src"
    (source / "a" / "b").mkdir(parents=True)
    shutil.copy(data_file("camera128.bmp"), source / "camera.bmp")
    shutil.copy(data_file("camera131x97.tif"), source / "a" / "odd.tif")
    shutil.copy(data_file("import/bmp-rgb24.bmp"), source / "a" / "b" / "colour.bmp")
    (source / "a" / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n but no more")
    (source / "notes.txt").write_text("not a picture")
    return source


@pytest.mark.parametrize("options, tool_options", [
    ([], ["--format", "adaptive"]),
    (["--quality", 40], ["--format", "adaptive", "--quality", 40]),
    (["--method", "fast"], ["--format", "fixed", "--method", "fast"]),
    (["--tune", "psnr"], ["--format", "adaptive", "--tune", "psnr"]),
    (["--format", "fixed"], ["--format", "fixed"]),
    (["--lossless", "--strip"], ["--lossless", "--strip"]),
], ids=["default-adaptive", "quality-selects-adaptive", "method-selects-fixed", "tune-psnr",
      "fixed", "lossless-strip"])
def test_batch_writes_the_tools_files_and_goes_on_where_it_stopped(tool, tmp_path, pictures,
                                                                   options, tool_options):
    target = tmp_path / "dst"
    first = batch(pictures, target, "--workers", 2, *options)
    assert first.returncode == 1, first.stdout + first.stderr  # the broken picture
    assert "encoded 3, skipped 0 (done before), failed 1" in first.stdout
    assert "failed: a/broken.png: " in first.stdout
    written = sorted(os.path.relpath(os.path.join(d, f), target)
                     for d, _, files in os.walk(target) for f in files)
    assert written == ["a/b/colour.tyx", "a/odd.tyx", "camera.tyx"]
    for name in written:
        own = tmp_path / "own.tyx"
        source = next(pictures.glob(os.path.splitext(name)[0] + ".*"))
        run_tool(tool, "encode", source, own, *tool_options)
        assert without_time((target / name).read_bytes()) == without_time(own.read_bytes()), name
        # the mode any new file gets, as the tool's own output has it
        assert os.stat(target / name).st_mode == os.stat(own).st_mode, name

    times = {name: os.stat(target / name).st_mtime_ns for name in written}
    second = batch(pictures, target, "--workers", 2, *options)
    assert "encoded 0, skipped 3 (done before), failed 1" in second.stdout, second.stdout
    assert times == {name: os.stat(target / name).st_mtime_ns for name in written}


def test_incomplete_or_older_outputs_are_made_again(tmp_path, pictures):
    target = tmp_path / "dst"
    batch(pictures, target, "--workers", 2)
    (target / "camera.tyx").write_bytes((target / "camera.tyx").read_bytes()[:100])
    os.utime(pictures / "a" / "odd.tif")  # the picture changed after its file was made
    os.utime(target / "a" / "odd.tyx", (1, 1))
    again = batch(pictures, target, "--workers", 2)
    assert "encoded 2, skipped 1 (done before), failed 1" in again.stdout, again.stdout


def test_every_option_has_its_help():
    parser = tyx.batch.make_parser()
    assert [a.dest for a in parser._actions if not a.help] == []
    text = parser.format_help()
    for words in ["loopback", "--threads N", "--format {fixed,adaptive}", "(default 75)"]:
        assert words in text


@pytest.mark.parametrize("options, tool_options", [
    (["--lossless"], ["--format", "adaptive", "--lossless"]),
    (["--depth", 10, "--alpha-quality", 60, "--strip"],
     ["--format", "adaptive", "--depth", "10", "--alpha-quality", "60", "--strip"]),
    (["--grey", "--quality", 30], ["--format", "adaptive", "--quality", "30.0", "--grey"]),
], ids=["lossless", "depth-alpha-strip", "grey"])
def test_whole_picture_options_go_to_the_tool(options, tool_options):
    _, arguments, _ = tyx.batch.parse_arguments(["src", "dst"] + [str(o) for o in options])
    assert arguments == tool_options


@pytest.mark.parametrize("options", [["--format", "fixed", "--quality", 50],
                                     ["--lossless", "--method", "fast"],
                                     ["--format", "fixed", "--lossless"], ["--depth", 9],
                                     ["--alpha-quality", 101],
                                     ["--format", "adaptive", "--seed", 3],
                                     ["--method", "fast", "--effort", 3],
                                     ["--quality", 50, "--bpp", 1], ["--workers", 0],
                                     ["--threads", -1]])
def test_usage_errors_write_nothing(tmp_path, pictures, options):
    result = batch(pictures, tmp_path / "dst", *options)
    assert result.returncode == 2
    assert not (tmp_path / "dst").exists()


# Debian's distributed starts its loop the way its tornado calls deprecated.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_running_scheduler_does_the_work(tool, tmp_path, pictures):
    from distributed import LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp://",
                      host="127.0.0.1",
                      scheduler_port=0, dashboard_address=None) as cluster:
        # 1 bit a pixel: the tiny colour picture's heads alone take 0.41 of it.
        result = batch(pictures, tmp_path / "dst", "--scheduler", cluster.scheduler_address,
                       "--format", "adaptive", "--bpp", 1)
    assert "encoded 3, skipped 0 (done before), failed 1" in result.stdout, result.stdout
    own = tmp_path / "own.tyx"
    run_tool(tool, "encode", pictures / "a" / "odd.tif", own, "--format", "adaptive", "--bpp", 1)
    assert without_time((tmp_path / "dst" / "a" / "odd.tyx").read_bytes()) == \
        without_time(own.read_bytes())


def test_a_rerun_removes_the_partial_files_of_a_killed_worker_and_nothing_else(tmp_path,
                                                                                pictures):
    target = tmp_path / "dst"
    batch(pictures, target, "--workers", 2)
    token = "0123456789abcdef" * 2
    left = [".camera.tyx.%s.tyx-part" % token,           # ours, complete or not
            "..camera.tyx.%s.tyx-part.Ab3xYz" % token,    # the tool's, for ours
            "a/.odd.tyx.%s.tyx-part" % token,
            "..hidden.tyx.%s.tyx-part" % token,           # ours, of a hidden picture
            "...hidden.tyx.%s.tyx-part.Ab3xYz" % token]
    kept = [".camera.tyx.backup", ".camera.tyx.%s.tyx-part.old" % token,
            "camera.tyx.%s.tyx-part" % token, ".camera.tyx.%s.tyx-part" % token[:-1],
            ".camera.tyx.%s.tyx-part.Ab3xY" % token,
            ".other.tyx.%s.tyx-part" % token]             # no picture of that name
    for name in left + kept:
        (target / name).write_bytes(b"x")
    (target / ("a/.colour.tyx.%s.tyx-part" % token)).mkdir()  # not a file: kept
    shutil.copy(pictures / "camera.bmp", pictures / ".hidden.bmp")
    (target / ".hidden.tyx").write_bytes((target / "camera.tyx").read_bytes())
    again = batch(pictures, target, "--workers", 2)
    assert "encoded 0, skipped 4 (done before), failed 1" in again.stdout, again.stdout
    assert [name for name in left if (target / name).exists()] == []
    assert [name for name in kept if not (target / name).exists()] == []
    assert (target / ("a/.colour.tyx.%s.tyx-part" % token)).is_dir()


def _listening_sockets():
    """The local addresses (hex, as /proc shows them) of this process's listening TCP
    sockets."""
    inodes = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            link = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    found = []
    for table in ("tcp", "tcp6"):
        with open("/proc/self/net/" + table) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    found.append(fields[1].split(":")[0])
    return found


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_the_local_cluster_listens_on_the_loopback_alone():
    from distributed import Client
    before = set(_listening_sockets())
    with tyx.batch.local_cluster(2) as cluster, Client(cluster) as client:
        assert client.submit(sum, [1, 2]).result() == 3
        addresses = [cluster.scheduler_address] + list(client.scheduler_info()["workers"])
        listening = set(_listening_sockets()) - before
    assert all(a.startswith("inproc://") for a in addresses), addresses
    # 127.0.0.1 and ::1 (or ::ffff:127.0.0.1) as /proc writes them
    loopback = {"0100007F", "00000000000000000000000001000000",
                "0000000000000000FFFF00000100007F"}
    assert listening and listening <= loopback, listening


@pytest.mark.parametrize("workers, threads, expected", [
    (None, None, (2, 1)), ("1", None, (1, 2)), ("4", None, (4, 1)), ("1", "3", (1, 3))])
def test_workers_and_threads_follow_the_processors_this_process_may_use(tmp_path, workers,
                                                                        threads, expected):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs two processors")
    options = (["--workers", workers] if workers else []) + \
        (["--threads", threads] if threads else [])
    code = ("import os, tyx.batch; os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2]);"
            "args, _, threads = tyx.batch.parse_arguments(%r); print(args.workers, threads)"
            % (["src", "dst"] + options))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout.split()
    assert tuple(map(int, out)) == expected


def test_the_bar_names_files_bytes_and_time_left():
    now = [100.0]
    out = io.StringIO()
    bar = tyx.batch.Progress(4, 4000, out, clock=lambda: now[0])
    now[0] += 10
    bar.step("a/one.png", 1000)
    now[0] += 30
    bar.step("two.jpg", 3000)
    lines = out.getvalue().splitlines()
    assert "1/4 files, 1.0 kB of 4.0 kB, about 0:30 left: a/one.png" in lines[0], lines
    assert "2/4 files, 4.0 kB of 4.0 kB" in lines[1], lines


def _encoders_of(path):
    """The command lines of the tyx encode processes writing under path."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if b"encode" in words and any(w.startswith(os.fsencode(path)) for w in words):
            found.append([w.decode() for w in words])
    return found


@pytest.mark.parametrize("to_group, number, status", [
    (True, signal.SIGINT, 130),     # Ctrl+C on a terminal: the batch and its encoders
    (False, signal.SIGTERM, 143),   # the batch alone
    (False, signal.SIGINT, 130),
], ids=["ctrl-c", "sigterm", "sigint-batch-alone"])
def test_a_stop_ends_the_encoders_removes_partial_files_and_prints_the_summary(
        tmp_path, to_group, number, status):
    source = tmp_path / "src"
    source.mkdir()
    for n in range(3):  # each some seconds of the plain full search on one thread
        Image.fromarray(synthetic(256, 256, seed=n)).save(source / ("p%d.png" % n))
    target = tmp_path / "dst"
    started = time.monotonic()
    process = subprocess.Popen(
        [sys.executable, "-m", "tyx.batch", source, target, "--workers", "2", "--threads",
         "1", "--format", "fixed", "--reference"], stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        while len(_encoders_of(str(target))) < 2:
            assert process.poll() is None and time.monotonic() < started + 60, \
                process.communicate()
            time.sleep(0.05)
        assert all(words[-3:-1] == ["--threads", "1"] for words in _encoders_of(str(target)))
        (os.killpg if to_group else os.kill)(process.pid, number)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
    assert process.returncode == status, out + err
    assert "Traceback" not in err, err
    assert "pictures: 3; encoded 0, skipped 0 (done before), failed 0" in out, out
    assert "stopped by %s: 3 pictures not encoded" % number.name in out, out
    assert [f for _, _, files in os.walk(target) for f in files] == []
    assert _encoders_of(str(target)) == []

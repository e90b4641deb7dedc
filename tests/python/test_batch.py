"""python3 -m tyx.batch on a local cluster of two workers: the tool's files under the same
relative names, failures named and nothing written for them, and a second run that skips
everything."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import data_file, run_tool, without_time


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


@pytest.mark.parametrize("options", [["--format", "fixed"], ["--format", "adaptive", "--quality", 40]],
                         ids=["fixed", "adaptive"])
def test_batch_writes_the_tools_files_and_goes_on_where_it_stopped(tool, tmp_path, pictures,
                                                                   options):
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
        run_tool(tool, "encode", source, own, *options)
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


@pytest.mark.parametrize("options", [["--quality", 50], ["--format", "adaptive", "--seed", 3],
                                     ["--quality", 50, "--bpp", 1], ["--workers", 0]])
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

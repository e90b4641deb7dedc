"""The tyx module against the tool and against itself: round trips, the same files and
pictures as `tyx encode` and `tyx decode`, arrays of any layout, errors, progress, the
pass-by-pass decoder, blocks and info."""

import io
import os
import pathlib
import re
import subprocess
import sys
import threading

import numpy
import pytest
from PIL import Image

import tyx
import tyx.pillow
from conftest import data_file, run_tool, synthetic, without_time


@pytest.mark.parametrize("format", ["fixed", "adaptive"])
@pytest.mark.parametrize("channels", [1, 3])
def test_round_trip(format, channels):
    picture = synthetic(37, 53, channels)
    data = tyx.encode(picture, format=format, threads=2)
    info = tyx.info(data)
    coded = channels if format == "adaptive" else 1  # the fixed grid codes the luma
    assert (info.width, info.height, info.channels, info.format) == (53, 37, coded, format)
    decoded = tyx.decode(data)
    assert decoded.dtype == numpy.uint8
    assert decoded.shape == ((37, 53) if coded == 1 else (37, 53, 3))
    if coded == channels:
        error = numpy.mean((decoded.astype(float) - picture) ** 2)
        assert 10 * numpy.log10(255 ** 2 / error) > 20


@pytest.mark.parametrize("options, tool_options", [
    ({"format": "fixed"}, ["--format", "fixed"]),
    ({"format": "fixed", "method": "mc", "mc_percent": 30, "seed": 7, "contrast_bits": 6,
      "brightness_bits": 8},
     ["--method", "mc", "--mc-percent", 30, "--seed", 7, "--contrast-bits", 6,
      "--brightness-bits", 8]),
    ({"format": "adaptive", "quality": 60}, ["--format", "adaptive", "--quality", 60]),
    ({"format": "adaptive", "bpp": 0.5}, ["--format", "adaptive", "--bpp", 0.5]),
    ({"format": "adaptive", "psnr": 30}, ["--format", "adaptive", "--psnr", 30]),
    ({"quality": 60, "tune": "psnr"}, ["--quality", 60, "--tune", "psnr"]),
], ids=["fixed", "fixed-mc", "adaptive-quality", "adaptive-bpp", "adaptive-psnr", "tune-psnr"])
def test_encode_equals_the_tool(tool, tmp_path, options, tool_options):
    # The pixels the tool encodes, as it converts them.
    grey = tmp_path / "grey.png"
    run_tool(tool, "convert", data_file("camera131x97.tif"), grey)
    picture = numpy.asarray(Image.open(grey))
    made = tmp_path / "tool.tyx"
    run_tool(tool, "encode", grey, made, *tool_options)
    assert without_time(tyx.encode(picture, **options)) == without_time(made.read_bytes())


@pytest.mark.parametrize("name", ["conformance/a-camera131x97-q30.tyx",
                                  "conformance/f-crop37x29-fast-6-8.tyx",
                                  "conformance-v3/c-blobs150x100-420-q30.tyx"])
@pytest.mark.parametrize("scale, size", [(0.5, "half"), (1, "original"), (2, "double"),
                                         (4, "quadruple")])
@pytest.mark.parametrize("passes", [None, 3])
def test_decode_equals_the_tool(tool, tmp_path, name, scale, size, passes):
    path = data_file(name)
    out = tmp_path / "tool.png"
    run_tool(tool, "decode", path, out, "--size", size,
             *([] if passes is None else ["--iterations", passes]))
    with open(path, "rb") as f:
        decoded = tyx.decode(f.read(), passes=passes, scale=scale)
    assert numpy.array_equal(decoded, numpy.asarray(Image.open(out)))


def test_any_array_layout_encodes_as_its_copy():
    big = synthetic(80, 90, 3)
    grey = big[:, :, 1]
    for view in [grey[5:45, 7:61],     # rows apart
                 grey[::2, ::3],       # pixels apart
                 grey.T,               # columns as rows
                 grey[::-1, :],        # rows upwards
                 big[10:50, 20:70],    # colour, rows apart
                 big[:, ::2, :],       # colour, pixels apart
                 big[..., 1:2],        # one channel
                 numpy.broadcast_to(grey[0], (40, 90))]:  # one row for every row
        copy = numpy.array(view, order="C")
        assert tyx.encode(view, format="fixed", threads=1) == \
            tyx.encode(copy, format="fixed", threads=1), view.strides


def test_buffers_other_than_bytes_decode():
    data = tyx.encode(synthetic(16, 16), quality=50)
    expected = tyx.decode(data)
    for form in [bytearray(data), memoryview(data), numpy.frombuffer(data, numpy.uint8)]:
        assert numpy.array_equal(tyx.decode(form), expected)


def _damaged(data):
    body = bytearray(data)
    body[len(body) // 2] ^= 0x5A
    return bytes(body)


GOOD = tyx.encode(synthetic(24, 24), quality=50)


@pytest.mark.parametrize("call, status", [
    (lambda: tyx.decode(b"not a TYX file at all"), tyx.Error.UNSUPPORTED_FILE),
    (lambda: tyx.decode(b"TYX\x09" + bytes(20)), tyx.Error.UNSUPPORTED_VERSION),
    (lambda: tyx.decode(GOOD[:20]), tyx.Error.TRUNCATED_FILE),
    (lambda: tyx.decode(_damaged(GOOD)), tyx.Error.DAMAGED_FILE),
    (lambda: tyx.decode(GOOD, scale=3), tyx.Error.UNSUPPORTED_SCALE),
    (lambda: tyx.info(b""), tyx.Error.UNSUPPORTED_FILE),
    (lambda: tyx.blocks(GOOD[:20]), tyx.Error.TRUNCATED_FILE),
    (lambda: tyx.Decoder(GOOD, scale=8), tyx.Error.UNSUPPORTED_SCALE),
    (lambda: tyx.encode(synthetic(32, 32), bpp=0.01), tyx.Error.TARGET_UNREACHED),
], ids=["not-tyx", "newer-version", "truncated", "damaged", "scale", "info-empty",
        "blocks-truncated", "decoder-scale", "unreachable"])
def test_refusals_are_errors_with_status_and_text(call, status):
    with pytest.raises(tyx.Error) as raised:
        call()
    assert raised.value.status == status
    assert str(raised.value) == raised.value.text and raised.value.text
    assert type(raised.value) is tyx.Error  # an ArgumentError is a refusal of an argument


def test_the_librarys_reason_comes_through():
    with pytest.raises(tyx.Error, match=r"^no file of at most .* the smallest is \d+ bytes"):
        tyx.encode(synthetic(32, 32), bpp=0.01)
    with pytest.raises(tyx.Error, match="more than the 10 bytes allowed"):
        tyx.encode(synthetic(32, 32), max_memory=10)
    with pytest.raises(tyx.ArgumentError, match=r"^height must be a whole number between 1 "
                                                r"and 65535 \(got 70000\)$"):
        tyx.encode(numpy.zeros((70000, 1), numpy.uint8))


PICTURE = synthetic(8, 8)


@pytest.mark.parametrize("options, text", [
    ({"quality": 120}, "quality must lie between 0 and 100 (got 120)"),
    ({"quality": -1}, "quality must lie between 0 and 100 (got -1)"),
    ({"quality": float("nan")}, "quality must lie between 0 and 100 (got nan)"),
    ({"bpp": 0}, "bpp must lie between 0.01 and 8 (got 0)"),
    ({"psnr": -5.5}, "psnr must lie between 10 and 99 (got -5.5)"),
    ({"effort": 0}, "effort must be a whole number between 1 and 9 (got 0)"),
    ({"effort": 2.5}, "effort must be a whole number between 1 and 9 (got 2.5)"),
    ({"threads": -1}, "threads must be a whole number between 0 and 1024 (got -1)"),
    ({"max_memory": -1}, "max_memory must be a whole number between 0 and "
                       "18446744073709551615 (got -1)"),
    ({"chroma": 422}, "chroma must be 420 or 444 (got 422)"),
    ({"tune": "ssim"}, "tune must be 'perceptual' or 'psnr' (got 'ssim')"),
    ({"format": "fixed", "tune": "psnr"},
     "tune is an option of the adaptive code, not of the fixed grid (format fixed)"),
    ({"format": "fixed", "contrast_bits": 7}, "contrast_bits must be 5 or 6 (got 7)"),
    ({"format": "fixed", "mc_percent": 5},
     "mc_percent must be a whole number between 10 and 100 (got 5)"),
    ({"format": "fixed", "seed": -1},
     "seed must be a whole number between 0 and 4294967295 (got -1)"),
    ({"format": "fixed", "method": "slow"},
     "method must be 'full', 'fast' or 'mc' (got 'slow')"),
    ({"format": "jpeg"}, "format must be 'fixed' or 'adaptive' (got 'jpeg')"),
    # the library's own words, with the keywords' names
    ({"quality": 50, "bpp": 1}, "quality and bpp exclude each other: give at most one of "
                                "quality, bpp, psnr"),
    ({"format": "fixed", "chroma": 420},
     "chroma is an option of the adaptive code, not of the fixed grid (format fixed)"),
    ({"method": "fast"},
     "method is an option of the fixed grid, not of the adaptive code (format adaptive)"),
])
def test_arguments_out_of_range_are_refused_by_name_and_range(options, text):
    with pytest.raises(tyx.ArgumentError) as raised:
        tyx.encode(PICTURE, **options)
    assert str(raised.value) == text
    assert raised.value.status == tyx.Error.INVALID_ARGUMENT
    assert isinstance(raised.value, tyx.Error) and isinstance(raised.value, ValueError)


@pytest.mark.parametrize("options, text", [
    ({"passes": -1}, "passes must be a whole number between 0 and 100000 (got -1)"),
    ({"threads": 2000}, "threads must be a whole number between 0 and 1024 (got 2000)"),
    ({"max_pixels": 1.5}, "max_pixels must be a whole number between 0 and "
                          "18446744073709551615 (got 1.5)"),
])
def test_decode_arguments_out_of_range_are_refused_by_name_and_range(options, text):
    with pytest.raises(tyx.ArgumentError) as raised:
        tyx.decode(GOOD, **options)
    assert str(raised.value) == text


def test_the_pixel_limit_refuses_small_files_of_huge_pictures_without_their_memory():
    # Each in its own process, whose peak memory tells what the refusals took.
    code = """if True:
        import resource, sys
        import tyx, tyx.pillow
        from PIL import Image
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for path in sys.argv[1:]:
            data = open(path, "rb").read()
            for call, kind in [(lambda: tyx.decode(data), tyx.Error),
                               (lambda: tyx.Decoder(data), tyx.Error),
                               (lambda: Image.open(path).load(), Image.DecompressionBombError)]:
                try:
                    call()
                    sys.exit(path + " decoded")
                except kind as error:
                    assert getattr(error, "status", tyx.Error.TOO_LARGE) == tyx.Error.TOO_LARGE
                    assert "pixels, more than" in str(error) and "lifts the limit" in str(error)
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
    """
    files = [data_file("flat9000.tyx")] + [data_file(os.path.join("huge", name)) for name in
                                           ("c16384-444.tyx", "g65535x4096.tyx")]
    run = subprocess.run([sys.executable, "-c", code] + files, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert int(run.stdout) < 50 * 1024, "%s kB more at the peak" % run.stdout


def test_the_pixel_limit_is_the_callers_to_set_or_lift(monkeypatch):
    with open(data_file(os.path.join("conformance", "a-camera131x97-q30.tyx")), "rb") as f:
        data = f.read()
    assert tyx.DEFAULT_MAX_PIXELS == 64 * 2 ** 20
    whole = tyx.decode(data)
    for limit in (0, 131 * 97):
        assert numpy.array_equal(tyx.decode(data, max_pixels=limit), whole)
    with pytest.raises(tyx.Error, match=r"131 x 97 pixels, more than max_pixels allows \(12706"):
        tyx.decode(data, max_pixels=131 * 97 - 1)
    assert tyx.decode(data, scale=0.5, max_pixels=65 * 48).shape == (48, 65)  # at that scale

    monkeypatch.setattr(tyx.pillow, "MAX_PIXELS", 1000)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(data))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)  # Pillow's own way to lift limits
    assert numpy.array_equal(numpy.asarray(Image.open(io.BytesIO(data))), whole)


@pytest.mark.parametrize("call, expected", [
    (lambda: tyx.encode("photo.png"), "tyx.encode takes a picture: a NumPy uint8 or uint16 array"),
    (lambda: tyx.encode(None), "not NoneType"),
    (lambda: tyx.encode(numpy.zeros((8, 8), numpy.float32)), "not an array of float32"),
    (lambda: tyx.encode(PICTURE, quality="high"), "quality must be a number, not str"),
    (lambda: tyx.encode(PICTURE, effort=True), "effort must be a whole number, not bool"),
    (lambda: tyx.decode("photo.tyx"), "tyx.decode takes the bytes of a TYX file"),
    (lambda: tyx.info(pathlib.Path("photo.tyx")), "not a path"),
    (lambda: tyx.blocks(12), "tyx.blocks takes the bytes of a TYX file (bytes, bytearray, "
                             "memoryview or a uint8 array), not int"),
    (lambda: tyx.Decoder("photo.tyx"), "tyx.Decoder takes the bytes of a TYX file"),
    (lambda: tyx.decode(GOOD, scale="2"), "scale must be a number, not str"),
    (lambda: tyx.encode(PICTURE, progress=3), "progress must be callable, not int"),
], ids=["encode-path", "encode-none", "encode-float", "quality-text", "effort-bool",
        "decode-path", "info-pathlib", "blocks-int", "decoder-path", "scale-text",
        "progress"])
def test_arguments_of_the_wrong_kind_say_what_is_expected(call, expected):
    with pytest.raises(TypeError) as raised:
        call()
    assert expected in str(raised.value)
    assert "incompatible function arguments" not in str(raised.value)


@pytest.mark.parametrize("picture, text", [
    (numpy.zeros((8, 8, 5), numpy.uint8), "shape (H, W), (H, W, 2), (H, W, 3) or (H, W, 4)"),
    (numpy.zeros(8, numpy.uint8), "shape (H, W), (H, W, 2), (H, W, 3) or (H, W, 4)"),
    (numpy.zeros((0, 0), numpy.uint8), "the picture is empty: 0 x 0 pixels"),
    (numpy.zeros((0, 5, 3), numpy.uint8), "the picture is empty: 5 x 0 pixels"),
    (numpy.zeros((7, 0), numpy.uint8), "the picture is empty: 0 x 7 pixels"),
])
def test_pictures_of_another_shape_are_refused(picture, text):
    with pytest.raises(ValueError) as raised:
        tyx.encode(picture)
    assert text in str(raised.value)


def test_progress_rises_to_100_and_can_stop_the_run():
    seen = []
    tyx.encode(synthetic(64, 64), quality=50, progress=seen.append)
    assert seen[0] == 0 and seen[-1] == 100 and seen == sorted(seen)

    with pytest.raises(tyx.Error) as raised:
        tyx.encode(synthetic(64, 64), progress=lambda percent: False)
    assert raised.value.status == tyx.Error.STOPPED

    def fails(percent):
        raise KeyError("from the callback")
    with pytest.raises(KeyError, match="from the callback"):
        tyx.encode(synthetic(64, 64), progress=fails)


def test_encodes_on_several_threads_at_once_agree():
    # The GIL is released while encoding: the three runs overlap.
    results = {}

    def work(name):
        results[name] = tyx.encode(synthetic(96, 96, seed=3), format="fixed", threads=1)
    threads = [threading.Thread(target=work, args=(n,)) for n in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0] == results[1] == results[2]


@pytest.mark.parametrize("name", ["a-crop45x33-q60.tyx", "f-crop37x29-fast-6-8.tyx"])
def test_decoder_steps_give_the_pictures_of_decode(name):
    with open(data_file(os.path.join("conformance", name)), "rb") as f:
        data = f.read()
    decoder = tyx.Decoder(data, scale=2)
    assert decoder.passes == 0
    start = decoder.picture
    assert start.shape == ((66, 90) if name.startswith("a-") else (58, 74))
    assert len(numpy.unique(start)) == 1  # the grey start
    for passes in range(1, 5):
        decoder.step()
        assert decoder.passes == passes
        assert numpy.array_equal(decoder.picture, tyx.decode(data, passes=passes, scale=2))


def test_blocks_and_info_describe_the_file():
    with open(data_file("conformance/f-crop64-full-5-7.tyx"), "rb") as f:
        data = f.read()
    info = tyx.info(data)
    assert (info.width, info.height, info.format, info.version, info.default_passes) == \
        (64, 64, "fixed", 0, 20)
    blocks = tyx.blocks(data)
    assert len(blocks) == 64
    assert {(b.x, b.y) for b in blocks} == {(x, y) for x in range(0, 64, 8)
                                            for y in range(0, 64, 8)}
    assert all(b.width == b.height == 8 and b.domain_width == 16 and 0 <= b.isometry < 8
               and b.text for b in blocks)

    with open(data_file("conformance/a-camera128-q75.tyx"), "rb") as f:
        adaptive = tyx.blocks(f.read())
    assert sum(b.width * b.height for b in adaptive) >= 128 * 128
    assert all(b.plane == 0 and 0 <= b.isometry < 8 and b.x < 128 and b.y < 128
               for b in adaptive)


def test_version():
    assert re.fullmatch(r"\d+\.\d+\.\d+", tyx.__version__)

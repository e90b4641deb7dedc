"""tyx.pillow: TYX files open in Pillow as L (or RGB) pictures and save from every mode the
tool converts, by the tool's rules."""

import io
import os

import numpy
import pytest
from PIL import Image

import tyx
import tyx.pillow
from conftest import data_file, run_tool, synthetic, without_time


def test_open_gives_the_decoded_picture():
    path = data_file(os.path.join("conformance", "a-camera131x97-q30.tyx"))
    with Image.open(path) as im:
        assert (im.format, im.mode, im.size) == ("TYX", "L", (131, 97))
        pixels = numpy.asarray(im)
    with open(path, "rb") as f:
        assert numpy.array_equal(pixels, tyx.decode(f.read()))


@pytest.mark.parametrize("name, asked, scale", [
    ("a-camera131x97-q30.tyx", (40, 30), 0.5),      # a quarter (32 x 24) is too small
    ("a-camera131x97-q30.tyx", (16, 12), 0.125),
    ("a-camera131x97-q30.tyx", (200, 10), None),     # wider than the picture: as it is
    ("f-crop37x29-fast-6-8.tyx", (4, 3), 0.5),       # the fixed grid halves at most
])
def test_draft_decodes_at_the_smallest_size_enough(name, asked, scale):
    path = data_file(os.path.join("conformance", name))
    with open(path, "rb") as f:
        data = f.read()
    with Image.open(path) as im:
        drafted = im.draft(im.mode, asked)
        expected = tyx.decode(data, scale=scale or 1)
        assert (drafted is None) == (scale is None)
        assert numpy.array_equal(numpy.asarray(im), expected)
    with Image.open(path) as im:  # as thumbnail drives it
        im.thumbnail((asked[0] // 2, asked[1] // 2))
        assert im.size[0] <= asked[0] // 2 and im.size[1] <= asked[1] // 2


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_save_and_open_again(mode):
    picture = synthetic(40, 30, 1 if mode == "L" else 3)
    out = io.BytesIO()
    Image.fromarray(picture, mode).save(out, format="TYX", quality=70)
    data = out.getvalue()
    assert data == tyx.encode(picture, quality=70)
    with Image.open(io.BytesIO(data)) as im:
        assert im.mode == mode
        assert numpy.array_equal(numpy.asarray(im), tyx.decode(data))


@pytest.mark.parametrize("save, encode", [
    ({"tyx_format": "fixed", "method": "fast"}, {"format": "fixed", "method": "fast"}),
    ({"effort": 2, "quality": 40}, {"effort": 2, "quality": 40}),
    ({"bpp": 1.5, "chroma": 444}, {"bpp": 1.5, "chroma": 444}),
    ({"quality": 40, "tune": "psnr"}, {"quality": 40, "tune": "psnr"}),
    # Pillow's own keys and other formats' options are Pillow's business
    ({"quality": 60, "optimize": True, "dpi": (72, 72), "subsampling": 0}, {"quality": 60}),
], ids=["fixed", "effort", "bpp-chroma", "tune", "others-ignored"])
def test_save_options_are_the_encode_keywords(save, encode):
    picture = synthetic(24, 32, 3)
    out = io.BytesIO()
    Image.fromarray(picture, "RGB").save(out, format="TYX", **save)
    assert out.getvalue() == tyx.encode(picture, **encode)


def test_unknown_tyx_save_options_and_bad_values_are_refused():
    im = Image.fromarray(synthetic(16, 16), "L")
    with pytest.raises(TypeError, match="tyx_qualiti"):
        im.save(io.BytesIO(), format="TYX", tyx_qualiti=50)
    with pytest.raises(tyx.Error):
        im.save(io.BytesIO(), format="TYX", effort=12)


def _in_mode(mode, height=20, width=26):
    """A picture of `mode` with every kind of sample it can hold: smooth shapes, some
    transparent and half transparent pixels."""
    rgb = synthetic(height, width, 3)
    alpha = numpy.tile(numpy.linspace(0, 255, width).astype(numpy.uint8), (height, 1))
    if mode in ("RGBA", "LA"):
        return Image.fromarray(numpy.dstack([rgb, alpha]), "RGBA").convert(mode)
    if mode == "P":  # a palette with a transparent entry
        im = Image.fromarray(rgb, "RGB").quantize(16)
        im.info["transparency"] = 3
        return im
    if mode == "1":
        return Image.fromarray(rgb[..., 0], "L").convert("1")
    if mode in ("I;16", "I"):
        wide = rgb[..., 0].astype(numpy.uint16) * 257 + numpy.arange(width, dtype=numpy.uint16)
        im = Image.fromarray(wide, "I;16")
        return im if mode == "I;16" else im.convert("I")
    if mode == "grey-RGB":  # colour whose channels are equal: grey, as the tool codes it
        return Image.fromarray(numpy.dstack([rgb[..., 0]] * 3), "RGB")
    return Image.fromarray(rgb, "RGB").convert(mode)


@pytest.mark.parametrize("mode, size, format", [
    (mode, (20, 26), format) for mode in ["RGBA", "LA", "P", "1", "I;16", "I", "L", "RGB",
                                          "grey-RGB", "CMYK"]
    for format in ["adaptive", "fixed"]] + [
    ("RGBA", (300, 1000), "adaptive"),  # converted in more than one band of rows
])
def test_every_mode_is_coded_as_the_tool_codes_its_file(tool, tmp_path, mode, size, format):
    im = _in_mode(mode, *size)
    path = tmp_path / ("picture.jpg" if mode == "CMYK" else "picture.png")
    im.save(path)
    if mode == "CMYK":
        im = Image.open(path)  # the samples the file holds
    made = tmp_path / "tool.tyx"
    run_tool(tool, "encode", path, made, "--format", format)
    out = io.BytesIO()
    im.save(out, format="TYX", tyx_format=format)
    assert without_time(out.getvalue()) == without_time(made.read_bytes())


def test_modes_the_tool_has_no_rule_for_are_refused():
    with pytest.raises(OSError, match="mode F"):
        Image.new("F", (4, 4)).save(io.BytesIO(), format="TYX")
    wide = Image.fromarray(numpy.full((4, 4), 70000, numpy.int32), "I")
    with pytest.raises(OSError, match="between 0 and 65535"):
        wide.save(io.BytesIO(), format="TYX")


GOOD = tyx.encode(synthetic(24, 24), quality=50)


@pytest.mark.parametrize("data, reason", [
    (GOOD[:len(GOOD) // 2], "ends early"),
    (GOOD[:40] + bytes([GOOD[40] ^ 0x5A]) + GOOD[41:], None),
    (b"TYX\x09" + bytes(40), "version"),
], ids=["truncated", "damaged", "newer-version"])
def test_a_damaged_tyx_file_raises_the_librarys_reason(data, reason):
    with pytest.raises(OSError) as raised:
        Image.open(io.BytesIO(data)).load()
    assert type(raised.value) is OSError, type(raised.value)
    with pytest.raises(tyx.Error) as direct:
        tyx.decode(data)
    assert direct.value.text in str(raised.value)
    if reason:
        assert reason in str(raised.value)


def test_files_that_are_not_tyx_go_to_the_other_plugins():
    with Image.open(data_file("camera128.bmp")) as im:
        assert im.format == "BMP"
    for data in [b"TYX", b"something else entirely"]:
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(io.BytesIO(data))

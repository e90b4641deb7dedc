"""tyx.pillow: TYX files open in Pillow as L (or RGB) pictures and save from them."""

import io
import os

import numpy
import pytest
from PIL import Image

import tyx
import tyx.pillow
from conftest import data_file, synthetic


def test_open_gives_the_decoded_picture():
    path = data_file(os.path.join("conformance", "a-camera131x97-q30.tyx"))
    with Image.open(path) as im:
        assert (im.format, im.mode, im.size) == ("TYX", "L", (131, 97))
        pixels = numpy.asarray(im)
    with open(path, "rb") as f:
        assert numpy.array_equal(pixels, tyx.decode(f.read()))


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


def test_save_takes_the_code_format():
    picture = synthetic(24, 24)
    out = io.BytesIO()
    Image.fromarray(picture, "L").save(out, format="TYX", tyx_format="fixed", method="fast")
    assert out.getvalue() == tyx.encode(picture, format="fixed", method="fast")


def test_only_tyx_files_are_taken():
    with Image.open(data_file("camera128.bmp")) as im:
        assert im.format == "BMP"
    assert not tyx.pillow._accept(b"TYX\x07")
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"TYX\x01" + bytes(30)))
    with pytest.raises(OSError):
        Image.new("RGBA", (4, 4)).save(io.BytesIO(), format="TYX")

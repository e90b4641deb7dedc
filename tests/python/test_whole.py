"""Whole pictures through tyx.encode / tyx.decode and Pillow: alpha, 16 bits, lossless, and
the colour profile, EXIF and XMP kept byte for byte."""

import io

import numpy
import pytest
from PIL import Image

import tyx
import tyx.pillow
from conftest import data_file, synthetic

PROFILE = open(data_file("plugins/display-p3.icc"), "rb").read()
XMP = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/'
       '22-rdf-syntax-ns#"><rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" '
       'xmp:Rating="4"/></rdf:RDF></x:xmpmeta>')


def exif_bytes():
    """EXIF from its TIFF header on, as the file keeps it: a camera's name, upright."""
    exif = Image.Exif()
    exif[0x010F] = "TYX test camera"
    exif[0x0112] = 1
    data = exif.tobytes()
    assert data.startswith(tyx.EXIF_PREFIX)
    return data[len(tyx.EXIF_PREFIX):]


EXIF = exif_bytes()


def picture(height, width, channels, dtype, bits=None):
    """Smooth shapes, and an alpha plane with transparent, half and opaque parts."""
    base = synthetic(height, width, 3 if channels >= 3 else 1).astype(numpy.uint32)
    if dtype == numpy.uint16:
        top = (1 << (bits or 16)) - 1
        base = base * top // 255
    else:
        top = 255
    planes = [base] if base.ndim == 2 else [base[..., c] for c in range(3)]
    if channels in (2, 4):
        ramp = numpy.linspace(0, top, width).round().astype(numpy.uint32)
        alpha = numpy.tile(ramp, (height, 1))
        alpha[: height // 3] = top
        alpha[-2:] = 0
        planes.append(alpha)
    stacked = planes[0] if len(planes) == 1 else numpy.stack(planes, axis=2)
    return stacked.astype(dtype)


def psnr(a, b, top):
    error = numpy.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if error == 0 else 10 * numpy.log10(top ** 2 / error)


def to_16(values, bits):
    """What a decode to 16 bits gives for samples of `bits` bits: v * 65535 / max, rounded."""
    top = (1 << bits) - 1
    return ((values.astype(numpy.uint64) * 65535 * 2 + top) // (2 * top)).astype(numpy.uint16)


# name, channels, dtype, significant bits, encode keywords, the file's depth, exact; a lossy
# 16-bit picture with alpha has its samples on the 12-bit grid, where its alpha is exact.
ROUND_TRIPS = [
    ("grey8-lossless", 1, numpy.uint8, None, {"lossless": True}, 8, True),
    ("rgb8-lossless", 3, numpy.uint8, None, {"lossless": True}, 8, True),
    ("la8", 2, numpy.uint8, None, {"quality": 80}, 8, False),
    ("rgba8", 4, numpy.uint8, None, {"quality": 80}, 8, False),
    ("rgba8-lossless", 4, numpy.uint8, None, {"lossless": True}, 8, True),
    ("grey16-lossless", 1, numpy.uint16, None, {"lossless": True}, 16, True),
    ("rgba16-lossless", 4, numpy.uint16, None, {"lossless": True}, 16, True),
    ("grey12-lossless", 1, numpy.uint16, 12, {"lossless": True, "depth": 12}, 12, True),
    ("grey16", 1, numpy.uint16, None, {"quality": 80}, 12, False),  # at most 12 when lossy
    ("rgb16-depth10", 3, numpy.uint16, None, {"quality": 80, "depth": 10}, 10, False),
    ("la16-depth12", 2, numpy.uint16, None, {"quality": 80, "depth": 12}, 12, False),
    ("rgb16-depth8", 3, numpy.uint16, None, {"quality": 80, "depth": 8}, 8, False),
]


@pytest.mark.parametrize("name, channels, dtype, bits, options, depth, exact", ROUND_TRIPS,
                         ids=[case[0] for case in ROUND_TRIPS])
def test_round_trips_keep_alpha_depth_and_exactness(name, channels, dtype, bits, options,
                                                    depth, exact):
    source = picture(36, 44, channels, dtype, bits)
    if dtype == numpy.uint16 and channels in (2, 4) and not exact:
        source = to_16(picture(36, 44, channels, dtype, 12), 12)
    data = tyx.encode(source, significant_bits=bits, **options)
    info = tyx.info(data)
    assert (info.version, info.channels, info.alpha, info.depth, info.lossless) == \
        (4 if channels in (2, 4) or depth > 8 or exact else 3,  # what needs version 4
         3 if channels >= 3 else 1, channels in (2, 4), depth, bool(exact))
    decoded = tyx.decode(data)
    wide = depth > 8
    assert decoded.dtype == (numpy.uint16 if wide else numpy.uint8)
    assert decoded.shape == source.shape
    # What the source is at the decoded width: 16-bit samples from a file of more bits than 8,
    # the source's own (or its rounding) otherwise.
    if wide:
        expected = to_16(source, bits or 16)
    else:
        expected = source if dtype == numpy.uint8 else \
            ((source.astype(numpy.uint32) * 255 * 2 + 65535) // (2 * 65535)).astype(numpy.uint8)
    top = 65535 if wide else 255
    if exact:
        assert numpy.array_equal(decoded, expected)
    else:
        colour = decoded[..., :-1] if channels in (2, 4) else decoded
        wanted = expected[..., :-1] if channels in (2, 4) else expected
        assert psnr(colour, wanted, top) > 30, name
        if channels in (2, 4):  # the default alpha quality is lossless
            assert numpy.array_equal(decoded[..., -1], expected[..., -1])
    # The 8-bit picture without alpha, as any caller of the earlier files had it.
    eight = tyx.decode(data, bits=8, alpha=False)
    assert eight.dtype == numpy.uint8 and eight.shape == source.shape[:2] + (
        (3,) if channels >= 3 else ())


def test_a_lossy_alpha_quality_codes_alpha_near_the_source():
    source = picture(40, 48, 4, numpy.uint8)
    exact = tyx.encode(source, quality=70)
    lossy = tyx.encode(source, quality=70, alpha_quality=40)
    decoded = tyx.decode(lossy)
    assert lossy != exact
    assert psnr(decoded[..., 3], source[..., 3], 255) > 25
    assert numpy.array_equal(tyx.decode(exact)[..., 3], source[..., 3])
    for same in (0, 100):  # both say lossless
        assert numpy.array_equal(tyx.decode(tyx.encode(source, quality=70,
                                                       alpha_quality=same))[..., 3],
                                 source[..., 3])


def test_decode_gives_the_layout_asked_for():
    grey = tyx.encode(synthetic(20, 24), quality=60)          # version 3, 8-bit grey
    rgba16 = tyx.encode(picture(20, 24, 4, numpy.uint16), lossless=True)
    plain = tyx.decode(grey)
    # A file without alpha gives opaque alpha; 16 bits are the 8-bit samples times 257.
    with_alpha = tyx.decode(grey, alpha=True, bits=16)
    assert with_alpha.shape == (20, 24, 2) and with_alpha.dtype == numpy.uint16
    assert numpy.array_equal(with_alpha[..., 0], plain.astype(numpy.uint16) * 257)
    assert (with_alpha[..., 1] == 65535).all()
    assert tyx.decode(rgba16, bits=8).shape == (20, 24, 4)
    assert tyx.decode(rgba16, alpha=False).shape == (20, 24, 3)
    assert tyx.decode(rgba16, scale=0.5).shape == (10, 12, 4)


@pytest.mark.parametrize("given, kept", [
    ({"icc_profile": PROFILE, "exif": EXIF, "xmp": XMP},
     {"icc_profile": PROFILE, "exif": EXIF, "xmp": XMP.encode()}),
    ({"exif": tyx.EXIF_PREFIX + EXIF}, {"exif": EXIF}),   # as Pillow holds it
    ({"xmp": XMP.encode(), "icc_profile": b""}, {"xmp": XMP.encode()}),
    ({"icc_profile": PROFILE, "exif": EXIF, "strip": True}, {}),
], ids=["all", "exif-prefix", "xmp-bytes", "strip"])
@pytest.mark.parametrize("channels", [1, 3, 4])
def test_metadata_is_kept_byte_for_byte(given, kept, channels):
    source = picture(24, 28, channels, numpy.uint8)
    data = tyx.encode(source, quality=70, **given)
    assert tyx.metadata(data) == kept
    assert tyx.info(data).metadata == tuple(name for name in ("icc_profile", "exif", "xmp")
                                            if name in kept)
    # Nothing else needs version 4 for an 8-bit picture without alpha: version 3, as before.
    assert tyx.info(data).version == (4 if kept or channels == 4 else 3)
    assert numpy.array_equal(tyx.decode(data), tyx.decode(tyx.encode(source, quality=70)))
    again = tyx.encode(tyx.decode(data), lossless=True, **tyx.metadata(data))
    assert tyx.metadata(again) == kept


def test_files_of_earlier_versions_have_no_metadata():
    with open(data_file("conformance-v3/c-blobs150x100-420-q30.tyx"), "rb") as f:
        data = f.read()
    assert tyx.metadata(data) == {}
    info = tyx.info(data)
    assert (info.depth, info.alpha, info.lossless, info.metadata) == (8, False, False, ())


@pytest.mark.parametrize("call, kind, text", [
    (lambda: tyx.encode(picture(8, 8, 1, numpy.uint16, 12) + 4096, significant_bits=12),
     tyx.ArgumentError, "samples must lie between 0 and 4095 for significant_bits=12 (got"),
    (lambda: tyx.encode(picture(8, 8, 1, numpy.uint8), significant_bits=9),
     tyx.ArgumentError, "significant_bits must be a whole number between 1 and 8 (got 9)"),
    (lambda: tyx.encode(numpy.zeros((8, 8, 5), numpy.uint8)), ValueError,
     "(H, W), (H, W, 2), (H, W, 3) or (H, W, 4), not (8, 8, 5)"),
    (lambda: tyx.encode(numpy.zeros((8, 8), numpy.int16)), TypeError, "not an array of int16"),
    (lambda: tyx.encode(picture(8, 8, 4, numpy.uint8), format="fixed"), tyx.ArgumentError,
     "the fixed grid codes 8-bit grey or RGB pictures"),
    (lambda: tyx.encode(picture(8, 8, 1, numpy.uint8), format="fixed", lossless=True),
     tyx.ArgumentError, "lossless is an option of the adaptive code"),
    (lambda: tyx.encode(picture(8, 8, 1, numpy.uint8), format="fixed", exif=EXIF),
     tyx.ArgumentError, "exif is an option of the adaptive code"),
    (lambda: tyx.encode(picture(8, 8, 1, numpy.uint8), alpha_quality=101), tyx.ArgumentError,
     "alpha_quality must be a whole number between 0 and 100 (got 101)"),
    (lambda: tyx.encode(picture(8, 8, 1, numpy.uint8), icc_profile="sRGB"), TypeError,
     "icc_profile must be bytes, not str"),
    (lambda: tyx.encode(picture(8, 8, 1, numpy.uint8), exif=b"Camera: TYX"),
     tyx.ArgumentError, "exif must begin with a TIFF header"),
    (lambda: tyx.encode(picture(8, 8, 1, numpy.uint8), depth=9), tyx.ArgumentError,
     "depth must be 8, 10 or 12 (got 9)"),
    (lambda: tyx.decode(tyx.encode(synthetic(8, 8)), bits=12), tyx.ArgumentError,
     "bits must be 8 or 16 (got 12)"),
    (lambda: tyx.decode(tyx.encode(synthetic(8, 8)), alpha="yes"), TypeError,
     "alpha must be True, False or None, not str"),
], ids=["samples-above-bits", "bits-of-uint8", "five-channels", "int16", "fixed-alpha",
        "fixed-lossless", "fixed-exif", "alpha-quality", "icc-text", "exif-not-tiff", "depth-9", "decode-bits",
        "decode-alpha"])
def test_whole_picture_arguments_are_refused_by_name(call, kind, text):
    with pytest.raises(kind) as raised:
        call()
    assert text in str(raised.value)


def test_a_file_cut_inside_its_boxes_is_refused_with_the_reason():
    data = tyx.encode(picture(16, 16, 3, numpy.uint8), icc_profile=PROFILE, exif=EXIF)
    cut = data[:16 + 8 + len(PROFILE) // 2]  # the head, the first box's head, half the profile
    with pytest.raises(tyx.Error) as raised:
        tyx.metadata(cut)
    assert raised.value.status == tyx.Error.TRUNCATED_FILE
    with pytest.raises(OSError, match="cannot read the TYX file: " + raised.value.text):
        Image.open(io.BytesIO(cut))
    with pytest.raises(tyx.Error):
        tyx.decode(cut)


def test_arrays_of_the_other_byte_order_and_apart_encode_as_their_copy():
    source = picture(30, 34, 4, numpy.uint16)
    data = tyx.encode(source, lossless=True)
    for view in [source.astype(">u2"), numpy.pad(source, ((0, 0), (0, 3), (0, 0)))[:, :34]]:
        assert tyx.encode(view, lossless=True) == data


# ---- Pillow ----

def _file(source, **options):
    return io.BytesIO(tyx.encode(source, **options))


@pytest.mark.parametrize("channels, dtype, options, mode, bits", [
    (2, numpy.uint8, {}, "LA", 8),
    (4, numpy.uint8, {}, "RGBA", 8),
    (1, numpy.uint16, {"lossless": True}, "I;16", 16),
    (1, numpy.uint16, {"depth": 12}, "I;16", 16),
    (3, numpy.uint16, {"lossless": True}, "RGB", 8),    # Pillow has no 16-bit RGB
    (4, numpy.uint16, {"lossless": True}, "RGBA", 8),
    (2, numpy.uint16, {"lossless": True}, "LA", 8),
], ids=["LA", "RGBA", "I16-lossless", "I16-depth12", "RGB16", "RGBA16", "LA16"])
def test_pillow_opens_alpha_and_16_bits_in_their_modes(channels, dtype, options, mode, bits):
    data = tyx.encode(picture(26, 30, channels, dtype), **options)
    with Image.open(io.BytesIO(data)) as im:
        assert (im.mode, im.size) == (mode, (30, 26))
        assert im.info["tyx_depth"] == tyx.info(data).depth
        pixels = numpy.asarray(im)
        assert numpy.array_equal(pixels, tyx.decode(data, bits=bits))
    with Image.open(io.BytesIO(data)) as im:
        im.draft(im.mode, (15, 13))  # a smaller decode, where the file has one, keeps the mode
        im.load()
        assert im.mode == mode and im.size[0] <= 30


def test_pillow_saves_alpha_and_16_bits_as_tyx_encode_codes_them():
    for im in [Image.fromarray(picture(20, 22, 4, numpy.uint8), "RGBA"),
               Image.fromarray(picture(20, 22, 2, numpy.uint8), "LA"),
               Image.fromarray(picture(20, 22, 1, numpy.uint16), "I;16")]:
        out = io.BytesIO()
        im.save(out, format="TYX", lossless=True)
        decoded = tyx.decode(out.getvalue())
        assert numpy.array_equal(decoded, numpy.asarray(im)), im.mode
    # Colour whose every pixel is grey codes as grey, alpha kept.
    grey = picture(20, 22, 2, numpy.uint8)
    rgba = numpy.dstack([grey[..., 0]] * 3 + [grey[..., 1]])
    out = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(out, format="TYX", lossless=True)
    assert out.getvalue() == tyx.encode(grey, lossless=True)


def test_pillow_keeps_the_metadata_of_its_options_or_the_image():
    source = Image.fromarray(picture(24, 26, 3, numpy.uint8), "RGB")
    out = io.BytesIO()
    source.save(out, format="TYX", icc_profile=PROFILE, exif=tyx.EXIF_PREFIX + EXIF, xmp=XMP)
    with Image.open(io.BytesIO(out.getvalue())) as im:
        assert im.info["icc_profile"] == PROFILE
        assert im.info["exif"] == tyx.EXIF_PREFIX + EXIF      # as Pillow's PNG plugin has it
        assert im.info["xmp"] == XMP.encode()
        assert im.getexif()[0x010F] == "TYX test camera"
        im.load()
        # Saved again, the image's own metadata is kept (as Pillow's plugins do), an option
        # of the same name takes its place, and strip keeps none.
        cases = [({}, {"icc_profile": PROFILE, "exif": EXIF, "xmp": XMP.encode()}),
                 ({"exif": None, "icc_profile": b""}, {"xmp": XMP.encode()}),
                 ({"strip": True}, {})]
        for options, kept in cases:
            again = io.BytesIO()
            im.save(again, format="TYX", **options)
            assert tyx.metadata(again.getvalue()) == kept, options
        fixed = io.BytesIO()
        im.save(fixed, format="TYX", tyx_format="fixed")  # the fixed grid keeps none
        assert tyx.info(fixed.getvalue()).format == "fixed"


def test_pillow_takes_the_metadata_of_a_png_it_opened(tmp_path):
    from PIL import PngImagePlugin
    text = PngImagePlugin.PngInfo()
    text.add_itxt("XML:com.adobe.xmp", XMP)
    path = tmp_path / "photo.png"
    Image.fromarray(picture(20, 20, 4, numpy.uint8), "RGBA").save(
        path, icc_profile=PROFILE, exif=tyx.EXIF_PREFIX + EXIF, pnginfo=text)
    out = io.BytesIO()
    with Image.open(path) as im:
        im.save(out, format="TYX")
    assert tyx.metadata(out.getvalue()) == {"icc_profile": PROFILE, "exif": EXIF,
                                            "xmp": XMP.encode()}
    assert tyx.info(out.getvalue()).alpha

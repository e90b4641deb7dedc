"""TYX, the fractal image codec, for Python: NumPy pictures to TYX files in memory and back.

    import numpy, tyx
    data = tyx.encode(picture, quality=60)        # bytes of a TYX file
    back = tyx.decode(data)                       # uint8 array (H, W) or (H, W, 3)
    tyx.info(data).width, tyx.blocks(data)[0].isometry

Pictures may have alpha, (H, W, 2) grey and alpha or (H, W, 4) RGBA, and 16-bit samples
(uint16 arrays); encode keeps them, with a colour profile, EXIF and XMP, and decode gives them
back where the file has them (decode(data, bits=8, alpha=False) the 8-bit picture alone):

    data = tyx.encode(rgba16, lossless=True, icc_profile=profile, exif=exif)
    tyx.decode(data).dtype, tyx.metadata(data)["icc_profile"]

Everything goes through the C interface of libtyx (tyx/tyx.h); its refusals are raised as
tyx.Error, whose .status is the interface's status number and .text its sentence. An argument
out of its range is a tyx.ArgumentError (a tyx.Error and a ValueError) that names it and its
range; an argument of the wrong kind a TypeError that says what is expected.
"""

import math
import numbers
import os
from collections import namedtuple

import numpy

from . import _tyx

__all__ = ["Error", "ArgumentError", "DEFAULT_MAX_PIXELS", "Info", "Block", "Decoder",
           "encode", "decode", "decoded_size", "info", "metadata", "blocks", "__version__"]


class Error(Exception):
    """A refusal of the codec: .status (a tyx_status number) and .text (its sentence)."""

    # The C interface's status numbers (tyx_status).
    INVALID_ARGUMENT = 1
    UNSUPPORTED_FILE = 2
    UNSUPPORTED_VERSION = 3
    DAMAGED_FILE = 4
    TRUNCATED_FILE = 5
    TOO_LARGE = 6
    OUT_OF_MEMORY = 7
    STOPPED = 8
    TARGET_UNREACHED = 9
    UNSUPPORTED_SCALE = 10
    INTERNAL = 11

    def __init__(self, status, text=None):
        self.status = int(status)
        self.text = text if text is not None else _tyx.status_text(self.status)
        super().__init__(self.status, self.text)

    def __str__(self):
        return self.text


class ArgumentError(Error, ValueError):
    """An argument refused: out of its range, or of a format it does not belong to. A
    tyx.Error of status INVALID_ARGUMENT, and a ValueError."""

    def __init__(self, status=Error.INVALID_ARGUMENT, text=None):
        Error.__init__(self, status, text)


def _error_of(status, text):
    """The exception the module raises for a refusal of the C interface, whose words name
    the C fields: the keywords' names where they differ."""
    if status != Error.INVALID_ARGUMENT:
        return Error(status, text)
    for field, keyword in _KEYWORDS.items():
        text = text.replace(field, keyword)
    return ArgumentError(status, text)


_tyx._set_error(_error_of)


def _version_text(number):
    return "%d.%d.%d" % (number >> 16, (number >> 8) & 255, number & 255)


__version__ = _version_text(_tyx.version())

_FORMATS = {"fixed": 0, "adaptive": 1}
_FORMAT_NAMES = {number: name for name, number in _FORMATS.items()}
_METHODS = {"full": 0, "fast": 1, "mc": 2}
_TUNES = {"perceptual": 0, "psnr": 1}

Info = namedtuple("Info", "width height channels format version chroma default_passes "
                          "encoding_time depth alpha lossless metadata")
Info.__doc__ = """What a TYX file holds: size at scale 1, channels (1 or 3, alpha not counted),
format ("fixed" or "adaptive"), TYX version, chroma (420, 444, 0 for grey), the passes of the
picture the encoder measured, the stored encoding time in seconds, the bits a sample (8 for
files before version 4), whether it has alpha, whether it is lossless, and the names of the
metadata it keeps, among "icc_profile", "exif" and "xmp" (tyx.metadata gives their bytes)."""

# The metadata boxes by the names of encode's keywords, and the bits of tyx_info.metadata.
_METADATA = (("icc_profile", "icc", 0), ("exif", "exif", 1), ("xmp", "xmp", 2))
# EXIF as Pillow and JPEG's APP1 hold it begins with this; the file keeps it from the TIFF
# header on.
EXIF_PREFIX = b"Exif\x00\x00"

Block = namedtuple("Block", "plane x y width height domain_x domain_y domain_width "
                            "domain_height isometry text")
Block.__doc__ = """A range block and its map: plane (0 grey or luma, 1 Cb, 2 Cr), place and
size, the domain block (domain_width 0 for a flat block), the isometry 0..7, and the map's
numbers in words."""


def _kind(value):
    return type(value).__name__


def _picture(array, significant_bits):
    """The array as the C interface takes it: uint8 or uint16 (in the machine's byte order),
    (H, W) or (H, W, C) for C of 2 (grey and alpha), 3 (RGB) or 4 (RGBA), pixels side by side
    (rows may lie apart), and the significant bits of its samples, checked against them; a
    copy only when the layout needs one."""
    expected = ("a picture: a NumPy uint8 or uint16 array of shape (H, W), (H, W, 2), "
                "(H, W, 3) or (H, W, 4)")
    if isinstance(array, (str, bytes, bytearray, os.PathLike)):
        raise TypeError("tyx.encode takes %s, not a %s (for a file: "
                        "tyx.encode(numpy.asarray(PIL.Image.open(path))))"
                        % (expected, _kind(array)))
    try:
        array = numpy.asarray(array)
    except Exception:
        raise TypeError("tyx.encode takes %s, not %s" % (expected, _kind(array))) from None
    if array.dtype.kind == "u" and array.dtype.itemsize == 2 and array.dtype != numpy.uint16:
        array = array.astype(numpy.uint16)  # the other byte order
    if array.dtype not in (numpy.uint8, numpy.uint16):
        kind = ("an array of %s" % array.dtype) if array.dtype != object and array.ndim else \
            _kind(array.item() if array.ndim == 0 else array)
        raise TypeError("tyx.encode takes %s, not %s" % (expected, kind))
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim not in (2, 3) or (array.ndim == 3 and array.shape[2] not in (2, 3, 4)):
        raise ValueError("tyx.encode takes an array of shape (H, W), (H, W, 2), (H, W, 3) or "
                         "(H, W, 4), not %s" % (array.shape,))
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise ValueError("the picture is empty: %d x %d pixels" % (array.shape[1],
                                                                   array.shape[0]))
    bits = 8 * array.itemsize
    if significant_bits is None:
        significant_bits = bits
    significant_bits = _number("significant_bits", significant_bits, 1, bits, True)
    if significant_bits < bits:
        top = int(array.max())
        if top >> significant_bits:
            raise ArgumentError(text="the picture's samples must lie between 0 and %d for "
                                "significant_bits=%d (got %d)"
                                % ((1 << significant_bits) - 1, significant_bits, top))
    channels = 1 if array.ndim == 2 else array.shape[2]
    # Rows that run backwards or overlap (broadcast, as_strided) are copied too: the C call
    # takes rows at least a row's bytes apart.
    item = array.itemsize
    if array.strides[0] < array.shape[1] * channels * item or \
            array.strides[1] != channels * item or (array.ndim == 3 and array.strides[2] != item):
        array = numpy.ascontiguousarray(array)
    return array, significant_bits


def _number(name, value, low, high, whole):
    """value, checked to be a number (whole with `whole`) between low and high, in the
    library's words."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a %s, not %s" % (name, "whole number" if whole else "number",
                                                     _kind(value)))
    if math.isnan(value) or not low <= value <= high or (whole and value != int(value)):
        raise ArgumentError(text="%s must %s between %s and %s (got %r)"
                            % (name, "be a whole number" if whole else "lie", low, high, value))
    return int(value) if whole else float(value)


def _choice(name, value, choices):
    if isinstance(value, bool) or value not in choices:
        words = [repr(c) for c in choices]
        raise ArgumentError(text="%s must be %s or %s (got %r)" % (name, ", ".join(words[:-1]),
                                                                   words[-1], value))
    return value


# The ranges of the numeric keywords of encode, as the library checks them: (low, high,
# whole number). None is unset: the library's default (where the library reads -1 or 0 as
# unset, that value is refused here). The rules between keywords are the library's.
_ENCODE_NUMBERS = {
    "quality": (0, 100, False), "bpp": (0.01, 8, False), "psnr": (10, 99, False),
    "effort": (1, 9, True), "threads": (0, 1024, True), "mc_percent": (10, 100, True),
    "seed": (0, 4294967295, True), "max_memory": (0, 2 ** 64 - 1, True),
    "alpha_quality": (0, 100, True),
}
_ENCODE_CHOICES = {"contrast_bits": (5, 6), "brightness_bits": (7, 8), "chroma": (420, 444),
                   "depth": (8, 10, 12)}
_FIXED_ONLY = ("method", "contrast_bits", "brightness_bits", "mc_percent", "seed")
_ADAPTIVE_ONLY = ("quality", "bpp", "psnr", "chroma", "grey", "effort", "tune", "depth",
                  "lossless", "alpha_quality")
# The C interface's names where they differ from the keywords.
_FIELDS = {"bpp": "bits_per_pixel"}
_KEYWORDS = {field: keyword for keyword, field in _FIELDS.items()}


def _encode_options(format, given):
    """The C options of encode's keywords (None left out), each checked with the words that
    name it and its range."""
    _choice("format", format, tuple(_FORMATS))
    options = {"format": _FORMATS[format]}
    given = {key: value for key, value in given.items() if value is not None}
    # A keyword of the other format is refused whatever its value, as the tool refuses such
    # an option.
    codes = {"fixed": "the fixed grid", "adaptive": "the adaptive code"}
    for key in _ADAPTIVE_ONLY if format == "fixed" else _FIXED_ONLY:
        if key in given:
            raise ArgumentError(text="%s is an option of %s, not of %s (format %s)"
                                % (key, codes["adaptive" if format == "fixed" else "fixed"],
                                   codes[format], format))
    for key, value in given.items():
        if key in _ENCODE_NUMBERS:
            value = _number(key, value, *_ENCODE_NUMBERS[key])
        elif key in _ENCODE_CHOICES:
            value = _choice(key, value, _ENCODE_CHOICES[key])
        elif key == "method":
            value = _METHODS[_choice(key, value, tuple(_METHODS))]
        elif key == "tune":
            value = _TUNES[_choice(key, value, tuple(_TUNES))]
        elif key in ("grey", "lossless", "strip"):
            value = bool(value)
        options[_FIELDS.get(key, key)] = value
    return options


def _box(name, value):
    """A metadata keyword's bytes (None or empty: none)."""
    if value is None:
        return None
    if isinstance(value, str):
        if name != "xmp":
            raise TypeError("%s must be bytes, not str" % name)
        value = value.encode("utf-8")  # an XMP packet is UTF-8 text
    try:
        value = bytes(memoryview(value))
    except TypeError:
        raise TypeError("%s must be bytes, not %s" % (name, _kind(value))) from None
    if name == "exif" and value.startswith(EXIF_PREFIX):
        value = value[len(EXIF_PREFIX):]
    if name == "exif" and value and value[:4] not in (b"II*\x00", b"MM\x00*"):
        # What a reader of the file takes for EXIF (a PNG's eXIf, a JPEG's APP1) must be it.
        raise ArgumentError(text="exif must begin with a TIFF header, b'II*\\x00' or "
                            "b'MM\\x00*' (after Pillow's b'Exif\\x00\\x00'), not %r"
                            % value[:8])
    return value or None


def _file_data(data, call):
    """data, checked to be the bytes of a file: bytes or a buffer of bytes."""
    expected = "the bytes of a TYX file (bytes, bytearray, memoryview or a uint8 array)"
    if isinstance(data, (str, os.PathLike)):
        raise TypeError("%s takes %s, not a path: read the file first, e.g. "
                        "%s(open(path, \"rb\").read())" % (call, expected, call))
    try:
        memoryview(data)
    except TypeError:
        raise TypeError("%s takes %s, not %s" % (call, expected, _kind(data))) from None
    return data


def _scale(scale):
    if isinstance(scale, bool) or not isinstance(scale, numbers.Real):
        raise TypeError("scale must be a number, not %s" % _kind(scale))
    return float(scale)


def encode(array, format="adaptive", quality=None, bpp=None, psnr=None, threads=0, *,
           method=None, contrast_bits=None, brightness_bits=None, mc_percent=None, seed=None,
           chroma=None, grey=None, effort=None, tune=None, max_memory=None, progress=None,
           depth=None, lossless=None, alpha_quality=None, strip=None, significant_bits=None,
           icc_profile=None, exif=None, xmp=None):
    """Encodes a picture into the bytes of a TYX file: a uint8 or uint16 array of shape (H, W)
    (grey), (H, W, 2) (grey and alpha), (H, W, 3) (RGB) or (H, W, 4) (RGBA), alpha straight
    (not premultiplied).

    format: "adaptive" (TYX version 3, grey or colour; version 4 where the picture has alpha,
    more than 8 bits or metadata, or is lossless) or "fixed" (the 8 x 8 grid of 8-bit grey or
    RGB, version 0).
    Adaptive: at most one of quality (0..100; 75 when none is given), bpp (the largest file of
    at most that many bits a pixel) and psnr (the smallest file reaching that many dB);
    chroma 420 or 444, grey (code a colour picture as its luma), effort (1 quick .. 9
    exhaustive; the tool's default when not given) and tune ("perceptual", the default: what
    eyes see; "psnr": the squared error alone). lossless: an exact round trip. depth: the bits
    a sample the file codes, 8, 10 or 12 (None: the picture's, at most 12 unless lossless).
    alpha_quality: the alpha plane's quality, 1..99 lossy (None, 0 or 100: lossless, the
    default). significant_bits: the bits of the array's samples that are used (None: all, 8
    for uint8 and 16 for uint16; e.g. 12 for samples 0..4095 in a uint16 array).
    icc_profile, exif, xmp: metadata kept byte for byte (bytes; exif from its TIFF header on,
    a leading b"Exif\\0\\0" as Pillow holds it taken off; xmp also as text); strip: keep none.
    Fixed grid: method "full", "fast" or "mc", contrast_bits 5 or 6, brightness_bits 7 or 8,
    mc_percent 10..100, seed (Monte-Carlo draws from the clock without one).
    threads: 0 for every hardware thread; max_memory in bytes (0: no limit). progress: a
    callable taking the percentage, 0 to 100, that stops the run (tyx.Error with status
    STOPPED) by returning False. The options of the other format are refused. The GIL is
    released while encoding.
    """
    given = {"icc_profile": icc_profile, "exif": exif, "xmp": xmp}
    boxes = {key: _box(name, given[name]) for name, key, _ in _METADATA}
    options = _encode_options(format, {
        "quality": quality, "bpp": bpp, "psnr": psnr, "threads": threads, "method": method,
        "contrast_bits": contrast_bits, "brightness_bits": brightness_bits,
        "mc_percent": mc_percent, "seed": seed, "chroma": chroma, "grey": grey,
        "effort": effort, "tune": tune, "max_memory": max_memory, "depth": depth,
        "lossless": lossless, "alpha_quality": alpha_quality, "strip": strip})
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable, not %s" % _kind(progress))
    picture, bits = _picture(array, significant_bits)
    if format == "fixed":
        given["significant_bits"] = significant_bits
        for key, value in given.items():
            if value is not None:
                raise ArgumentError(text="%s is an option of the adaptive code, not of the "
                                    "fixed grid (format fixed)" % key)
        if picture.dtype != numpy.uint8 or picture.ndim == 3 and picture.shape[2] != 3:
            raise ArgumentError(text="the fixed grid codes 8-bit grey or RGB pictures, not %s "
                                "of shape %s (format fixed)" % (picture.dtype, picture.shape))
    return _tyx.encode(picture, bits, boxes, options, progress)


# The most pixels a decode gives unless told otherwise (64 * 2^20): a small file may describe a
# picture whose decode takes gigabytes, refused from the head before anything is allocated.
DEFAULT_MAX_PIXELS = _tyx.default_max_pixels()


def _decode_limits(threads, max_pixels):
    threads = _number("threads", threads, 0, 1024, True)
    if max_pixels is None:
        return threads, DEFAULT_MAX_PIXELS
    return threads, _number("max_pixels", max_pixels, 0, 2 ** 64 - 1, True)


def _too_large(error, data, scale, max_pixels):
    """A refusal of the pixel limit in words: the picture's size, the limit, how to lift it."""
    if error.status != Error.TOO_LARGE or not max_pixels:
        return error
    try:
        width, height = _tyx.decoded_size(data, scale, 0)
    except Error:
        return error
    if width * height <= max_pixels:
        return error
    return Error(Error.TOO_LARGE, "the picture is %d x %d pixels, more than max_pixels allows "
                 "(%d; max_pixels=0 lifts the limit)" % (width, height, max_pixels))


def decoded_size(data, scale=1.0, max_pixels=None):
    """(width, height) of the picture decode gives at a scale, from the file's head alone (its
    first 64 bytes are enough): tyx.Error UNSUPPORTED_SCALE for a scale the file does not
    offer, TOO_LARGE beyond max_pixels (as for decode)."""
    data, scale = _file_data(data, "tyx.decoded_size"), _scale(scale)
    _, max_pixels = _decode_limits(0, max_pixels)
    try:
        return _tyx.decoded_size(data, scale, max_pixels)
    except Error as error:
        refusal = _too_large(error, data, scale, max_pixels)
        if refusal is error:
            raise
        raise refusal from None


def decode(data, passes=None, scale=1.0, *, threads=0, max_pixels=None, bits=None,
           alpha=None):
    """The picture of a TYX file: an array of shape (H, W) for grey, (H, W, 3) for colour,
    (H, W, 2) or (H, W, 4) with alpha (straight, last), after `passes` passes (None: the
    picture the encoder measured) at a scale of 0.125, 0.25, 0.5, 1, 2 or 4 (the fixed grid has
    no 0.25 or 0.125).
    bits: 8 for uint8 samples, 16 for uint16 ones scaled to the whole 16-bit range (a 12-bit
    file's v as v * 65535 / 4095, rounded), None for the file's: 16 for a file of more than 8
    bits a sample, else 8. alpha: True or False to have it or not (a file without alpha gives
    it opaque), None for the file's. So decode(data, bits=8, alpha=False) is the 8-bit grey or
    RGB picture of any file. threads: 0 for every processor.
    max_pixels: the most pixels of the decoded picture, None for DEFAULT_MAX_PIXELS (64
    megapixels), 0 for no limit; a larger one is refused (tyx.Error TOO_LARGE) from the
    file's head, before its decode takes memory. The GIL is released while decoding. The
    file's metadata: tyx.metadata."""
    if passes is not None:
        passes = _number("passes", passes, 0, 100000, True)
    data, scale = _file_data(data, "tyx.decode"), _scale(scale)
    threads, max_pixels = _decode_limits(threads, max_pixels)
    if bits is not None:
        bits = _choice("bits", bits, (8, 16))
    if alpha is not None and not isinstance(alpha, (bool, numpy.bool_)):
        raise TypeError("alpha must be True, False or None, not %s" % _kind(alpha))
    head = _tyx.info(data)
    if bits is None:
        bits = 16 if head["depth"] > 8 else 8
    if alpha is None:
        alpha = head["alpha"]
    channels = head["channels"] + (1 if alpha else 0)
    try:
        return _tyx.decode(data, scale, -1 if passes is None else passes, threads, max_pixels,
                           channels, bits)
    except Error as error:
        refusal = _too_large(error, data, scale, max_pixels)
        if refusal is error:
            raise
        raise refusal from None


def info(data):
    """What a TYX file holds (tyx.Info), read from its head alone: quick, and whatever the
    picture's size; a fault further in is found by decode."""
    d = _tyx.info(_file_data(data, "tyx.info"))
    d["format"] = _FORMAT_NAMES.get(d["format"], d["format"])
    d["metadata"] = tuple(name for name, _, bit in _METADATA if d["metadata"] >> bit & 1)
    return Info(**d)


def metadata(data):
    """The metadata a TYX file keeps, as the source held it: a dict of bytes under the names
    of encode's keywords, "icc_profile", "exif" (from its TIFF header on) and "xmp", with those
    the file has (none for files before version 4), read from its head and boxes alone. So
    tyx.encode(picture, **tyx.metadata(data)) keeps them."""
    boxes = _tyx.metadata(_file_data(data, "tyx.metadata"))
    return {name: boxes[key] for name, key, _ in _METADATA if key in boxes}


def blocks(data):
    """Every range block of a TYX file with its map (tyx.Block), plane by plane in coding
    order."""
    return [Block(*b) for b in _tyx.blocks(_file_data(data, "tyx.blocks"))]


class Decoder:
    """Decoding pass by pass: .picture starts as the grey start picture, each step() adds
    one pass, so n steps give the picture of decode(data, passes=n, scale=scale, bits=8,
    alpha=False): 8-bit grey or RGB, alpha left out."""

    def __init__(self, data, scale=1.0, *, threads=0, max_pixels=None):
        """threads and max_pixels as for decode."""
        data, scale = _file_data(data, "tyx.Decoder"), _scale(scale)
        threads, max_pixels = _decode_limits(threads, max_pixels)
        try:
            self._decoder = _tyx.Decoder(data, scale, threads, max_pixels)
        except Error as error:
            refusal = _too_large(error, data, scale, max_pixels)
            if refusal is error:
                raise
            raise refusal from None

    def step(self):
        """Runs one more pass."""
        self._decoder.step()

    @property
    def passes(self):
        """The passes run so far."""
        return self._decoder.passes

    @property
    def picture(self):
        """A copy of the picture after the passes so far."""
        return self._decoder.picture

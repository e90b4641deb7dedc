"""TYX, the fractal image codec, for Python: NumPy pictures to TYX files in memory and back.

    import numpy, tyx
    data = tyx.encode(picture, quality=60)        # bytes of a TYX file
    back = tyx.decode(data)                       # uint8 array (H, W) or (H, W, 3)
    tyx.info(data).width, tyx.blocks(data)[0].isometry

Everything goes through the C interface of libtyx (tyx/tyx.h); its refusals are raised as
tyx.Error, whose .status is the interface's status number and .text its sentence.
"""

from collections import namedtuple

import numpy

from . import _tyx

__all__ = ["Error", "Info", "Block", "Decoder", "encode", "decode", "info", "blocks",
           "__version__"]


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


_tyx._set_error(Error)


def _version_text(number):
    return "%d.%d.%d" % (number >> 16, (number >> 8) & 255, number & 255)


__version__ = _version_text(_tyx.version())

_FORMATS = {"fixed": 0, "adaptive": 1}
_FORMAT_NAMES = {number: name for name, number in _FORMATS.items()}
_METHODS = {"full": 0, "fast": 1, "mc": 2}

Info = namedtuple("Info", "width height channels format version chroma default_passes "
                          "encoding_time")
Info.__doc__ = """What a TYX file holds: size at scale 1, channels (1 or 3), format ("fixed" or
"adaptive"), TYX version, chroma (420, 444, 0 for grey), the passes of the picture the encoder
measured, and the stored encoding time in seconds."""

Block = namedtuple("Block", "plane x y width height domain_x domain_y domain_width "
                            "domain_height isometry text")
Block.__doc__ = """A range block and its map: plane (0 grey or luma, 1 Cb, 2 Cr), place and
size, the domain block (domain_width 0 for a flat block), the isometry 0..7, and the map's
numbers in words."""


def _picture(array):
    """The array as the C interface takes it: uint8, (H, W) or (H, W, 3), pixels side by side
    (rows may lie apart); a copy only when the layout needs one."""
    array = numpy.asarray(array)
    if array.dtype != numpy.uint8:
        raise TypeError("tyx.encode takes a uint8 array, not %s" % array.dtype)
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim not in (2, 3) or (array.ndim == 3 and array.shape[2] != 3):
        raise ValueError("tyx.encode takes an array of shape (H, W) or (H, W, 3), not %s"
                         % (array.shape,))
    channels = 1 if array.ndim == 2 else 3
    # Rows that run backwards or overlap (broadcast, as_strided) are copied too: the C call
    # takes rows at least a row's bytes apart.
    if array.strides[0] < array.shape[1] * channels or array.strides[1] != channels or (
            array.ndim == 3 and array.strides[2] != 1):
        array = numpy.ascontiguousarray(array)
    return array


def encode(array, format="adaptive", quality=None, bpp=None, psnr=None, threads=0, *,
           method=None, contrast_bits=None, brightness_bits=None, mc_percent=None, seed=None,
           chroma=None, grey=None, effort=None, max_memory=None, progress=None):
    """Encodes a uint8 picture of shape (H, W) or (H, W, 3) into the bytes of a TYX file.

    format: "adaptive" (TYX version 3, grey or colour) or "fixed" (the 8 x 8 grid, version 0).
    Adaptive: at most one of quality (0..100; 75 when none is given), bpp (the largest file of
    at most that many bits a pixel) and psnr (the smallest file reaching that many dB);
    chroma 420 or 444, grey (code a colour picture as its luma) and effort (1 quick .. 9
    exhaustive; the tool's default when not given). Fixed grid: method
    "full", "fast" or "mc", contrast_bits 5 or 6, brightness_bits 7 or 8, mc_percent
    10..100, seed (Monte-Carlo draws from the clock without one). threads: 0 for every
    hardware thread; max_memory in bytes (0: no limit). progress: a callable taking the
    percentage, 0 to 100, that stops the run (tyx.Error with status STOPPED) by returning
    False. The options of the other format are refused. The GIL is released while encoding.
    """
    if format not in _FORMATS:
        raise ValueError("format must be \"fixed\" or \"adaptive\", not %r" % (format,))
    options = {"format": _FORMATS[format], "threads": threads}
    if method is not None:
        if method not in _METHODS:
            raise ValueError("method must be \"full\", \"fast\" or \"mc\", not %r" % (method,))
        options["method"] = _METHODS[method]
    given = {"quality": quality, "bits_per_pixel": bpp, "psnr": psnr,
             "contrast_bits": contrast_bits, "brightness_bits": brightness_bits,
             "mc_percent": mc_percent, "seed": seed, "chroma": chroma, "grey": grey,
             "effort": effort, "max_memory": max_memory}
    options.update({key: value for key, value in given.items() if value is not None})
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable")
    return _tyx.encode(_picture(array), options, progress)


def decode(data, passes=None, scale=1.0):
    """The picture of a TYX file: a uint8 array of shape (H, W), or (H, W, 3) for colour,
    after `passes` passes (None: the picture the encoder measured) at a scale of 0.5, 1, 2
    or 4."""
    return _tyx.decode(data, float(scale), -1 if passes is None else int(passes))


def info(data):
    """What a TYX file holds (tyx.Info), read from its head and checked as a whole."""
    d = _tyx.info(data)
    d["format"] = _FORMAT_NAMES.get(d["format"], d["format"])
    return Info(**d)


def blocks(data):
    """Every range block of a TYX file with its map (tyx.Block), plane by plane in coding
    order."""
    return [Block(*b) for b in _tyx.blocks(data)]


class Decoder:
    """Decoding pass by pass: .picture starts as the grey start picture, each step() adds
    one pass, so n steps give the picture of decode(data, passes=n, scale=scale)."""

    def __init__(self, data, scale=1.0):
        self._decoder = _tyx.Decoder(data, float(scale))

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

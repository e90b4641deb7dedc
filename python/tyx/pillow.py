"""TYX files for Pillow: `import tyx.pillow` and Image.open("x.tyx") gives the picture the
encoder measured, mode L for grey and RGB for colour; im.save("x.tyx") (or format="TYX")
encodes an L or RGB picture with tyx.encode's keywords as save options (the code's format
as tyx_format="fixed" or "adaptive"):

    import tyx.pillow
    from PIL import Image
    Image.open("photo.tyx").save("photo.png")
    Image.open("photo.png").convert("L").save("photo.tyx", quality=60)
"""

from PIL import Image, ImageFile

import numpy

import tyx

_MAGIC = b"TYX"
_VERSIONS = (0, 1, 2, 3)


def _accept(prefix):
    return prefix[:3] == _MAGIC and len(prefix) >= 4 and prefix[3] in _VERSIONS


class TyxImageFile(ImageFile.ImageFile):
    format = "TYX"
    format_description = "TYX fractal image"

    def _open(self):
        # The head is checked with the whole file, as the codec reads it.
        try:
            info = tyx.info(self.fp.read())
        except tyx.Error as error:
            raise SyntaxError("not a TYX file that can be read: %s" % error) from error
        self._size = (info.width, info.height)
        self.mode = "L" if info.channels == 1 else "RGB"
        self.info["tyx_format"] = info.format
        self.info["tyx_version"] = info.version
        self.tile = [("TYX", (0, 0) + self._size, 0, None)]


class _TyxDecoder(ImageFile.PyDecoder):
    """The whole file at once: the picture the encoder measured."""

    _pulls_fd = True

    def decode(self, buffer):
        picture = tyx.decode(self.fd.read())
        self.set_as_raw(picture.tobytes())
        return -1, 0


def _save(im, fp, filename):
    if im.mode not in ("L", "RGB"):
        raise OSError("cannot write mode %s as TYX (convert to L or RGB)" % im.mode)
    keys = ("quality", "bpp", "psnr", "threads", "method", "contrast_bits", "brightness_bits",
            "mc_percent", "seed", "chroma", "grey", "max_memory")
    options = {key: im.encoderinfo[key] for key in keys if key in im.encoderinfo}
    # Pillow's own `format` names the file type: the code's format is `tyx_format`.
    if "tyx_format" in im.encoderinfo:
        options["format"] = im.encoderinfo["tyx_format"]
    fp.write(tyx.encode(numpy.asarray(im), **options))


Image.register_open(TyxImageFile.format, TyxImageFile, _accept)
Image.register_decoder("TYX", _TyxDecoder)
Image.register_save(TyxImageFile.format, _save)
Image.register_extension(TyxImageFile.format, ".tyx")
Image.register_mime(TyxImageFile.format, "image/x-tyx")

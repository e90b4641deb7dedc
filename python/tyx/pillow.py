"""TYX files for Pillow: `import tyx.pillow` and Image.open("x.tyx") gives the picture the
encoder measured, mode L for grey and RGB for colour, LA and RGBA with alpha, I;16 for grey of
more than 8 bits; colour of more than 8 bits has no Pillow mode and opens as 8-bit RGB (RGBA
with alpha), as does grey with alpha (LA): im.info["tyx_depth"] tells the file's bits a
sample, and tyx.decode gives all of them. The file's metadata is in im.info as Pillow's other
plugins hold it: "icc_profile" (bytes), "exif" (bytes beginning b"Exif\\0\\0", as Pillow's
PNG plugin gives it; im.getexif() reads it) and "xmp" (bytes; im.getxmp()).
im.save("x.tyx") (or format="TYX") encodes a picture with tyx.encode's keywords as save options
(the code's format as tyx_format="fixed" or "adaptive"; the adaptive code by default):

    import tyx.pillow
    from PIL import Image
    Image.open("photo.tyx").save("photo.png")
    Image.open("photo.png").save("photo.tyx", quality=60, effort=7)
    Image.open("logo.png").save("logo.tyx", lossless=True)

The adaptive code keeps what `tyx encode` keeps of a file: alpha (LA, La, RGBA, RGBa, PA and P
with transparency; lossless unless alpha_quality says otherwise), 16 bits (I;16 and I with
values 0..65535, coded at most at 12 bits unless lossless or depth says otherwise), and the
image's icc_profile, exif and xmp from im.info (or the save options of those names, which take
their place; strip=True keeps none). 1 is taken as L, P without transparency as RGB, RGBX as
RGB, CMYK as RGB (R = (255 - C)(255 - K) / 255, rounded once); colour stays colour unless every
pixel is grey. The fixed grid codes 8-bit grey, by the rules `tyx encode` converts a file for
it with: alpha composited over white, a depth other than 8 bits by v * 255 / max, a palette
expanded, in exact arithmetic rounded once; it keeps no metadata. A damaged TYX
file raises OSError with the library's reason, as Pillow's own plugins do; a file that is not
TYX at all is left to the other plugins. A picture of more than MAX_PIXELS pixels (64
megapixels) is refused at open with Pillow's DecompressionBombError. Image.draft and so
Image.thumbnail decode at an eighth, a quarter or half the size where that is enough. Save
options that tyx.encode does not know are Pillow's or another format's and are ignored, as
Pillow's plugins do, but for unknown ones that begin with tyx_, which are refused.
"""

import inspect

from PIL import Image, ImageFile

import numpy

import tyx

_MAGIC = b"TYX"


def _accept(prefix):
    # Any version: the library names the one it does not read.
    return prefix[:3] == _MAGIC and len(prefix) >= 4


# The most pixels a TYX picture opened here may have: the library's default (64 megapixels),
# as a small file may describe a picture whose decode takes gigabytes. 0 lifts the limit, and
# so does Pillow's own way, Image.MAX_IMAGE_PIXELS = None.
MAX_PIXELS = tyx.DEFAULT_MAX_PIXELS


def _limit():
    return 0 if Image.MAX_IMAGE_PIXELS is None else MAX_PIXELS


def _reason(error):
    return OSError("cannot read the TYX file: %s" % error.text)


class TyxImageFile(ImageFile.ImageFile):
    format = "TYX"
    format_description = "TYX fractal image"

    def _open(self):
        # The head alone (64 bytes tell any version's size); the body is read by load().
        self._tyx_head = self.fp.read(64)
        try:
            info = tyx.info(self._tyx_head)
        except tyx.Error as error:
            if error.status == tyx.Error.UNSUPPORTED_FILE:
                raise SyntaxError("not a TYX file") from error  # another plugin's turn
            raise _reason(error) from error
        limit = _limit()
        if limit and info.width * info.height > limit:
            raise Image.DecompressionBombError(
                "the TYX picture is %d x %d pixels, more than tyx.pillow.MAX_PIXELS allows "
                "(%d; 0 there, or Image.MAX_IMAGE_PIXELS = None, lifts the limit)"
                % (info.width, info.height, limit))
        self._size = (info.width, info.height)
        # Pillow's modes: 16 bits for grey alone (I;16), 8 bits for the rest.
        wide = info.depth > 8 and info.channels == 1 and not info.alpha
        if info.channels == 1:
            self.mode = "LA" if info.alpha else "I;16" if wide else "L"
        else:
            self.mode = "RGBA" if info.alpha else "RGB"
        self._tyx_decode = (16 if wide else 8, info.alpha)
        self.info["tyx_format"] = info.format
        self.info["tyx_version"] = info.version
        self.info["tyx_depth"] = info.depth  # above the mode's 8: tyx.decode gives 16 bits
        if info.metadata:
            # The boxes follow the head: the whole file is read for them (a TYX file's bytes
            # are few beside its picture's).
            self.fp.seek(0)
            try:
                boxes = tyx.metadata(self.fp.read())
            except tyx.Error as error:
                raise _reason(error) from error
            if "icc_profile" in boxes:
                self.info["icc_profile"] = boxes["icc_profile"]
            if "exif" in boxes:
                self.info["exif"] = tyx.EXIF_PREFIX + boxes["exif"]
            if "xmp" in boxes:
                self.info["xmp"] = boxes["xmp"]
        self.tile = [("TYX", (0, 0) + self._size, 0, (1.0,) + self._tyx_decode)]

    def getxmp(self):
        """The XMP packet as a dict (Pillow's reading of it), {} without one."""
        return self._getxmp(self.info["xmp"]) if "xmp" in self.info else {}

    def draft(self, mode, size):
        """Decodes at the smallest size the file offers (an eighth, a quarter or a half) at
        least as large as `size`, as Image.thumbnail asks; the mode stays."""
        if not size or len(self.tile) != 1 or self.tile[0][3][0] != 1.0:
            return None
        for scale in (0.125, 0.25, 0.5):
            try:
                width, height = tyx.decoded_size(self._tyx_head, scale, 0)
            except tyx.Error:  # a scale the file does not offer
                continue
            if width >= size[0] and height >= size[1]:
                self._size = (width, height)
                self.tile = [("TYX", (0, 0) + self._size, 0, (scale,) + self._tyx_decode)]
                return self.mode, (0, 0, width, height)
        return None


class _TyxDecoder(ImageFile.PyDecoder):
    """The whole file at once: the picture the encoder measured."""

    _pulls_fd = True

    def decode(self, buffer):
        try:
            scale, bits, alpha = self.args
            picture = tyx.decode(self.fd.read(), scale=scale, max_pixels=_limit(), bits=bits,
                                 alpha=alpha)
        except tyx.Error as error:
            raise _reason(error) from error
        # I;16 is little-endian whatever the machine's order.
        self.set_as_raw((picture.astype("<u2", copy=False) if bits == 16 else picture).tobytes())
        return -1, 0


def _to_8_bits(values, alpha, maximum, premultiplied):
    """v * 255 / max with alpha composited over white (values in thousandths), rounded once."""
    m = numpy.uint64(maximum)
    if alpha is None:
        numerator, denominator = values * 255, numpy.uint64(1000) * m
    else:
        a = alpha.astype(numpy.uint64)
        colour = values * m if premultiplied else values * a
        numerator = (colour + numpy.uint64(1000) * m * (m - a)) * 255
        denominator = numpy.uint64(1000) * m * m
    return ((2 * numerator + denominator) // (2 * denominator)).astype(numpy.uint8)


def _samples(im):
    """The picture's samples as the files the tool reads hold them: (grey or R, G, B planes,
    a plane each is multiplied by or None, alpha or None, the samples' maximum, whether the
    colour is premultiplied by alpha)."""
    mode = im.mode
    if mode == "1":
        im, mode = im.convert("L"), "L"
    elif mode in ("P", "PA"):
        # Expanded with its transparency; an opaque palette composites to itself.
        im, mode = im.convert("RGBA"), "RGBA"
    elif mode == "RGBX":
        im, mode = im.convert("RGB"), "RGB"
    a = numpy.asarray(im)
    if mode in ("L", "LA", "La", "RGB", "RGBA", "RGBa"):
        colour = mode.startswith("RGB")
        alpha = a[..., -1] if mode[-1] in "Aa" else None
        planes = [a[..., c] for c in range(3)] if colour else [a if a.ndim == 2 else a[..., 0]]
        return planes, None, alpha, 255, mode[-1] == "a"
    if mode.startswith("I;16") or mode == "I":
        if mode == "I" and a.size and (a.min() < 0 or a.max() > 65535):
            raise OSError("cannot write mode I as TYX: its values must lie between 0 and 65535 "
                          "(16 bits), not %d..%d" % (a.min(), a.max()))
        return [a], None, None, 65535, False
    if mode == "CMYK":
        # Ink to light: R = (255 - C)(255 - K), as the tool reads a CMYK file.
        light = 255 - a
        return [light[..., c] for c in range(3)], light[..., 3], None, 255 * 255, False
    raise OSError("cannot write mode %s as TYX (1, L, LA, La, P, PA, RGB, RGBA, RGBa, RGBX, "
                  "CMYK, I;16 or I)" % mode)


def _all_grey(rgb):
    return numpy.array_equal(rgb[..., 0], rgb[..., 1]) and \
        numpy.array_equal(rgb[..., 0], rgb[..., 2])


def picture_of(im, colour=True):
    """The 8-bit picture that `tyx encode` codes for the pixels of a Pillow image: (H, W) grey,
    or (H, W, 3) RGB when colour is wanted and not every pixel is grey."""
    if im.mode in ("L", "RGB"):
        picture = numpy.asarray(im)  # the library takes the luma of RGB as the tool does
        if im.mode == "RGB" and colour and _all_grey(picture):
            return numpy.ascontiguousarray(picture[..., 0])
        return picture
    planes, factor, alpha, maximum, premultiplied = _samples(im)
    height, width = planes[0].shape
    keep = colour and len(planes) == 3
    out = numpy.empty((height, width, 3) if keep else (height, width), numpy.uint8)
    # In bands of about 2^18 pixels, so that the 64-bit steps take a few megabytes.
    rows = max(1, (1 << 18) // max(width, 1))
    for top in range(0, height, rows):
        band = slice(top, top + rows)
        p = [plane[band].astype(numpy.uint64) for plane in planes]
        if factor is not None:
            p = [q * factor[band] for q in p]
        a = None if alpha is None else alpha[band]
        if keep:
            for c in range(3):
                out[band, :, c] = _to_8_bits(p[c] * 1000, a, maximum, premultiplied)
        else:
            luma = 299 * p[0] + 587 * p[1] + 114 * p[2] if len(p) == 3 else p[0] * 1000
            out[band] = _to_8_bits(luma, a, maximum, premultiplied)
    if keep and _all_grey(out):
        return numpy.ascontiguousarray(out[..., 0])  # every pixel grey: the grey picture
    return out


def whole_picture_of(im):
    """The picture the adaptive code takes for a Pillow image, as `tyx encode` takes its file:
    a uint8 or uint16 array of shape (H, W), (H, W, 2), (H, W, 3) or (H, W, 4), alpha kept,
    colour whose every pixel is grey as grey."""
    mode = im.mode
    if mode == "1":
        im, mode = im.convert("L"), "L"
    elif mode == "P":
        # Expanded, with alpha where the palette has a transparent entry.
        mode = "RGBA" if "transparency" in im.info else "RGB"
        im = im.convert(mode)
    elif mode in ("PA", "RGBa", "La"):
        mode = "LA" if mode == "La" else "RGBA"
        im = im.convert(mode)
    elif mode == "RGBX":
        im, mode = im.convert("RGB"), "RGB"
    if mode in ("L", "RGB", "CMYK"):
        return picture_of(im)
    if mode in ("LA", "RGBA"):
        a = numpy.asarray(im)
        if mode == "RGBA" and _all_grey(a):
            a = a[..., [0, 3]]
        return numpy.ascontiguousarray(a)
    if mode.startswith("I;16") or mode == "I":
        a = numpy.asarray(im)
        if mode == "I":
            if a.size and (a.min() < 0 or a.max() > 65535):
                raise OSError("cannot write mode I as TYX: its values must lie between 0 and "
                              "65535 (16 bits), not %d..%d" % (a.min(), a.max()))
            a = a.astype(numpy.uint16)
        return a
    raise OSError("cannot write mode %s as TYX (1, L, LA, La, P, PA, RGB, RGBA, RGBa, RGBX, "
                  "CMYK, I;16 or I)" % mode)


# The metadata keywords of tyx.encode, and the keys of im.info that hold them (Pillow's PNG
# plugin keeps XMP under its iTXt keyword).
_METADATA_KEYS = {"icc_profile": ("icc_profile",), "exif": ("exif",),
                  "xmp": ("xmp", "XML:com.adobe.xmp")}


def _metadata_of(im, info):
    """The metadata a save keeps: each save option of its name where given (None or b"" for
    none), else the image's own."""
    kept = {}
    for name, keys in _METADATA_KEYS.items():
        value = info[name] if name in info else next(
            (im.info[key] for key in keys if im.info.get(key)), None)
        if isinstance(value, Image.Exif):
            value = value.tobytes()
        if value:
            kept[name] = value
    return kept


# tyx.encode's keywords: every one is a save option (format as tyx_format, as Pillow's own
# `format` names the file type).
_ENCODE_KEYWORDS = [name for name in inspect.signature(tyx.encode).parameters
                    if name not in ("array", "format")]


def _save(im, fp, filename):
    info = im.encoderinfo
    options = {key: info[key] for key in _ENCODE_KEYWORDS if key in info}
    if "tyx_format" in info:
        options["format"] = info["tyx_format"]
    unknown = sorted(key for key in info if isinstance(key, str) and key.startswith("tyx_")
                     and key != "tyx_format")
    if unknown:
        raise TypeError("unknown TYX save option %s (the TYX options: tyx_format, %s)"
                        % (unknown[0], ", ".join(_ENCODE_KEYWORDS)))
    if options.get("format", "adaptive") == "fixed":
        fp.write(tyx.encode(picture_of(im, False), **options))
        return
    options.update(_metadata_of(im, info))
    fp.write(tyx.encode(whole_picture_of(im), **options))


Image.register_open(TyxImageFile.format, TyxImageFile, _accept)
Image.register_decoder("TYX", _TyxDecoder)
Image.register_save(TyxImageFile.format, _save)
Image.register_extension(TyxImageFile.format, ".tyx")
Image.register_mime(TyxImageFile.format, "image/x-tyx")

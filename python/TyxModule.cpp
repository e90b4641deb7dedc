// tyx._tyx: the C interface (tyx/tyx.h) for Python, the thinnest layer that NumPy and the GIL
// allow. The package (tyx/__init__.py) gives it its keywords, objects and the error class.

#include "tyx/tyx.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The package's factory of its exceptions (tyx.Error and its kinds), handed in once at
// import: called as factory(status, text).
py::object& ErrorFactory()
{
    static py::object* factory = new py::object();  // never destroyed: outlives the interpreter
    return *factory;
}

// The words of a refusal: the library's reason for the last refusal on this thread (the
// call that refused ran on it, without the GIL but on the same thread), else the status text.
std::string ReasonOf(tyx_status status)
{
    const char* reason = tyx_last_error();
    return reason && *reason ? reason : tyx_status_text(status);
}

// Raises the package's exception for a status with these words.
[[noreturn]] void Raise(tyx_status status, const std::string& text)
{
    py::object factory = ErrorFactory();
    if (!factory)
        throw std::runtime_error(text);
    py::object error = factory(static_cast<int>(status), text);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// A refusal that a call of the library has just returned.
void Check(tyx_status status)
{
    if (status != TYX_OK)
        Raise(status, ReasonOf(status));
}

// An array's shape for a picture: (H, W) for one channel, (H, W, C) for more.
std::vector<py::ssize_t> Shape(uint32_t width, uint32_t height, int channels)
{
    std::vector<py::ssize_t> shape = {height, width};
    if (channels != 1)
        shape.push_back(channels);
    return shape;
}

// Buffers from the library go back through tyx_free, not delete. Taking void* lets one deleter
// serve both the byte buffers and the tyx_block array.
struct Freed {
    void operator()(void* p) const { tyx_free(p); }
};

// A bytes-like object's bytes, kept alive while the call runs without the GIL.
struct Bytes {
    // The view taken here is held until the struct goes, and giving it back needs the GIL. Callers
    // therefore declare their Bytes outside the block that releases the GIL.
    explicit Bytes(const py::buffer& data) : info(data.request())
    {
        // The dimension test comes before strides[0], which a zero-dimensional buffer does not
        // have. A memoryview sliced with step 2 has stride 2 and is refused, since the C calls
        // take only a pointer and a length.
        if (info.itemsize != 1 || info.ndim != 1 || info.strides[0] != 1)
            throw py::type_error("TYX data must be bytes or a contiguous byte buffer");
    }
    const uint8_t* Data() const { return static_cast<const uint8_t*>(info.ptr); }
    size_t Size() const { return static_cast<size_t>(info.size); }
    py::buffer_info info;
};

py::array_t<uint8_t> PictureArray(const uint8_t* pixels, uint32_t width, uint32_t height,
                                  int channels)
{
    py::array_t<uint8_t> array(Shape(width, height, channels));
    std::memcpy(array.mutable_data(), pixels, size_t{width} * height * channels);
    return array;
}

// The progress hook: the encoder calls it on the thread that called tyx_encode, which holds
// no GIL then. An exception of the callable stops the run and is raised again afterwards.
struct Progress {
    // Encode keeps this object on its stack and passes its address as progress_user, so it has to
    // live until tyx_encode returns.
    py::object callable;
    std::unique_ptr<py::error_already_set> error;

    // Static, so that its address fits the C callback. Python errors are caught here because a C++
    // exception must not unwind through the C library's frames.
    static int Call(void* user, int percent)
    {
        auto* self = static_cast<Progress*>(user);
        py::gil_scoped_acquire gil;
        try {
            py::object result = self->callable(percent);
            // None means go on, so a callable without a return statement does not stop the run;
            // False or 0 does.
            return result.is_none() || py::bool_(result) ? 1 : 0;
        } catch (py::error_already_set& e) {
            self->error = std::make_unique<py::error_already_set>(std::move(e));
            return 0;
        }
    }
};

// Fields that the keywords of tyx.encode may set; the rest keep tyx_encode_options_init's.
void SetOption(tyx_encode_options& o, const std::string& name, const py::handle& value)
{
    if (name == "format")
        o.format = value.cast<int>();
    else if (name == "method")
        o.method = value.cast<int>();
    else if (name == "contrast_bits")
        o.contrast_bits = value.cast<int>();
    else if (name == "brightness_bits")
        o.brightness_bits = value.cast<int>();
    else if (name == "mc_percent")
        o.mc_percent = value.cast<int>();
    else if (name == "seed") {
        o.seeded = 1;
        o.seed = value.cast<uint32_t>();
    } else if (name == "quality")
        o.quality = value.cast<double>();
    else if (name == "bits_per_pixel")
        o.bits_per_pixel = value.cast<double>();
    else if (name == "psnr")
        o.psnr = value.cast<double>();
    else if (name == "chroma")
        o.chroma = value.cast<int>();
    else if (name == "grey")
        o.grey = value.cast<bool>() ? 1 : 0;
    else if (name == "threads")
        o.threads = value.cast<int>();
    else if (name == "max_memory")
        o.max_memory = value.cast<uint64_t>();
    else if (name == "effort")
        o.effort = value.cast<int>();
    else if (name == "tune")
        o.tune = value.cast<int>();
    else if (name == "depth")
        o.depth = value.cast<int>();
    else if (name == "lossless")
        o.lossless = value.cast<bool>() ? 1 : 0;
    else if (name == "alpha_quality")
        o.alpha_quality = value.cast<int>();
    else if (name == "strip")
        o.strip = value.cast<bool>() ? 1 : 0;
    else
        throw py::type_error("unknown encode option " + name);
}

// A picture's metadata as the package hands it in: bytes (or None) for "icc", "exif", "xmp".
struct Metadata {
    explicit Metadata(const py::dict& given)
    {
        for (const auto& [key, value] : given) {
            if (value.is_none())
                continue;
            const std::string name = key.cast<std::string>();
            std::string* box = name == "icc"    ? &icc
                               : name == "exif" ? &exif
                               : name == "xmp"  ? &xmp
                                                : nullptr;
            if (!box)
                throw py::type_error("unknown metadata " + name);
            *box = value.cast<std::string>();
        }
    }
    std::string icc, exif, xmp;
};

const uint8_t* BoxBytes(const std::string& box)
{
    return box.empty() ? nullptr : reinterpret_cast<const uint8_t*>(box.data());
}

// Encodes a picture of 1..4 channels of uint8 or uint16 samples (`depth` of them significant)
// with its metadata. A picture that needs nothing of version 4 (8-bit grey or RGB, lossy, no
// metadata) gives tyx_encode's file.
py::bytes Encode(const py::array& pixels, int depth, const py::dict& metadata,
                 const py::dict& options, const py::object& progress)
{
    // The package hands in a picture whose rows may be apart but whose pixels are not.
    const py::ssize_t item = pixels.itemsize();
    const py::ssize_t channels = pixels.ndim() == 3 ? pixels.shape(2) : 1;
    const bool wide = item == 2 && py::isinstance<py::array_t<uint16_t>>(pixels);
    if (!(item == 1 && py::isinstance<py::array_t<uint8_t>>(pixels)) && !wide)
        throw py::type_error("the picture's samples must be uint8 or uint16");
    if (pixels.ndim() < 2 || pixels.ndim() > 3 || channels < 1 || channels > 4 ||
        pixels.strides(1) != channels * item || (pixels.ndim() == 3 && pixels.strides(2) != item) ||
        pixels.strides(0) < 0)
        throw py::value_error("the picture's pixels must lie side by side");
    tyx_encode_options o;
    tyx_encode_options_init(&o);
    for (const auto& [key, value] : options)
        SetOption(o, key.cast<std::string>(), value);
    const Metadata boxes(metadata);
    Progress hook;
    if (!progress.is_none()) {
        hook.callable = progress;
        o.progress = Progress::Call;
        o.progress_user = &hook;
    }
    tyx_picture picture{};
    picture.pixels = pixels.data();
    picture.width = static_cast<uint32_t>(pixels.shape(1));
    picture.height = static_cast<uint32_t>(pixels.shape(0));
    picture.stride = static_cast<size_t>(pixels.strides(0));
    picture.channels = static_cast<int>(channels);
    picture.bits = wide ? 16 : 8;
    picture.depth = depth;
    picture.icc = BoxBytes(boxes.icc);
    picture.icc_size = boxes.icc.size();
    picture.exif = BoxBytes(boxes.exif);
    picture.exif_size = boxes.exif.size();
    picture.xmp = BoxBytes(boxes.xmp);
    picture.xmp_size = boxes.xmp.size();
    uint8_t* data = nullptr;
    size_t size = 0;
    tyx_status status;
    {
        py::gil_scoped_release release;
        status = tyx_encode_picture(&picture, &o, &data, &size);
    }
    std::unique_ptr<uint8_t, Freed> owned(data);
    if (hook.error)
        throw std::move(*hook.error);
    Check(status);
    return py::bytes(reinterpret_cast<const char*>(data), size);
}

// The decode settings of the package's keywords: the rest keep tyx_decode_options_init's.
tyx_decode_options DecodeOptions(double scale, int passes, int threads, uint64_t maxPixels)
{
    tyx_decode_options o;
    tyx_decode_options_init(&o);
    o.scale = scale;
    o.passes = passes;
    o.threads = threads;
    o.max_pixels = maxPixels;
    return o;
}

// Decodes into a new array of `channels` (1..4, alpha last for 2 and 4) of `bits` 8 (uint8)
// or 16 (uint16), sized from the head before anything is allocated.
py::array Decode(const py::buffer& file, double scale, int passes, int threads, uint64_t maxPixels,
                 int channels, int bits)
{
    const Bytes bytes(file);
    const tyx_decode_options o = DecodeOptions(scale, passes, threads, maxPixels);
    uint32_t width = 0, height = 0;
    Check(tyx_decoded_size(bytes.Data(), bytes.Size(), &o, &width, &height));
    const tyx_pixel_format format = {channels, bits, channels == 2 || channels == 4 ? 1 : 0, {0}};
    py::array array = bits == 16 ? py::array(py::array_t<uint16_t>(Shape(width, height, channels)))
                                 : py::array(py::array_t<uint8_t>(Shape(width, height, channels)));
    const size_t stride = size_t{width} * static_cast<size_t>(channels) * (bits / 8);
    auto* buffer = static_cast<uint8_t*>(array.mutable_data());
    const size_t bufferSize = stride * height;
    tyx_status status;
    {
        py::gil_scoped_release release;
        status = tyx_decode_into(bytes.Data(), bytes.Size(), &o, &format, buffer, bufferSize,
                                 stride, nullptr, nullptr);
    }
    Check(status);
    return array;
}

// The boxes of metadata a file holds, as stored: {"icc": bytes, ...}, those it has.
py::dict MetadataOf(const py::buffer& file)
{
    const Bytes bytes(file);
    py::dict d;
    for (const auto& [kind, name] :
         {std::pair{TYX_METADATA_ICC, "icc"}, std::pair{TYX_METADATA_EXIF, "exif"},
          std::pair{TYX_METADATA_XMP, "xmp"}}) {
        const uint8_t* box = nullptr;
        size_t size = 0;
        Check(tyx_get_metadata(bytes.Data(), bytes.Size(), kind, &box, &size));
        if (box)
            d[name] = py::bytes(reinterpret_cast<const char*>(box), size);
    }
    return d;
}

// The size a decode with these settings gives, from the head alone.
py::tuple DecodedSize(const py::buffer& file, double scale, uint64_t maxPixels)
{
    const Bytes bytes(file);
    const tyx_decode_options o = DecodeOptions(scale, -1, 1, maxPixels);
    uint32_t width = 0, height = 0;
    Check(tyx_decoded_size(bytes.Data(), bytes.Size(), &o, &width, &height));
    return py::make_tuple(width, height);
}

py::dict Info(const py::buffer& file)
{
    const Bytes bytes(file);
    tyx_info info;
    Check(tyx_get_info(bytes.Data(), bytes.Size(), &info));
    py::dict d;
    d["width"] = info.width;
    d["height"] = info.height;
    d["channels"] = info.channels;
    d["format"] = info.format;
    d["version"] = info.version;
    d["chroma"] = info.chroma;
    d["default_passes"] = info.default_passes;
    d["encoding_time"] = info.encoding_time;
    d["depth"] = info.depth;
    d["alpha"] = info.alpha != 0;
    d["lossless"] = info.lossless != 0;
    d["metadata"] = info.metadata;
    return d;
}

py::list Blocks(const py::buffer& file)
{
    const Bytes bytes(file);
    tyx_block* blocks = nullptr;
    size_t count = 0;
    Check(tyx_get_blocks(bytes.Data(), bytes.Size(), &blocks, &count));
    std::unique_ptr<tyx_block, Freed> owned(blocks);
    py::list list;
    for (size_t i = 0; i < count; ++i) {
        const tyx_block& b = blocks[i];
        // The package receives these eleven values by position, so their order is part of the
        // interface. The text is copied because the blocks are freed on return.
        list.append(py::make_tuple(b.plane, b.x, b.y, b.width, b.height, b.domain_x, b.domain_y,
                                   b.domain_width, b.domain_height, b.isometry,
                                   std::string(b.text)));
    }
    return list;
}

// The pass-by-pass decoder.
class Decoder {
public:
    Decoder(const py::buffer& file, double scale, int threads, uint64_t maxPixels)
    {
        const Bytes bytes(file);
        const tyx_decode_options o = DecodeOptions(scale, -1, threads, maxPixels);
        tyx_decoder* decoder = nullptr;
        tyx_status status;
        {
            py::gil_scoped_release release;
            status = tyx_decoder_create_ex(bytes.Data(), bytes.Size(), &o, &decoder);
        }
        Check(status);
        m_decoder.reset(decoder);
    }
    // A pass runs without the GIL; the lock keeps another thread's step or picture of the same
    // decoder (which is not safe to share) from running beside it.
    void Step()
    {
        tyx_status status;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            status = tyx_decoder_pass(m_decoder.get());
        }
        Check(status);
    }
    int Passes() const
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        return tyx_decoder_passes(m_decoder.get());
    }
    py::array_t<uint8_t> Picture() const
    {
        uint32_t width = 0, height = 0;
        int channels = 0;
        std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
        {
            py::gil_scoped_release release;  // a step of another thread may hold the lock
            lock.lock();
        }
        const uint8_t* pixels = tyx_decoder_picture(m_decoder.get(), &width, &height, &channels);
        if (!pixels)
            Raise(TYX_ERROR_INTERNAL, tyx_status_text(TYX_ERROR_INTERNAL));
        return PictureArray(pixels, width, height, channels);
    }

private:
    struct Release {
        void operator()(tyx_decoder* d) const { tyx_decoder_free(d); }
    };
    std::unique_ptr<tyx_decoder, Release> m_decoder;
    // Mutable because the const getters lock it too.
    mutable std::mutex m_mutex;
};

}  // namespace

PYBIND11_MODULE(_tyx, m)
{
    m.doc() = "The TYX fractal image codec's C interface (use the tyx package).";
    m.def("_set_error", [](py::object factory) { ErrorFactory() = std::move(factory); });
    m.def("version", [] { return tyx_version(); });
    m.def("status_text",
          [](int status) { return std::string(tyx_status_text(static_cast<tyx_status>(status))); });
    m.def("encode", &Encode, py::arg("pixels"), py::arg("depth"), py::arg("metadata"),
          py::arg("options"), py::arg("progress"));
    m.def("decode", &Decode, py::arg("data"), py::arg("scale"), py::arg("passes"),
          py::arg("threads"), py::arg("max_pixels"), py::arg("channels"), py::arg("bits"));
    m.def("metadata", &MetadataOf, py::arg("data"));
    m.def("decoded_size", &DecodedSize, py::arg("data"), py::arg("scale"), py::arg("max_pixels"));
    m.def("default_max_pixels", [] {
        tyx_decode_options o;
        tyx_decode_options_init(&o);
        return o.max_pixels;
    });
    m.def("info", &Info, py::arg("data"));
    m.def("blocks", &Blocks, py::arg("data"));
    py::class_<Decoder>(m, "Decoder")
        .def(py::init<const py::buffer&, double, int, uint64_t>(), py::arg("data"),
             py::arg("scale"), py::arg("threads"), py::arg("max_pixels"))
        .def("step", &Decoder::Step)
        .def_property_readonly("passes", &Decoder::Passes)
        .def_property_readonly("picture", &Decoder::Picture);
}

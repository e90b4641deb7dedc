// The lossless code on PNM/PAM pictures (P5, P6 and P7 of 1 to 4 channels, 8 or 16 bits): for
// each file its size, the stream's bytes, bits per pixel and the best of a few encode and
// decode times on the threads asked for; every stream is decoded and compared with the source.
//
//     tyx_lossless_bench [--threads N] [--repeat N] [--effort E] FILE...
// prints one line a file: name width height channels depth bytes bpp encode-ms decode-ms

#include "codec/lossless/Lossless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The samples lie row by row with the channels of a pixel side by side, each in 16 bits whatever
// the depth. The depth is the bit count that the file's maxval needs, not the width of a sample in
// the file.
struct Picture {
    uint32_t width = 0, height = 0;
    int channels = 0, depth = 8;
    std::vector<uint16_t> samples;
};

// Reads the header as text and then the raster as bytes from the same stream. On false the picture
// may be partly filled, so the caller has to drop it.
bool ReadPnm(const std::string& path, Picture& picture)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    if (!(in >> magic))
        return false;
    uint32_t maxval = 0;
    if (magic == "P5" || magic == "P6") {
        picture.channels = magic == "P5" ? 1 : 3;
        in >> picture.width >> picture.height >> maxval;
        // Formatted reading stops right behind maxval; the one whitespace byte that ends the
        // header must go, or every sample would shift by a byte.
        in.get();
    } else if (magic == "P7") {
        std::string key;
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH")
                in >> picture.width;
            else if (key == "HEIGHT")
                in >> picture.height;
            else if (key == "DEPTH")
                in >> picture.channels;
            else if (key == "MAXVAL")
                in >> maxval;
            else {
                // Keys that don't matter here, such as TUPLTYPE, are dropped with the rest of
                // their line, so that their values are not taken for keys.
                std::string rest;
                std::getline(in, rest);
            }
        }
        in.get();
    } else {
        return false;
    }
    // Width, height, channels and maxval start at zero, so a P7 header that leaves one out is
    // turned down here as well.
    if (!in || picture.width == 0 || picture.height == 0 || picture.channels < 1 ||
        picture.channels > 4 || maxval == 0 || maxval > 65535)
        return false;
    // The smallest depth whose largest value reaches maxval: 255 gives 8, 256 gives 9, and 1000
    // gives 10 because 511 is too small and 1023 is enough.
    picture.depth = 1;
    while ((1u << picture.depth) - 1 < maxval)
        ++picture.depth;
    const size_t n = size_t(picture.width) * picture.height * size_t(picture.channels);
    picture.samples.resize(n);
    const int bytes = maxval > 255 ? 2 : 1;
    std::vector<uint8_t> raw(n * size_t(bytes));
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    // A raster cut short fails; bytes after a complete one are not looked at.
    if (size_t(in.gcount()) != raw.size())
        return false;
    // Two-byte samples have the high byte first: 0x12 0x34 becomes 0x1234.
    for (size_t i = 0; i < n; ++i)
        picture.samples[i] =
            bytes == 2 ? uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]) : uint16_t(raw[i]);
    return true;
}

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

// An option that comes last, without its value, is taken as a file name. A file that can't be read
// or doesn't come back exactly counts as a failure and makes the exit status 1, but the remaining
// files still run.
int main(int argc, char** argv)
{
    int threads = 1, repeat = 3, effort = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--effort" && i + 1 < argc)
            effort = std::atoi(argv[++i]);
        else
            files.push_back(a);
    }
    int failures = 0;
    for (const std::string& file : files) {
        Picture picture;
        if (!ReadPnm(file, picture)) {
            std::fprintf(stderr, "%s: not a PNM/PAM picture this program reads\n", file.c_str());
            ++failures;
            continue;
        }
        std::vector<uint8_t> stream;
        // Start values above any real time, so that the first round replaces them; repeat is at
        // least 1, so there is one.
        double encodeMs = 1e30, decodeMs = 1e30;
        std::vector<uint16_t> back(picture.samples.size());
        bool exact = true;
        for (int r = 0; r < repeat; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            stream = lossless::Encode(picture.samples.data(), picture.width, picture.height,
                                      picture.channels, picture.depth, effort, threads);
            // This reading ends the encode time and starts the decode time. The comparison with
            // the source comes after the last reading and is not timed.
            auto t1 = std::chrono::steady_clock::now();
            const CodeFault fault =
                lossless::Decode(stream.data(), stream.size(), picture.width, picture.height,
                                 picture.channels, picture.depth, back.data(), threads);
            auto t2 = std::chrono::steady_clock::now();
            encodeMs = std::min(encodeMs, Milliseconds(t1 - t0));
            decodeMs = std::min(decodeMs, Milliseconds(t2 - t1));
            exact = exact && fault == CodeFault::None && back == picture.samples;
        }
        // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
        const std::string name = file.substr(file.find_last_of('/') + 1);
        // Bits are counted per pixel, not per sample: an 8-bit picture of 3 channels has 24 before
        // coding.
        std::printf("%s %u %u %d %d %zu %.4f %.1f %.1f%s\n", name.c_str(), picture.width,
                    picture.height, picture.channels, picture.depth, stream.size(),
                    8.0 * double(stream.size()) / (double(picture.width) * picture.height),
                    encodeMs, decodeMs, exact ? "" : " NOT-EXACT");
        if (!exact)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}

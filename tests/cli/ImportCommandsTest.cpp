// The tools on the files of the import library: encode, info and convert read them and say
// what was converted; convert writes exactly the raster that encode encodes; decode writes
// PNG by the name; damaged files are refused with the import library's reason.

#include "TestFiles.h"
#include "ToolRunner.h"
#include "image/GrayImage.h"
#include "image/ImageMetrics.h"
#include "import/ImageImport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// F_OK asks only whether the path is there, not whether it can be read.
bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::string Fixture(const std::string& name)
{
    return TestData("import/" + name);
}

// Each test gets a new fixture object and with it an empty scratch folder, so a check that an
// output is absent can't be upset by another test.
class CliImport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scratch.Create("tyx-import")); }
    std::string Out(const std::string& name) const { return m_scratch.Path() + "/" + name; }
    ScratchFolder m_scratch;
};

// The BMP that convert --grey writes holds the import library's raster, and the fixed grid
// encodes it: encoding the BMP and the original gives the same TYX file.
TEST_F(CliImport, ConvertGreyWritesTheRasterThatEncodeEncodes)
{
    // One file for each of six file types, so the agreement is tested across the readers and not
    // for a single one.
    const char* files[] = {"jpeg-orient6.jpg", "png-rgba16.png",          "webp-lossless-rgba.webp",
                           "pnm-p6-16.ppm",    "tiff-rgb8-zip-tiled.tif", "bmp-rle4.bmp"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string bmp = Out("grey.bmp");
        const ToolResult r = RunTool(std::string("convert ") + ShellQuote(Fixture(name)) + " " +
                                     ShellQuote(bmp) + " --grey");
        ASSERT_EQ(r.status, 0) << r.out;
        // The report must come from the conversion itself; RunTool collects stderr along with
        // stdout, so it is found on either stream.
        EXPECT_NE(r.out.find("converted to 8-bit grey from"), std::string::npos) << r.out;

        CGrayImage expected, written;
        // The expected raster comes from calling the library directly in this process, without the
        // tool.
        ASSERT_TRUE(ImportImageFile(Fixture(name), expected).ok);
        CFile in(bmp, CFile::modeRead);
        ASSERT_TRUE(written.ReadBitmap(in));  // the strict reader, as Open uses it
        // Both sides must agree before the memcmp, which reads the same number of bytes from each
        // buffer.
        ASSERT_EQ(written.m_nWidth, expected.m_nWidth);
        ASSERT_EQ(written.m_nHeight, expected.m_nHeight);
        // Compares one byte per pixel, with the rows following each other without padding.
        // `size_t{}` makes the product a size_t before it can overflow a narrower type.
        EXPECT_EQ(std::memcmp(written.m_pPixels, expected.m_pPixels,
                              size_t{expected.m_nWidth} * expected.m_nHeight),
                  0);

        const std::string fromOriginal = Out("a.tyx"), fromBmp = Out("b.tyx");
        // `--method fast` belongs to the fixed grid alone and so selects it. Without it encode
        // would use the adaptive code, which keeps colour, and the grey BMP could not give the
        // same file as a colour original.
        const ToolResult e = RunTool(std::string("encode ") + ShellQuote(Fixture(name)) + " " +
                                     ShellQuote(fromOriginal) + " --method fast");
        ASSERT_EQ(e.status, 0) << e.out;
        EXPECT_NE(e.out.find(std::string(name) + ": "), std::string::npos) << e.out;
        EXPECT_NE(e.out.find("image, converted to 8-bit grey from"), std::string::npos) << e.out;
        ASSERT_EQ(RunTool(std::string("encode ") + ShellQuote(bmp) + " " + ShellQuote(fromBmp) +
                          " --method fast")
                      .status,
                  0);
        // Byte 10 and 11 of the head hold the encoding time; all else must agree.
        const std::string a = ReadWholeFile(fromOriginal), b = ReadWholeFile(fromBmp);
        // Makes sure there are bytes after the head's time field, so that the last comparison is
        // not one of two empty strings and substr(12) stays in range.
        ASSERT_GT(a.size(), 12u);
        EXPECT_EQ(a.substr(0, 10), b.substr(0, 10));
        // Together with the line above this leaves out just bytes 10 and 11, which may differ
        // between two runs on the same raster.
        EXPECT_EQ(a.substr(12), b.substr(12));
    }
}

// Without --grey, convert writes the picture of the adaptive code, whole: a PNG that reads back
// to the very picture (channels, alpha, depth, metadata), or a BMP of its 8-bit grey or RGB
// that says once on stderr what it could not keep.
TEST_F(CliImport, ConvertWritesTheWholePicture)
{
    for (const char* name :
         {"png-rgba16.png", "jpeg-orient6.jpg", "bmp-rle8.bmp", "tiff-rgb8-icc.tif", "png-g16.png",
          "png-rgb8-equal.png", "full-png-rgba16-orient6.png", "full-png-g16-meta.png"}) {
        SCOPED_TRACE(name);
        CPicture source;
        ASSERT_TRUE(ImportFullPictureFile(Fixture(name), source).ok);
        // True when the source has something a BMP can't keep: alpha, a depth other than 8 bits,
        // or metadata. It decides below whether the note is due.
        const bool more = source.HasAlpha() || source.depth != 8 || !source.metadata.Empty();
        for (const char* out : {"c.png", "c.bmp"}) {
            SCOPED_TRACE(out);
            const std::string path = Out(out);
            const ToolResult r = RunTool(std::string("convert ") + ShellQuote(Fixture(name)) + " " +
                                         ShellQuote(path));
            ASSERT_EQ(r.status, 0) << r.out;
            // The third character tells the two names apart: 'b' in "c.bmp", 'p' in "c.png".
            const bool bmp = out[2] == 'b';
            const size_t note = r.out.find("a BMP file keeps 8-bit grey or RGB");
            // Checks both directions: the note must appear for a BMP that loses something, and
            // must be absent for a PNG or for a BMP that loses nothing.
            EXPECT_EQ(note != std::string::npos, bmp && more) << r.out;
            if (note != std::string::npos) {
                EXPECT_EQ(r.out.find("a BMP file keeps", note + 1), std::string::npos);  // once
            }
            CPicture back;
            // Reads the output with the same full import as the source, so the two pictures can be
            // compared field by field.
            const ImportResult read = ImportFullPictureFile(path, back);
            ASSERT_TRUE(read.ok) << read.error;
            ASSERT_EQ(back.width, source.width);
            ASSERT_EQ(back.height, source.height);
            if (bmp) {
                const std::string bytes = ReadWholeFile(path);
                // Byte 28 is the low byte of the bits per pixel in a BMP head: 24 for a colour
                // source, 8 for a grey one.
                EXPECT_EQ(bytes[28], source.Colour() ? 24 : 8);
                EXPECT_EQ(back.depth, 8);
                EXPECT_FALSE(back.HasAlpha());
                // Samples and metadata are compared for PNG only, since a BMP may rightly have
                // lost depth, alpha or metadata.
                continue;
            }
            EXPECT_EQ(back.channels, source.channels);
            EXPECT_EQ(back.depth, source.depth);
            EXPECT_TRUE(back.samples == source.samples);
            EXPECT_EQ(back.metadata.icc, source.metadata.icc);
            EXPECT_EQ(back.metadata.exif, source.metadata.exif);
            EXPECT_EQ(back.metadata.xmp, source.metadata.xmp);
        }
    }
}

// info must give both readings of one file: the grey raster it is converted to and the whole
// picture that is kept.
TEST_F(CliImport, InfoDescribesAnImportedImage)
{
    const ToolResult r = RunTool(std::string("info ") + ShellQuote(Fixture("png-rgba16.png")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("PNG image, 37 x 21 pixels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("converted to 8-bit grey from 16-bit RGB with alpha"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("whole picture: kept 16-bit RGB with alpha"), std::string::npos) << r.out;
    // A file the strict reader reads is still described by it.
    const ToolResult strict = RunTool(std::string("info ") + ShellQuote(TestData("camera128.bmp")));
    // "bits per pixel" is part of the strict reader's description; the line for the imported PNG
    // above has no such words.
    EXPECT_NE(strict.out.find("BMP image, 128 x 128 pixels, 8 bits per pixel"), std::string::npos)
        << strict.out;
}

// Each fixture is cut short and given to three commands. All must fail with the same reason and
// leave no output behind.
TEST_F(CliImport, DamagedFilesAreRefusedWithTheLibrarysReason)
{
    struct Case {
        const char* fixture;
        // The number of bytes kept from the start of the file. It must be smaller than the
        // fixture, or substr would return the whole file and nothing would be damaged.
        size_t keep;
        // The beginning of the reason is enough, as it is searched for right after the file's
        // name.
        const char* reason;
    } cases[] = {
        {"png-rgba16.png", 400, "not a PNG file: the file ends early"},
        {"jpeg-progressive.jpg", 300, "not a JPEG file: Premature end of JPEG file"},
        {"webp-lossy.webp", 100, "not a WebP file"},
        {"bmp-rgb24.bmp", 1000, "not a BMP file: the file ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string cut = Out(std::string("cut-") + c.fixture);
        // The temporary stream is closed at the end of this statement, so the cut file is complete
        // on disk before the tool opens it.
        std::ofstream(cut, std::ios::binary) << ReadWholeFile(Fixture(c.fixture)).substr(0, c.keep);
        for (const char* command : {"encode", "convert", "info"}) {
            const std::string name = command;
            // convert takes only .png or .bmp as output unless told otherwise. Another extension
            // would be refused as a usage error before the damaged input mattered.
            const std::string out = Out(name == "encode" ? "out.tyx" : "out.bmp");
            std::string args = name + " " + ShellQuote(cut);
            // info takes the input alone, so no output is passed to it.
            if (name != "info") {
                args += " ";
                args += ShellQuote(out);
            }
            const ToolResult r = RunTool(args);
            // Status 1 is a failed run; a usage error would give 2.
            EXPECT_EQ(r.status, 1) << command << ": " << r.out;
            // Every message names its file.
            EXPECT_NE(r.out.find("tyx: " + cut + ": " + c.reason), std::string::npos)
                << command << ": " << r.out;
            EXPECT_FALSE(Exists(out)) << command;
        }
    }
}

TEST_F(CliImport, DecodeWritesPngByTheName)
{
    // The upper-case extension shows that the choice of PNG ignores case.
    const std::string code = Out("c.tyx"), png = Out("c.PNG"), bmp = Out("c.bmp");
    ASSERT_EQ(RunTool(std::string("encode ") + ShellQuote(TestData("camera128.bmp")) + " " +
                      ShellQuote(code) + " --method fast")
                  .status,
              0);
    ASSERT_EQ(RunTool(std::string("decode ") + ShellQuote(code) + " " + ShellQuote(png)).status, 0);
    ASSERT_EQ(RunTool(std::string("decode ") + ShellQuote(code) + " " + ShellQuote(bmp)).status, 0);
    // The eight bytes of the PNG signature. The hex escape ends before the P, which is no hex
    // digit.
    EXPECT_EQ(ReadWholeFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    CGrayImage fromPng, fromBmp;
    const ImportResult read = ImportImageFile(png, fromPng);
    ASSERT_TRUE(read.ok) << read.error;
    // The PNG must itself be 8-bit grey; a grey picture stored as RGB would be reported as
    // converted.
    EXPECT_EQ(read.conversion, "8-bit grey, no conversion");
    CFile in(bmp, CFile::modeRead);
    ASSERT_TRUE(fromBmp.ReadBitmap(in));
    ASSERT_EQ(fromPng.m_nWidth, fromBmp.m_nWidth);
    // Both files come from one TYX file, so the pixels must be identical. The count is that of the
    // 128 x 128 input.
    EXPECT_EQ(std::memcmp(fromPng.m_pPixels, fromBmp.m_pPixels, 128 * 128), 0);
}

// Two colour pictures: the PSNR of each plane, their 6:1:1 mean, the RGB PSNR and the SSIM of
// Y, as the metrics compute them; a colour and a grey one: the colour one's luma.
TEST_F(CliImport, PsnrOfColourPictures)
{
    const std::string a = Fixture("tiff-rgb8-zip-tiled.tif"), b = Fixture("png-rgba8.png");
    ToolResult r = RunTool("psnr " + ShellQuote(a) + " " + ShellQuote(b));
    ASSERT_EQ(r.status, 0) << r.out;
    ImportedPicture pa, pb;
    ASSERT_TRUE(ImportPictureFile(a, pa).ok && ImportPictureFile(b, pb).ok);
    // The expected figures are measured here on the imported pictures and then printed with the
    // tool's own layout.
    const ColorMetrics m = MeasureColor(pa.rgb, pb.rgb);
    char want[512];
    std::snprintf(want, sizeof want,
                  "PSNR Y              %.2f dB\nPSNR Cb             %.2f dB\n"
                  "PSNR Cr             %.2f dB\nPSNR 6:1:1          %.2f dB\n"
                  "PSNR RGB            %.2f dB\nSSIM Y              %.6f\n",
                  m.psnrY, m.psnrCb, m.psnrCr, m.psnr611, m.psnrRgb, m.ssimY);
    // Searching for the six lines as one block also checks their order, their padding and that
    // nothing stands between them.
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;

    r = RunTool("psnr " + ShellQuote(b) + " " + ShellQuote(Fixture("webp-lossless-rgba.webp")));
    ASSERT_EQ(r.status, 0) << r.out;
    // Equal colour planes have no error, so the PSNR is infinite and prints as "inf", while the
    // SSIM reaches exactly 1.
    EXPECT_NE(r.out.find("PSNR 6:1:1          inf dB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SSIM Y              1.000000"), std::string::npos) << r.out;

    const std::string grey = Out("grey.bmp");
    // The grey file is made from `b` itself, so the luma of `b` must match it without error and
    // give "inf" below.
    ASSERT_EQ(RunTool("convert " + ShellQuote(b) + " " + ShellQuote(grey) + " --grey").status, 0);
    r = RunTool("psnr " + ShellQuote(grey) + " " + ShellQuote(b));
    ASSERT_EQ(r.status, 0) << r.out;
    // The grey file is the first argument here and the colour one the second; the message must
    // still tell which is which.
    EXPECT_NE(r.out.find("is in colour, " + grey + " is grey: the luma of"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("PSNR                inf dB"), std::string::npos) << r.out;

    // The colour picture on standard input is read once: its luma comes from the same bytes.
    for (const std::string& args : {"- " + ShellQuote(grey), ShellQuote(grey) + " -"}) {
        // RunTool ties standard input to /dev/null, so this command line is built by hand: `<`
        // feeds the colour picture to the "-" argument and `2>&1` adds the messages to the output.
        // Both orders of the arguments are tried.
        r = RunCommandLine(ShellQuote(TYX_TOOL) + " psnr " + args + " 2>&1 <" + ShellQuote(b));
        ASSERT_EQ(r.status, 0) << args << ": " << r.out;
        // Standard input has no file name, so the message calls it "-".
        EXPECT_NE(r.out.find("the luma of - is compared"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("PSNR                inf dB"), std::string::npos) << r.out;
    }
}

TEST_F(CliImport, ConvertRefusesToOverwriteItsInput)
{
    // Works on a copy, so a run that did overwrite its input would not destroy the fixture.
    const std::string copy = Out("p.png");
    std::ofstream(copy, std::ios::binary) << ReadWholeFile(Fixture("png-rgb8.png"));
    const ToolResult r =
        RunTool(std::string("convert ") + ShellQuote(copy) + " " + ShellQuote(copy));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("is the input image"), std::string::npos) << r.out;
    // The refusal must come before the output is opened, or the input would already be cut to
    // nothing.
    EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(Fixture("png-rgb8.png")));
    // Leaving out the output is a usage error, hence 2 and not the 1 of the refusal above.
    EXPECT_EQ(RunTool(std::string("convert ") + ShellQuote(copy)).status, 2);
}

}  // namespace

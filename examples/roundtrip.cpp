// Encodes an image file into a TYX code and decodes it again, through the codec's one encode
// and one decode call, as a program outside TYX would:
//
//   tyx-roundtrip IN.(bmp|tif) OUT.tyx OUT.bmp
//
// The code is written to OUT.tyx, read back from there and decoded (at the original size, for
// the passes the encoder measured) into OUT.bmp.

#include "codec/CodeFormat.h"
#include "image/GrayImage.h"
#include "platform/File.h"

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN.(bmp|tif) OUT.tyx OUT.bmp\n", argv[0]);
        return 2;
    }
    try {
        CGrayImage image;
        {
            CFile in(argv[1], CFile::modeRead);
            // A refused file's reason, where the reader has one, goes to stderr.
            if (!image.ReadImage(in)) {
                std::fprintf(stderr, "%s: not an 8-bit BMP or TIFF image\n", argv[1]);
                return 1;
            }
        }

        EncodeRequest request;  // the defaults: the adaptive code at quality 75
        CRunContext run;        // the stop request and progress, for a caller on another thread
        EncodeFigures figures;
        const std::unique_ptr<CCode> code = EncodeImage(image, request, run, figures);
        if (!code) {
            std::fprintf(stderr, "the encoding was stopped\n");
            return 1;
        }
        {
            CFile out(argv[2], CFile::modeCreate | CFile::modeWrite);
            code->Write(out);
            out.Flush();
        }

        std::unique_ptr<CCode> read;
        {
            CFile in(argv[2], CFile::modeRead);
            read = ReadAnyCode(in);
        }
        CGrayImage decoded;
        if (!read || !DecodeCode(*read, 1.0, -1, decoded)) {
            std::fprintf(stderr, "%s: cannot be decoded\n", argv[2]);
            return 1;
        }
        CFile bmp(argv[3], CFile::modeCreate | CFile::modeWrite);
        decoded.WriteBitmap(bmp);
        bmp.Flush();

        std::printf("%s: %u x %u, %s code of %llu bytes in %.2f s, image error %d, PSNR %.2f dB\n",
                    argv[1], image.m_nWidth, image.m_nHeight, read->Format().Name(),
                    static_cast<unsigned long long>(figures.fileBytes), figures.seconds,
                    figures.imageError, figures.psnr);
        return 0;
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.ErrorText().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}

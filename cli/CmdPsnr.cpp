/*
 * Reads two pictures, brings them to the same kind and size, and prints how far they differ. Each
 * is first read in colour if it has any; when just one is, that one is read a second time as grey.
 * From then on both colour flags agree, and the flag of the first selects the colour or the grey
 * measures. The inputs stay in an array until the end because the second reading may need the
 * bytes already held.
 */
#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/ImageFiles.h"
#include "cli/Summary.h"
#include "image/ImageMetrics.h"
#include "platform/File.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

const char* kUsage =
    "usage: tyx psnr A B\n"
    "\n"
    "Compares two images of the same size, each any image that tyx reads. Two grey images:\n"
    "the mean squared error, the PSNR (10 log10(255^2 / MSE), \"inf\" for identical images)\n"
    "and the SSIM (11 x 11 Gaussian window, sigma 1.5, K1 = 0.01, K2 = 0.03; 1 for identical\n"
    "images). Two colour images: the PSNR of Y, Cb and Cr (JFIF matrix, unrounded), their\n"
    "6:1:1 mean (6 Y + Cb + Cr) / 8, the PSNR over R, G and B, and the SSIM of Y. A colour and\n"
    "a grey image: the colour one's luma (its grey picture of the fixed grid) against the grey.\n";

std::string Db(double psnr)
{
    if (std::isinf(psnr))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

// The conversion is printed only after a successful read; on false the reason has already been
// reported.
bool ReadPicture(CFile& in, const std::string& path, ImportedPicture& picture)
{
    cli::ImageOrigin origin;
    if (!cli::ReadAnyPicture(in, path, picture, origin))
        return false;
    cli::PrintConversion(path, origin);
    return true;
}

// The grey picture of the fixed grid of an input already read in colour. Standard input and a
// FIFO cannot be read twice: their bytes, kept in memory, are read again; a file is opened anew.
bool ReadGreyAgain(std::unique_ptr<CFile>& in, const std::string& path, CGrayImage& grey)
{
    // A picture in colour came through the import library, which closes a file on disk before
    // reading it by path, so only a memory file can simply be rewound.
    if (dynamic_cast<CMemFile*>(in.get()))
        in->Seek(0);
    else
        in = cli::OpenInput(path);
    cli::ImageOrigin origin;
    return cli::ReadAnyImage(*in, path, grey, origin);
}

}  // namespace

namespace cli {

int CmdPsnr(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const auto& a : args)
        if (a.size() > 1 && a[0] == '-')
            return UsageError("psnr", "unknown option " + a, kUsage);
    if (args.size() != 2)
        return UsageError("psnr", "expects two images", kUsage);

    ImportedPicture pa, pb;
    // The second input is opened only once the first has been read, so a refusal of the first ends
    // the command without touching the second.
    std::unique_ptr<CFile> in[2] = {OpenInput(args[0]), nullptr};
    if (!ReadPicture(*in[0], args[0], pa))
        return 1;
    in[1] = OpenInput(args[1]);
    if (!ReadPicture(*in[1], args[1], pb))
        return 1;
    // A colour picture against a grey one: its grey picture of the fixed grid.
    for (int k = 0; k < 2 && pa.colour != pb.colour; ++k) {
        ImportedPicture& p = k == 0 ? pa : pb;
        if (!p.colour)
            continue;
        if (!ReadGreyAgain(in[k], args[k], p.grey))
            return 1;
        // Makes the two flags equal, which ends the loop and sends the size check and the measures
        // below to p.grey.
        p.colour = false;
        std::printf("%s is in colour, %s is grey: the luma of %s is compared\n", args[k].c_str(),
                    args[1 - k].c_str(), args[k].c_str());
    }
    const unsigned wa = pa.colour ? pa.rgb.Width() : pa.grey.m_nWidth;
    const unsigned ha = pa.colour ? pa.rgb.Height() : pa.grey.m_nHeight;
    const unsigned wb = pb.colour ? pb.rgb.Width() : pb.grey.m_nWidth;
    const unsigned hb = pb.colour ? pb.rgb.Height() : pb.grey.m_nHeight;
    // Compared after the grey re-read, so these are the sizes of the pictures that are really
    // measured.
    if (wa != wb || ha != hb) {
        std::fprintf(stderr, "tyx psnr: %s is %u x %u pixels but %s is %u x %u pixels\n",
                     args[0].c_str(), wa, ha, args[1].c_str(), wb, hb);
        return 1;
    }
    if (pa.colour) {
        const ColorMetrics m = MeasureColor(pa.rgb, pb.rgb);
        std::printf("PSNR Y              %s dB\n", Db(m.psnrY).c_str());
        std::printf("PSNR Cb             %s dB\n", Db(m.psnrCb).c_str());
        std::printf("PSNR Cr             %s dB\n", Db(m.psnrCr).c_str());
        // Luma counts six times: 40 dB for Y and 44 dB for both Cb and Cr give (240 + 44 + 44) / 8
        // = 41 dB.
        std::printf("PSNR 6:1:1          %s dB\n", Db(m.psnr611).c_str());
        std::printf("PSNR RGB            %s dB\n", Db(m.psnrRgb).c_str());
        std::printf("SSIM Y              %.6f\n", m.ssimY);
        return 0;
    }
    const double mse = MeanSquaredError(pa.grey, pb.grey);
    std::printf("mean squared error  %.4f\n", mse);
    // By the formula in the usage, a mean squared error of 1 gives 10 log10(65025) = 48.13 dB.
    std::printf("PSNR                %s dB\n", PsnrText(mse).c_str());
    std::printf("SSIM                %.6f\n", StructuralSimilarity(pa.grey, pb.grey));
    return 0;
}

}  // namespace cli

// Writes the small files of large pictures in tests/data/huge: valid codes whose every root is
// one flat block, so that a few kilobytes describe hundreds of megapixels (what a reader of
// untrusted files must refuse before it allocates the picture).
//
//   tyx_make_huge FOLDER

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveModels.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/ColorCode.h"
#include "codec/adaptive/MeanGrid.h"
#include "codec/adaptive/RangeEncoder.h"
#include "platform/File.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace adaptive;

namespace {

// A plane of flat 32 x 32 blocks of one grey level, sliced as the encoder slices it.
CAdaptiveCode FlatPlane(int width, int height, int grey)
{
    CAdaptiveCode plane;
    plane.m_nWidth = static_cast<uint16_t>(width);
    plane.m_nHeight = static_cast<uint16_t>(height);
    plane.m_version = CAdaptiveCode::kSliced;
    plane.m_params.passes = 1;
    const Params& p = plane.m_params;
    const int pw = plane.PaddedWidth(), ph = plane.PaddedHeight();
    const Lattice lattice{pw, ph, p.radius, p.stepShift};
    const int rows = CAdaptiveCode::SliceRows(width, height) * kRoot;
    std::vector<std::vector<uint8_t>> slices;
    for (int top = 0; top < ph; top += rows) {
        const int bottom = std::min(ph, top + rows);
        RangeEncoder encoder;
        auto models = StartModels(CAdaptiveCode::kSliced);
        MeanGrid grid(pw, bottom - top, top);
        for (int y = top; y < bottom; y += kRoot)
            for (int x = 0; x < pw; x += kRoot) {
                std::vector<uint8_t> splits{0};
                std::vector<Leaf> leaves(1);
                leaves[0].mean = static_cast<uint16_t>(grey * 8);
                std::vector<int16_t> levels;
                TreeCursor tree{splits, leaves, levels};
                bool bad = false;
                CodeRoot(encoder, *models, grid, p, lattice, x, y, tree, bad);
            }
        slices.push_back(encoder.Finish());
    }
    plane.SetSlices(slices);
    return plane;
}

bool Save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file)
        std::fclose(file);
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    return ok;
}

std::vector<uint8_t> Colour(int side, ChromaLayout layout)
{
    CColorCode code;
    code.m_nWidth = code.m_nHeight = static_cast<uint16_t>(side);
    code.m_layout = layout;
    const int chroma = ChromaSide(side, layout);
    code.m_planes[0] = FlatPlane(side, side, 90);
    code.m_planes[1] = FlatPlane(chroma, chroma, 150);
    code.m_planes[2] = FlatPlane(chroma, chroma, 100);
    return code.Bytes();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tyx_make_huge FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = Save(folder + "/c16384-444.tyx", Colour(16384, ChromaLayout::Full));
    ok = Save(folder + "/c16384-420.tyx", Colour(16384, ChromaLayout::Half)) && ok;
    ok = Save(folder + "/g65535x4096.tyx", FlatPlane(65535, 4096, 200).Bytes()) && ok;
    return ok ? 0 : 1;
}

// The mean final probability of every context of the adaptive code over a set of its files,
// printed as the table of codec/adaptive/AdaptiveInitial.h:
//   tyx_adaptive_contexts FILE.tyx...
// The files are read with the contexts they were written with; a new table changes the format,
// so files made before it no longer read.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/RangeDecoder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

using namespace adaptive;

int main(int argc, char** argv)
{
    const size_t n = sizeof(Models) / sizeof(Bin);
    std::vector<double> sum(n, 0);
    int files = 0;
    for (int a = 1; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto code = CAdaptiveCode::FromBytes(bytes.data(), bytes.size());
        if (!code) {
            std::fprintf(stderr, "%s: not an adaptive code\n", argv[a]);
            return 1;
        }
        // The reader's own walk over the body, keeping the contexts at its end.
        const Params& p = code->m_params;
        const int pw = code->PaddedWidth(), ph = code->PaddedHeight();
        const Lattice lattice{pw, ph, p.radius, p.stepShift};
        RangeDecoder decoder(bytes.data() + CAdaptiveCode::kHeadSize,
                             bytes.size() - CAdaptiveCode::kHeadSize);
        auto models = std::make_unique<Models>();
        MeanGrid grid(pw, ph);
        bool bad = false;
        std::vector<uint8_t> splits;
        std::vector<Leaf> leaves;
        std::vector<int16_t> levels;
        TreeCursor tree{splits, leaves, levels};
        for (int y = 0; y < ph; y += kRoot)
            for (int x = 0; x < pw; x += kRoot)
                CodeRoot(decoder, *models, grid, p, lattice, x, y, tree, bad);
        const Bin* bins = reinterpret_cast<const Bin*>(models.get());
        for (size_t i = 0; i < n; ++i)
            sum[i] += bins[i].p;
        ++files;
    }
    if (files == 0)
        return 2;
    std::printf("// %zu contexts, mean over %d files\n", n, files);
    for (size_t i = 0; i < n; ++i) {
        const int v = static_cast<int>(sum[i] / files + 0.5);
        std::printf("%4d,%s", v < 32 ? 32 : v > 4064 ? 4064 : v, i % 12 == 11 ? "\n" : " ");
    }
    std::printf("\n");
    return 0;
}

// Trains and compares the probability models of the adaptive code on a set of its files:
//   tyx_adaptive_contexts [--models first|mixed] [--sizes] FILE.tyx...
// Each file (grey, or every plane of a colour one) is read as written, then its decisions are
// coded again with the chosen models. Prints the mean final probability of every context as
// the table of codec/adaptive/AdaptiveInitial.h (1/4096 for the first models, 1/65536 for the
// mixed ones); with --sizes, each file's body bytes as written and as coded again instead. A
// new table changes the format of the models it is for.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/ColorCode.h"
#include "codec/adaptive/RangeEncoder.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

using namespace adaptive;

namespace {

// Codes the plane's decisions again with fresh models of `set`; returns the body's bytes and
// adds the final probabilities to sum.
// Bits by kind of every plane, as written and as coded again.
std::array<double, kKinds> g_before{}, g_after{};

size_t Recode(const CAdaptiveCode& plane, ModelSet set, std::vector<double>& sum)
{
    const Params& p = plane.m_params;
    const int pw = plane.PaddedWidth(), ph = plane.PaddedHeight();
    const Lattice lattice{pw, ph, p.radius, p.stepShift};
    std::vector<uint8_t> splits = plane.m_splits;
    std::vector<Leaf> leaves = plane.m_leaves;
    std::vector<int16_t> levels = plane.m_levels;
    TreeCursor tree{splits, leaves, levels};
    RangeEncoder encoder;
    auto models = std::make_unique<Models>(set);
    MeanGrid grid(pw, ph);
    bool bad = false;
    for (int y = 0; y < ph; y += kRoot)
        for (int x = 0; x < pw; x += kRoot)
            CodeRoot(encoder, *models, grid, p, lattice, x, y, tree, bad);
    for (int k = 0; k < kKinds; ++k) {
        g_before[k] += plane.m_bits[k] / 256.0;
        g_after[k] += encoder.Bits()[k] / 256.0;
    }
    const Bin* bins = models->Contexts();
    for (size_t i = 0; i < Models::kContexts; ++i)
        sum[i] += set == ModelSet::kMixed ? (bins[i].fast + bins[i].slow) / 2.0 : bins[i].p;
    return bad ? 0 : encoder.Finish().size();
}

}  // namespace

int main(int argc, char** argv)
{
    ModelSet set = ModelSet::kFirst;
    bool sizes = false;
    std::vector<double> sum(Models::kContexts, 0);
    int planes = 0;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--models") == 0 && a + 1 < argc) {
            set = std::strcmp(argv[++a], "mixed") == 0 ? ModelSet::kMixed : ModelSet::kFirst;
            continue;
        }
        if (std::strcmp(argv[a], "--sizes") == 0) {
            sizes = true;
            continue;
        }
        std::ifstream in(argv[a], std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<const CAdaptiveCode*> list;
        auto grey = CAdaptiveCode::FromBytes(bytes.data(), bytes.size());
        auto colour = grey ? nullptr : CColorCode::FromBytes(bytes.data(), bytes.size());
        if (grey)
            list.push_back(grey.get());
        else if (colour)
            for (const CAdaptiveCode& plane : colour->m_planes)
                list.push_back(&plane);
        else {
            std::fprintf(stderr, "%s: not an adaptive code\n", argv[a]);
            return 1;
        }
        size_t before = 0, after = 0;
        for (const CAdaptiveCode* plane : list) {
            before += plane->m_body.size();
            const size_t n = Recode(*plane, set, sum);
            if (n == 0) {
                std::fprintf(stderr, "%s: cannot be coded again\n", argv[a]);
                return 1;
            }
            after += n;
            ++planes;
        }
        if (sizes)
            std::printf("%s %zu %zu %zu\n", argv[a], bytes.size(), before, after);
    }
    if (planes == 0)
        return 2;
    if (sizes) {
        for (int k = 0; k < kKinds; ++k)
            std::fprintf(stderr, "%-9s %12.0f %12.0f %+6.2f%%\n", KindName(k), g_before[k],
                         g_after[k], 100 * (g_after[k] / g_before[k] - 1));
        return 0;
    }
    const bool mixed = set == ModelSet::kMixed;
    const int lo = mixed ? 64 : 32, hi = mixed ? 65472 : 4064;
    std::printf("// %zu contexts, mean over %d planes\n", Models::kContexts, planes);
    for (size_t i = 0; i < Models::kContexts; ++i) {
        const int v = static_cast<int>(sum[i] / planes + 0.5);
        std::printf(mixed ? "%5d,%s" : "%4d,%s",
                    v < lo   ? lo
                    : v > hi ? hi
                             : v,
                    i % (mixed ? 10 : 12) == (mixed ? 9 : 11) ? "\n" : " ");
    }
    std::printf("\n");
    return 0;
}

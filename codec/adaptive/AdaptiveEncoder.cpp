#include "codec/adaptive/AdaptiveEncoder.h"

#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/search/Jobs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/System.h"

namespace adaptive {

Encoder::Encoder(const CGrayImage& image, const Settings& settings)
    : m_settings(settings),
      m_visibleWidth(image.m_nWidth),
      m_visibleHeight(image.m_nHeight),
      m_width((image.m_nWidth + kRoot - 1) / kRoot * kRoot),
      m_height((image.m_nHeight + kRoot - 1) / kRoot * kRoot),
      m_contrastBits(settings.contrastBits),
      m_radius(settings.radius),
      m_stepShift(settings.stepShift)
{
    // Edge replication to whole roots: the padding costs few bits and no visible error.
    m_padded.resize(static_cast<size_t>(m_width) * m_height);
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* source =
            image.m_pPixels +
            static_cast<size_t>(std::min(y, m_visibleHeight - 1)) * m_visibleWidth;
        uint8_t* row = &m_padded[static_cast<size_t>(y) * m_width];
        std::memcpy(row, source, m_visibleWidth);
        std::fill(row + m_visibleWidth, row + m_width, source[m_visibleWidth - 1]);
    }
}

bool Encoder::RunSearch(const EncodeRequest& request, CFractalCodec& run, int from, int to)
{
    m_stop = &run.m_bStop;
    m_threads = request.threads > 0 ? request.threads : HardwareThreadCount();
    m_priority = request.priority;
    m_search = std::make_unique<Search>(m_padded.data(), m_width, m_height, m_contrastBits,
                                        m_radius, m_stepShift, m_settings.largeRadius);
    return m_search->Run(request.reference, request.threads, request.priority, run, from, to);
}

int Encoder::MeanQOf(double lambda) const
{
    // lambda = kappa (4 x 4 mean step in quarter grey levels)^2
    const int q =
        static_cast<int>(std::lround(24 * std::log2(2 * std::sqrt(lambda / m_settings.kappa))));
    return std::clamp(q, 0, 255);
}

namespace {

struct Node {
    double cost = 0;
    uint8_t choice = 0;  // split symbol
    uint8_t fractal = 0;
    uint8_t level = 0;
    uint16_t residualCount = 0;
};

// The DCT basis as the decoder's integers describe it.
const double* BasisD(int log)
{
    static const std::array<std::vector<double>, kRootLog + 1> tables = [] {
        std::array<std::vector<double>, kRootLog + 1> t;
        for (int l = 0; l <= kRootLog; ++l) {
            const int n = 1 << l;
            const int32_t* b = Basis(l);
            for (int i = 0; i < n * n; ++i)
                t[l].push_back(b[i] / 16384.0);
        }
        return t;
    }();
    return tables[log].data();
}

// Transforms a residual, quantises its AC coefficients in scan order into levels[k - 1] and
// returns the change of the squared error; count is the last position with a level.
double Quantise(int lw, int lh, const double* e, double step, double rounding, int maxLevel,
                int16_t* levels, double* kept, int& count)
{
    const int w = 1 << lw, h = 1 << lh;
    const double* bw = BasisD(lw);
    const double* bh = BasisD(lh);
    double t[kRoot * kRoot], x[kRoot * kRoot];
    for (int v = 0; v < h; ++v)
        for (int j = 0; j < w; ++j) {
            double sum = 0;
            for (int i = 0; i < h; ++i)
                sum += bh[v * h + i] * e[i * w + j];
            t[v * w + j] = sum;
        }
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            double sum = 0;
            for (int j = 0; j < w; ++j)
                sum += t[v * w + j] * bw[u * w + j];
            x[v * w + u] = sum;
        }
    const std::vector<uint16_t>& scan = Scan(lw, lh);
    count = 0;
    double change = 0;
    for (int k = 1; k < w * h; ++k) {
        const double c = x[scan[k]], a = c < 0 ? -c : c;
        int level = static_cast<int>(a / step + rounding);
        if (level > maxLevel)
            level = maxLevel;
        levels[k - 1] = static_cast<int16_t>(c < 0 ? -level : level);
        kept[k - 1] = 0;
        if (level) {
            count = k;
            const double d = a - level * step;
            kept[k - 1] = d * d - a * a;
            change += kept[k - 1];
        }
    }
    return change;
}

template <class F>
uint32_t CostOf(F&& f)
{
    CostCoder c;
    f(c);
    return c.m_cost;
}

// The best end of a quantised residual: the last level kept where D + lambda R is least, D
// counting the levels dropped after it. Rates as CodeResidual codes them. Returns the rate of
// the kept levels and sets count and the error change.
uint32_t Truncate(Models& m, int sc, int n, const int16_t* levels, const double* kept, double lam,
                  int& count, double& change)
{
    const auto& cost = CostTable();
    auto bit = [&](const Bin& b, int v) { return cost[v ? 4096 - b.p : b.p]; };
    uint32_t running = 0;
    double error = 0;
    double bestJ = 0;
    int best = 0;
    uint32_t bestRate = 0;
    double bestChange = 0;
    int previous = 0;
    for (int k = 1; k <= count; ++k) {
        const int b = Bucket(k);
        const int level = levels[k - 1];
        running += bit(m.significant[sc][b][previous], level != 0);
        if (level == 0) {
            previous = 0;
            continue;
        }
        const int magnitude = level < 0 ? -level : level;
        running += bit(m.greaterOne[sc][b][previous], magnitude > 1);
        if (magnitude > 1) {
            bool unused = false;
            running += CostOf([&](CostCoder& c) {
                CodeUnsigned(c, m.magnitudePrefix[sc], m.magnitudeSuffix[sc], magnitude - 2,
                             kResidualKind, unused);
            });
        }
        running += bit(m.sign[sc], level < 0);
        previous = magnitude > 1 ? 2 : 1;
        error += kept[k - 1];
        const uint32_t rate = running + (k == n - 1 ? 0 : bit(m.last[sc][b], 1));
        const double j = error + lam * rate;
        if (best == 0 || j < bestJ) {
            bestJ = j;
            best = k;
            bestRate = rate;
            bestChange = error;
        }
        if (k < n - 1)
            running += bit(m.last[sc][b], 0);
    }
    count = best;
    change = bestChange;
    return bestRate;
}

}  // namespace

// The models' costs, frozen for one row of roots: the roots of a row are decided together (in
// parallel) and then coded in order, so that no decision depends on the thread count.
struct Encoder::Rates {
    uint32_t split[kShapes][3], type[kShapes][2], residual[kShapes][2][2], isometry[2][8];
    std::vector<uint32_t> contrast, offsetX, offsetY;
};

struct Encoder::Scratch {
    std::vector<Node> nodes[kShapes];
    std::vector<int16_t> chosen[kShapes];
    std::vector<int16_t> trial = std::vector<int16_t>(kRoot * kRoot);
    std::vector<double> residual = std::vector<double>(kRoot * kRoot);
    std::vector<double> domain = std::vector<double>(kRoot * kRoot);
    std::vector<double> kept = std::vector<double>(kRoot * kRoot);
    Scratch()
    {
        for (int lw = kMinLog; lw <= kRootLog; ++lw)
            for (int lh = kMinLog; lh <= kRootLog; ++lh) {
                nodes[ShapeIndex(lw, lh)].resize((kRoot >> lw) * (kRoot >> lh));
                chosen[ShapeIndex(lw, lh)].resize(kRoot * kRoot);
            }
    }
};

struct Encoder::Plan {
    std::vector<uint8_t> splits;
    std::vector<Leaf> leaves;
    std::vector<int16_t> levels;
};

void Encoder::MakeRates(Models& m, Rates& r) const
{
    const Search& search = *m_search;
    const int levels = search.Levels(), positions = 2 * m_radius + 1;
    const int offsetBits = OffsetBits(m_radius), limit = (1 << m_contrastBits) - 1;
    for (int lw = kMinLog; lw <= kRootLog; ++lw)
        for (int lh = kMinLog; lh <= kRootLog; ++lh) {
            const int s = ShapeIndex(lw, lh);
            for (int sym = 0; sym < 3; ++sym)
                r.split[s][sym] = CostOf([&](CostCoder& c) { CodeSplit(c, m, lw, lh, sym); });
            for (int t = 0; t < 2; ++t) {
                r.type[s][t] = CostOf([&](CostCoder& c) { CodeType(c, m, lw, lh, t); });
                for (int f = 0; f < 2; ++f)
                    r.residual[s][t][f] =
                        CostOf([&](CostCoder& c) { c.Bit(m.residual[s][t], f, kResidualKind); });
            }
        }
    r.contrast.resize(static_cast<size_t>(kSizeClasses) * levels);
    r.offsetX.resize(static_cast<size_t>(kSizeClasses) * positions);
    r.offsetY.resize(r.offsetX.size());
    for (int sc = 0; sc < kSizeClasses; ++sc) {
        for (int level = 0; level < levels; ++level)
            r.contrast[sc * levels + level] = CostOf(
                [&](CostCoder& c) { CodeContrast(c, m, sc, search.Contrast(level), limit); });
        for (int o = 0; o < positions; ++o) {
            r.offsetX[sc * positions + o] = CostOf(
                [&](CostCoder& c) { CodeTree(c, m.offsetX[sc], offsetBits, o, kDomainKind); });
            r.offsetY[sc * positions + o] = CostOf(
                [&](CostCoder& c) { CodeTree(c, m.offsetY[sc], offsetBits, o, kDomainKind); });
        }
    }
    for (int k = 0; k < 8; ++k) {
        r.isometry[1][k] = CostOf([&](CostCoder& c) { CodeIsometry(c, m, true, k); });
        r.isometry[0][k] = CostOf([&](CostCoder& c) { CodeIsometry(c, m, false, k & 3); });
    }
}

// Bottom-up over every rectangle of one root, children before parents: the least
// D + lambda R of leaving it whole (flat or a map, with or without a residual) or splitting it.
void Encoder::DecideRoot(int x0, int y0, double lambda, const Params& p, const Rates& rates,
                         const MeanGrid& grid, Models& m, Scratch& scratch, Plan& plan) const
{
    const Search& search = *m_search;
    const Lattice& lattice = search.Grid();
    const int levels = search.Levels(), positions = 2 * m_radius + 1;
    const double lam = lambda / 256.0;  // costs are in 1/256 bit
    const double residualStep = p.ResidualStep8() / 8.0;
    const double contrastUnit = 1.0 / (1 << m_contrastBits);
    const int maxLevel = p.MaxLevel();

    for (int area = 2 * kMinLog; area <= 2 * kRootLog; ++area)
        for (int lw = kMinLog; lw <= kRootLog; ++lw) {
            const int lh = area - lw;
            if (lh < kMinLog || lh > kRootLog)
                continue;
            const int s = ShapeIndex(lw, lh), w = 1 << lw, h = 1 << lh, n = w * h;
            const int sc = SizeClass(lw, lh), step = MeanStep(p.meanQ, lw, lh);
            const Search::Shape& shape = search.At(lw, lh);
            const int across = kRoot >> lw;
            for (int iy = 0; iy < (kRoot >> lh); ++iy)
                for (int ix = 0; ix < across; ++ix) {
                    const int x = x0 + ix * w, y = y0 + iy * h, slot = iy * across + ix;
                    const size_t index = static_cast<size_t>(y >> lh) * shape.columns + (x >> lw);
                    const int64_t sr = shape.sum[index], srr = shape.squares[index];
                    const int want = static_cast<int>((sr * 8 + n / 2) / n);
                    const int pred = grid.Predict(x, y, w, h);
                    const int diff = QuantiseMean(want, pred, step);
                    const double mh = (pred + diff * step) / 8.0;
                    const double flat =
                        static_cast<double>(srr) - 2 * mh * static_cast<double>(sr) + n * mh * mh;
                    bool unused = false;
                    const uint32_t mean0 =
                        CostOf([&](CostCoder& c) { CodeMeanDiff(c, m, 0, sc, diff, unused); });
                    const uint32_t mean1 =
                        CostOf([&](CostCoder& c) { CodeMeanDiff(c, m, 1, sc, diff, unused); });
                    Node best;
                    const uint32_t flatRate = rates.split[s][0] + rates.type[s][0] + mean0;
                    best.cost = flat + lam * (flatRate + rates.residual[s][0][0]);
                    const uint32_t base = rates.split[s][0] + rates.type[s][1] + mean1;
                    uint32_t mapRate = 0;
                    double mapError = 0;
                    for (int level = 0; level < levels; ++level) {
                        const uint32_t cand = shape.candidate[index * levels + level];
                        if (cand == kNoCandidate || !m_settings.maps)
                            continue;
                        const int iso = CandidateIsometry(cand);
                        const uint32_t rate =
                            base + rates.contrast[sc * levels + level] +
                            (lw == lh ? rates.isometry[1][iso]
                                      : rates.isometry[0][RectIndex(iso)]) +
                            rates.offsetX[sc * positions + CandidateOffsetX(cand)] +
                            rates.offsetY[sc * positions + CandidateOffsetY(cand)];
                        const double error = flat + shape.gain[index * levels + level];
                        const double j = error + lam * (rate + rates.residual[s][1][0]);
                        if (j < best.cost) {
                            best.cost = j;
                            best.fractal = 1;
                            best.level = static_cast<uint8_t>(level);
                            mapRate = rate;
                            mapError = error;
                        }
                    }
                    // With a residual: on the flat block, and on the best map.
                    const uint8_t* range = &m_padded[static_cast<size_t>(y) * m_width + x];
                    const int bestFractal = best.fractal, bestLevel = best.level;
                    for (int fractal = 0; fractal <= bestFractal; ++fractal) {
                        double* e = scratch.residual.data();
                        if (fractal) {
                            const uint32_t cand = shape.candidate[index * levels + bestLevel];
                            const int dx = lattice.Corner(x, lw, CandidateOffsetX(cand));
                            const int dy = lattice.Corner(y, lh, CandidateOffsetY(cand));
                            double* d = scratch.domain.data();
                            double dm = 0;
                            for (int i = 0; i < h; ++i) {
                                const uint8_t* a =
                                    &m_padded[static_cast<size_t>(dy + 2 * i) * m_width + dx];
                                for (int j = 0; j < w; ++j) {
                                    const double v = (a[2 * j] + a[2 * j + 1] + a[m_width + 2 * j] +
                                                      a[m_width + 2 * j + 1]) /
                                                     4.0;
                                    d[i * w + j] = v;
                                    dm += v;
                                }
                            }
                            dm /= n;
                            const double sv = search.Contrast(bestLevel) * contrastUnit;
                            const int iso = CandidateIsometry(cand);
                            for (int i = 0; i < h; ++i)
                                for (int j = 0; j < w; ++j) {
                                    int si, sj;
                                    IsometrySource(iso, i, j, w, h, si, sj);
                                    e[i * w + j] = range[static_cast<size_t>(i) * m_width + j] -
                                                   mh - sv * (d[si * w + sj] - dm);
                                }
                        } else {
                            for (int i = 0; i < h; ++i)
                                for (int j = 0; j < w; ++j)
                                    e[i * w + j] = range[static_cast<size_t>(i) * m_width + j] - mh;
                        }
                        int count = 0;
                        Quantise(lw, lh, e, residualStep, m_settings.rounding, maxLevel,
                                 scratch.trial.data(), scratch.kept.data(), count);
                        if (count == 0)
                            continue;
                        double change = 0;
                        const uint32_t rate =
                            Truncate(m, ResidualClass(sc, fractal), n, scratch.trial.data(),
                                     scratch.kept.data(), lam, count, change) +
                            rates.residual[s][fractal][1] + (fractal ? mapRate : flatRate);
                        const double j = (fractal ? mapError : flat) + change + lam * rate;
                        if (j < best.cost) {
                            best.cost = j;
                            best.fractal = static_cast<uint8_t>(fractal);
                            best.level = static_cast<uint8_t>(fractal ? bestLevel : 0);
                            best.residualCount = static_cast<uint16_t>(count);
                            std::copy_n(scratch.trial.begin(), count, &scratch.chosen[s][slot * n]);
                        }
                    }
                    if (lh > kMinLog) {
                        const std::vector<Node>& half = scratch.nodes[ShapeIndex(lw, lh - 1)];
                        const double j = half[(2 * iy) * across + ix].cost +
                                         half[(2 * iy + 1) * across + ix].cost +
                                         lam * rates.split[s][1];
                        if (j < best.cost)
                            best = Node{j, 1, 0, 0, 0};
                    }
                    if (lw > kMinLog) {
                        const std::vector<Node>& half = scratch.nodes[ShapeIndex(lw - 1, lh)];
                        const int a2 = 2 * across;
                        const double j = half[iy * a2 + 2 * ix].cost +
                                         half[iy * a2 + 2 * ix + 1].cost + lam * rates.split[s][2];
                        if (j < best.cost)
                            best = Node{j, 2, 0, 0, 0};
                    }
                    scratch.nodes[s][slot] = best;
                }
        }

    // The chosen tree as splits, leaves (wanted means) and residual levels.
    plan.splits.clear();
    plan.leaves.clear();
    plan.levels.clear();
    std::function<void(int, int, int, int)> emit = [&](int x, int y, int lw, int lh) {
        const int slot = ((y - y0) >> lh) * (kRoot >> lw) + ((x - x0) >> lw);
        const Node& node = scratch.nodes[ShapeIndex(lw, lh)][slot];
        plan.splits.push_back(node.choice);
        if (node.choice == 1) {
            emit(x, y, lw, lh - 1);
            emit(x, y + (1 << (lh - 1)), lw, lh - 1);
            return;
        }
        if (node.choice == 2) {
            emit(x, y, lw - 1, lh);
            emit(x + (1 << (lw - 1)), y, lw - 1, lh);
            return;
        }
        const Search::Shape& shape = search.At(lw, lh);
        const size_t index = static_cast<size_t>(y >> lh) * shape.columns + (x >> lw);
        const int n = 1 << (lw + lh);
        Leaf leaf;
        leaf.mean = static_cast<uint16_t>((shape.sum[index] * 8 + n / 2) / n);
        leaf.fractal = node.fractal;
        if (node.fractal) {
            const uint32_t cand = shape.candidate[index * levels + node.level];
            leaf.contrast = static_cast<int8_t>(search.Contrast(node.level));
            leaf.isometry = static_cast<uint8_t>(CandidateIsometry(cand));
            leaf.offsetX = static_cast<uint8_t>(CandidateOffsetX(cand));
            leaf.offsetY = static_cast<uint8_t>(CandidateOffsetY(cand));
        }
        if (node.residualCount) {
            leaf.residualCount = node.residualCount;
            leaf.residualStart = static_cast<uint32_t>(plan.levels.size());
            const int16_t* from = &scratch.chosen[ShapeIndex(lw, lh)][slot * n];
            plan.levels.insert(plan.levels.end(), from, from + node.residualCount);
        }
        plan.leaves.push_back(leaf);
    };
    emit(x0, y0, kRootLog, kRootLog);
}

std::unique_ptr<CAdaptiveCode> Encoder::Decide(double lambda, int meanQ) const
{
    auto code = std::make_unique<CAdaptiveCode>();
    code->m_nWidth = static_cast<uint16_t>(m_visibleWidth);
    code->m_nHeight = static_cast<uint16_t>(m_visibleHeight);
    Params& p = code->m_params;
    p.meanQ = meanQ;
    p.contrastBits = m_contrastBits;
    p.radius = m_radius;
    p.stepShift = m_stepShift;
    p.residualShift = m_settings.residualShift;

    auto models = std::make_unique<Models>();
    RangeEncoder encoder;
    // Until a block is coded, its cells predict with the picture's own means.
    MeanGrid grid(m_width, m_height);
    for (int cy = 0; cy < m_height / kCell; ++cy)
        for (int cx = 0; cx < m_width / kCell; ++cx) {
            int sum = 0;
            for (int i = 0; i < kCell; ++i)
                for (int j = 0; j < kCell; ++j)
                    sum += m_padded[static_cast<size_t>(cy * kCell + i) * m_width + cx * kCell + j];
            grid.Fill(cx * kCell, cy * kCell, kCell, kCell, (sum + 1) / 2);
        }

    const int roots = m_width / kRoot;
    const int workers = std::max(1, std::min(m_threads, roots));
    std::vector<std::unique_ptr<Scratch>> scratch;
    for (int t = 0; t < workers; ++t)
        scratch.push_back(std::make_unique<Scratch>());
    std::vector<Plan> plans(roots);
    Rates rates;
    for (int y0 = 0; y0 < m_height; y0 += kRoot) {
        if (m_stop && *m_stop)
            break;  // the caller hands out nothing
        MakeRates(*models, rates);
        std::atomic<int> next{0};
        // The models are only read while the roots of a row are decided.
        auto work = [&](int t) {
            for (int r; (r = next.fetch_add(1)) < roots;)
                DecideRoot(r * kRoot, y0, lambda, p, rates, grid, *models, *scratch[t], plans[r]);
        };
        search::RunJobs(workers, m_priority, work);
        for (int r = 0; r < roots; ++r) {
            Plan& plan = plans[r];
            size_t si = 0, li = 0;
            bool bad = false;
            CodeNode(encoder, *models, grid, p, m_search->Grid(), r * kRoot, y0, kRootLog, kRootLog,
                     plan.splits, si, plan.leaves, li, plan.levels, bad);
            for (Leaf& leaf : plan.leaves)
                if (leaf.residualCount)
                    leaf.residualStart += static_cast<uint32_t>(code->m_levels.size());
            code->m_levels.insert(code->m_levels.end(), plan.levels.begin(), plan.levels.end());
            code->m_splits.insert(code->m_splits.end(), plan.splits.begin(), plan.splits.end());
            code->m_leaves.insert(code->m_leaves.end(), plan.leaves.begin(), plan.leaves.end());
        }
    }
    code->m_body = encoder.Finish();
    code->m_bits = encoder.Bits();
    return code;
}

int64_t Encoder::Error(const CGrayImage& picture) const
{
    int64_t sum = 0;
    for (int y = 0; y < m_visibleHeight; ++y)
        for (int x = 0; x < m_visibleWidth; ++x) {
            const int d = picture.m_pPixels[static_cast<size_t>(y) * m_visibleWidth + x] -
                          m_padded[static_cast<size_t>(y) * m_width + x];
            sum += d * d;
        }
    return sum;
}

int64_t Encoder::Finish(CAdaptiveCode& code) const
{
    constexpr int kMaxPasses = 32;
    code.m_params.deblock = false;
    code.m_params.deblockStrength = 0;
    CAdaptiveDecoder decoder(code, 0);
    std::vector<uint8_t> previous;
    const size_t count = static_cast<size_t>(m_visibleWidth) * m_visibleHeight;
    // The fixed point is reached in about ten passes; rounding then leaves a few pixels
    // flickering by a level. A pass that changes at most one pixel in a thousand ends it.
    int passes = 0;
    size_t lastChanged = count;
    while (passes < kMaxPasses) {
        previous.assign(decoder.Picture().m_pPixels, decoder.Picture().m_pPixels + count);
        decoder.Pass();
        ++passes;
        size_t changed = 0;
        for (size_t i = 0; i < count; ++i)
            changed += previous[i] != decoder.Picture().m_pPixels[i];
        if (passes > 1 && changed * 1000 <= count)
            break;
        // Flicker that no longer dies down ends it too.
        if (passes >= 8 && changed * 20 > lastChanged * 19)
            break;
        lastChanged = changed;
    }
    code.m_params.passes = passes;
    const CAdaptiveDecoder& settled = decoder;
    const int64_t plain = Error(settled.Picture());
    // The filter, at the strength that lowers the error most, when one does.
    int64_t best = plain;
    CGrayImage filtered;
    filtered.Allocate(static_cast<uint16_t>(m_visibleWidth),
                      static_cast<uint16_t>(m_visibleHeight));
    for (int strength = 0; strength < 4; ++strength) {
        std::memcpy(filtered.m_pPixels, settled.Picture().m_pPixels, count);
        Deblock(filtered, code.m_leaves, 0, code.m_params.meanQ, strength);
        const int64_t e = Error(filtered);
        if (e < best) {
            best = e;
            code.m_params.deblock = true;
            code.m_params.deblockStrength = strength;
        }
    }
    return best;
}

}  // namespace adaptive

// ---- the format

using namespace adaptive;

const CCodeFormat& AdaptiveFormat()
{
    static const CAdaptiveFormat format;
    return format;
}

bool CAdaptiveFormat::Recognises(const uint8_t* head, size_t length) const
{
    return length >= 4 && std::memcmp(head, "TYX", 3) == 0 && head[3] == 1;
}

std::unique_ptr<CCode> CAdaptiveFormat::Read(CFile& file, CodeFault* fault) const
{
    const uint64_t length = file.GetLength();
    if (length < CAdaptiveCode::kHeadSize || length > (uint64_t(1) << 31)) {
        ReportCodeFault(
            fault, length < CAdaptiveCode::kHeadSize ? CodeFault::EndsEarly : CodeFault::TooLarge);
        return nullptr;
    }
    std::vector<uint8_t> bytes(length);
    file.Seek(0);
    if (file.Read(bytes.data(), static_cast<uint32_t>(length)) != length) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return nullptr;
    }
    return CAdaptiveCode::FromBytes(bytes.data(), bytes.size(), fault);
}

namespace {

// Quality 0..100 to the trade-off, 2^12 down to 2^-2 on a log scale: on a photograph about
// 0.03 bpp at 0, half a bit per pixel near 50, and near 50 dB at 100.
double QualityLambda(double quality)
{
    return std::pow(2.0, 12.0 - 0.14 * std::clamp(quality, 0.0, 100.0));
}

}  // namespace

std::unique_ptr<CCode> CAdaptiveFormat::Encode(const CGrayImage& image,
                                               const EncodeRequest& request, CFractalCodec& run,
                                               EncodeFigures& figures) const
{
    return adaptive::EncodeAdaptive(image, request, run, figures, adaptive::Settings{});
}

std::unique_ptr<CCode> adaptive::EncodeAdaptive(const CGrayImage& image,
                                                const EncodeRequest& request, CFractalCodec& run,
                                                EncodeFigures& figures, const Settings& settings)
{
    const bool finite = std::isfinite(request.quality) && std::isfinite(request.bitsPerPixel) &&
                        std::isfinite(request.psnr);
    if (!finite || (request.target == EncodeRequest::Target::Quality &&
                    (request.quality < 0 || request.quality > 100)))
        throw std::invalid_argument("quality must be 0 to 100");
    if (request.target == EncodeRequest::Target::BitsPerPixel && request.bitsPerPixel <= 0)
        throw std::invalid_argument("the rate must be above 0 bits per pixel");
    if (request.target == EncodeRequest::Target::Psnr && request.psnr <= 0)
        throw std::invalid_argument("the PSNR must be above 0 dB");
    const auto start = std::chrono::steady_clock::now();
    figures = EncodeFigures{};
    run.m_nProgress = 0;
    if (!image.m_pPixels || image.m_nWidth == 0 || image.m_nHeight == 0 ||
        uint64_t(image.m_nWidth) * image.m_nHeight > CAdaptiveCode::kMaxPixels)
        return nullptr;
    Encoder encoder(image, settings);
    if (!encoder.RunSearch(request, run, 0, 90))
        return nullptr;

    auto attempt = [&](double lambda) { return encoder.Decide(lambda, encoder.MeanQOf(lambda)); };
    auto bytesOf = [](const CAdaptiveCode& c) {
        return CAdaptiveCode::kHeadSize + c.m_body.size();
    };
    std::unique_ptr<CAdaptiveCode> code;
    int64_t error = -1;
    const double pixels = encoder.Pixels();
    if (request.target == EncodeRequest::Target::Quality) {
        code = attempt(QualityLambda(request.quality));
    } else {
        // A target: the edge of the feasible side on log lambda, by secant steps inside the
        // bracket the tries so far give. Rate: feasible above the edge, the smallest such
        // lambda wanted (the largest file); PSNR: feasible below it, the largest wanted (the
        // smallest file).
        const bool rate = request.target == EncodeRequest::Target::BitsPerPixel;
        const double target = rate ? std::floor(request.bitsPerPixel * pixels / 8.0)
                                   : pixels * 65025.0 / std::pow(10.0, request.psnr / 10.0);
        const double lowest = std::log(1.0 / 64), highest = std::log(double(1 << 24));
        struct Try {
            double x, g;
        };
        std::vector<Try> tries;
        double bestG = -1e9, fallbackG = 1e9;
        std::unique_ptr<CAdaptiveCode> fallback;
        int64_t fallbackError = -1;
        auto measure = [&](double x) {
            auto c = attempt(std::exp(x));
            double value;
            int64_t e = -1;
            if (rate) {
                value = static_cast<double>(bytesOf(*c));
            } else {
                e = encoder.Finish(*c);
                value = static_cast<double>(e);
            }
            const double g =
                std::max(-20.0, std::log(std::max(value, 1e-9) / std::max(target, 1e-9)));
            tries.push_back({x, g});
            if (g <= 0) {
                if (g > bestG) {
                    bestG = g;
                    code = std::move(c);
                    error = e;
                }
            } else if (g < fallbackG) {
                fallbackG = g;  // nearest to the target from the wrong side
                fallback = std::move(c);
                fallbackError = e;
            }
        };
        constexpr double kTolerance = 0.004;     // a feasible try within 0.4 % of the target ends
        const double slope = rate ? -0.6 : 0.5;  // typical d log value / d log lambda
        measure(std::log(64.0));
        for (int step = 1; step < 14 && !run.m_bStop && bestG < -kTolerance; ++step) {
            double lo = lowest, hi = highest;  // the bracket of the edge
            for (const Try& t : tries) {
                const bool feasibleSide = t.g <= 0;
                if (feasibleSide == rate)
                    hi = std::min(hi, t.x);
                else
                    lo = std::max(lo, t.x);
            }
            if (hi - lo < 1e-3)
                break;
            const Try& last = tries.back();
            double x;
            const double aim = -kTolerance / 2;
            if (tries.size() == 1) {
                x = last.x + (aim - last.g) / slope;
            } else {
                const Try& before = tries[tries.size() - 2];
                const double d = last.g - before.g;
                x = std::fabs(d) > 1e-9 && std::fabs(last.x - before.x) > 1e-9
                        ? last.x + (aim - last.g) * (last.x - before.x) / d
                        : last.x + (aim - last.g) / slope;
            }
            if (!(x > lo && x < hi))
                x = (lo > lowest && hi < highest) ? (lo + hi) / 2 : std::clamp(x, lo, hi);
            // Never try the same point twice, nor step outside the bracket's inside.
            const double margin = (hi - lo) * 0.02;
            x = std::clamp(x, lo + margin, hi - margin);
            measure(x);
            run.m_nProgress = std::max<int>(run.m_nProgress, 90 + step * 9 / 14);
        }
        if (!code && !run.m_bStop)
            measure(rate ? highest : lowest);  // the target may be out of reach
        if (!code) {
            code = std::move(fallback);  // it is: the nearest file
            error = fallbackError;
        }
    }
    if (run.m_bStop)
        return nullptr;
    if (error < 0)
        error = encoder.Finish(*code);

    const double mse = error / pixels;
    figures.completed = true;
    figures.imageError = static_cast<int32_t>(error / static_cast<int64_t>(encoder.Pixels()));
    figures.psnr = error == 0 ? 99.0 : 10.0 * std::log10(65025.0 / mse);
    figures.fileBytes = bytesOf(*code);
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    code->m_nEncodingTime = static_cast<uint16_t>(std::min(65535.0, figures.seconds));
    run.m_nImageError = figures.imageError;
    run.m_nProgress = 100;
    return code;
}

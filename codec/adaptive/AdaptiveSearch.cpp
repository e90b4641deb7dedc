/*
 * Finds, for every block of every searched shape and every contrast code, the nearby domain (a
 * block of twice the size, averaged 2 x 2) and isometry that lower the block's squared error most.
 * The constructor prepares the tables: 2 x 2 sums split by corner parity, optional summed areas,
 * cell statistics and empty maps. Run() then deals rows of blocks to threads, and SearchRow()
 * writes each row's winners into its shape's maps, three bytes a code. Run() frees the parity
 * planes at its end, while the maps and the summed areas behind DomainSpread() stay for the
 * decisions.
 */
#include "codec/adaptive/AdaptiveSearch.h"

#include "codec/Parallel.h"
#include "codec/adaptive/AdaptiveKernel.h"
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace adaptive {

// The pixels are referenced, not copied: SearchRow() reads them again, so the buffer must outlive
// Run(). Its rows lie exactly `width` bytes apart.
Search::Search(const uint8_t* padded, int width, int height, int contrastBits, int radius,
               int stepShift, int largeRadius, bool rectangles, bool domainSpreads)
    : m_pixels(padded),
      m_largeRadius(largeRadius),
      m_rectangles(rectangles),
      m_width(width),
      m_height(height),
      m_contrastBits(contrastBits),
      m_limit((1 << contrastBits) - 1),
      m_lattice{width, height, radius, stepShift},
      m_planeWidth(width / 2),
      m_planeHeight(height / 2)
{
    // A domain's samples are two pixels apart, so splitting the sums by the parity of their corner
    // makes each domain a solid w x h rectangle in one plane. A domain at (5, 2) has px = 1, py =
    // 0: it lies in plane 1 from u = 2, v = 1. A sum is at most 1020 and fits 16 bits.
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 2; ++px) {
            std::vector<uint16_t>& plane = m_planes[py * 2 + px];
            plane.assign(static_cast<size_t>(m_planeWidth) * m_planeHeight, 0);
            for (int v = 0; v < m_planeHeight; ++v)
                for (int u = 0; u < m_planeWidth; ++u) {
                    const int x = 2 * u + px, y = 2 * v + py;
                    if (x + 1 >= width || y + 1 >= height)
                        continue;  // no domain reaches here
                    const uint8_t* a = padded + static_cast<size_t>(y) * width + x;
                    plane[static_cast<size_t>(v) * m_planeWidth + u] =
                        static_cast<uint16_t>(a[0] + a[1] + a[width] + a[width + 1]);
                }
        }
    // Summed areas of each plane, with a leading row and column of zeros so that DomainSpread()
    // needs no case for the edges. The squares may wrap past 32 bits on a large picture; that is
    // harmless, as only differences of corners are used.
    if (domainSpreads)
        for (int p = 0; p < 4; ++p) {
            const size_t stride = static_cast<size_t>(m_planeWidth) + 1;
            std::vector<uint32_t>& sums = m_domainSums[p];
            std::vector<uint32_t>& squares = m_domainSquares[p];
            sums.assign(stride * (m_planeHeight + 1), 0);
            squares.assign(sums.size(), 0);
            for (int v = 0; v < m_planeHeight; ++v) {
                uint32_t row = 0, rowSquares = 0;
                for (int u = 0; u < m_planeWidth; ++u) {
                    const uint32_t a = m_planes[p][static_cast<size_t>(v) * m_planeWidth + u];
                    row += a;
                    rowSquares += a * a;
                    sums[(v + 1) * stride + u + 1] = sums[v * stride + u + 1] + row;
                    squares[(v + 1) * stride + u + 1] = squares[v * stride + u + 1] + rowSquares;
                }
            }
        }
    // Only whole cells are counted; pixels right of or below the last whole cell belong to none.
    m_cellColumns = width / kCell;
    m_cellSum.assign(static_cast<size_t>(m_cellColumns) * (height / kCell), 0);
    m_cellSquares.assign(m_cellSum.size(), 0);
    for (int y = 0; y < height / kCell * kCell; ++y)
        for (int x = 0; x < m_cellColumns * kCell; ++x) {
            const int v = padded[static_cast<size_t>(y) * width + x];
            const size_t c = static_cast<size_t>(y / kCell) * m_cellColumns + x / kCell;
            m_cellSum[c] = static_cast<uint16_t>(m_cellSum[c] + v);
            m_cellSquares[c] += static_cast<uint32_t>(v * v);
        }
    for (int lw = kMinLog; lw <= kRootLog; ++lw)
        for (int lh = kMinLog; lh <= kRootLog; ++lh) {
            // Three bytes for each contrast code of each whole block, indexed by block first and
            // code second, as SearchRow() writes them.
            Shape& s = m_shapes[ShapeIndex(lw, lh)];
            s.columns = width >> lw;
            s.rows = height >> lh;
            const size_t n = static_cast<size_t>(s.columns) * s.rows;
            s.levels = Levels();
            if (lw == lh || m_rectangles)  // rectangles unsearched are never read
                s.maps.assign(n * Levels() * 3, 0);
        }
}

// The sum of squared deviations of the averaged domain from its mean, from four corners of each
// table in constant time. It needs the constructor's domainSpreads, without which the tables are
// empty. Example: 4 x 4 samples, half with sum 0 and half with 40, give s = 320 and ss = 12800, so
// (12800 * 16 - 320 * 320) / 256 = 400, which is 16 deviations of 5 squared.
double Search::DomainSpread(int dx, int dy, int lw, int lh) const
{
    const int p = (dy & 1) * 2 + (dx & 1), u = dx >> 1, v = dy >> 1;
    const size_t stride = static_cast<size_t>(m_planeWidth) + 1;
    const size_t a = v * stride + u, b = a + (size_t{1} << lw), c = a + (stride << lh),
                 d = c + (size_t{1} << lw);
    const std::vector<uint32_t>& sums = m_domainSums[p];
    const std::vector<uint32_t>& squares = m_domainSquares[p];
    // Unsigned arithmetic cancels any wrap of the tables, provided the block's own total fits 32
    // bits: 4096 samples of 1020 squared still do.
    const uint32_t s = sums[d] - sums[b] - sums[c] + sums[a];
    const uint32_t ss = squares[d] - squares[b] - squares[c] + squares[a];
    // Of the means (the sums / 4): (ss - s^2 / n) / 16.
    const int log = lw + lh;
    const int64_t spread = (static_cast<int64_t>(ss) << log) - static_cast<int64_t>(s) * s;
    return static_cast<double>(spread) / static_cast<double>(int64_t{16} << log);
}

// Returns true only if every row was searched and no stop was asked for, so after false the maps
// may be partly filled. The progress moves from `from` to `to`, which must not be the smaller. The
// planes are released even after a stop, so the fast path can run only once per object.
bool Search::Run(CRunContext& run, int from, int to)
{
    const bool reference = run.m_bReference;
    int threads = run.m_nThreads;
    struct Job {
        int lw, lh, row;
    };
    std::vector<Job> jobs;
    // Largest blocks first: their rows are the longest jobs.
    for (int area = 2 * kRootLog; area >= 2 * kMinLog; --area)
        for (int lw = kMinLog; lw <= kRootLog; ++lw) {
            const int lh = area - lw;
            if (lh < kMinLog || lh > kRootLog || (lw != lh && !m_rectangles))
                continue;
            for (int row = 0; row < (m_height >> lh); ++row)
                jobs.push_back({lw, lh, row});
        }
    // `next` hands each job to one worker and `done` counts finished ones. Jobs write separate
    // rows of the maps, so the workers need no lock and their order does not change the result.
    std::atomic<size_t> next{0}, done{0};
    const size_t total = jobs.size();
    auto worker = [&](int) {
        for (;;) {
            if (run.m_bStop)
                return;
            const size_t j = next.fetch_add(1);
            if (j >= total)
                return;
            SearchRow(jobs[j].lw, jobs[j].lh, jobs[j].row, reference);
            const size_t d = done.fetch_add(1) + 1;
            // With from 10, to 90 and four jobs, the first one finished gives 10 + 80 * 1 / 4 =
            // 30.
            const int p = from + static_cast<int>((to - from) * d / total);
            int current = run.m_nProgress.load(std::memory_order_relaxed);
            // Workers may arrive here out of order; the exchange only ever raises the progress,
            // and a failed one reloads `current` and tests again.
            while (current < p && !run.m_nProgress.compare_exchange_weak(current, p)) {
            }
        }
    };
    if (threads <= 0)
        threads = HardwareThreadCount();
    // No more threads than jobs, but at least one even when the picture holds no block.
    threads = static_cast<int>(std::min<size_t>(threads, std::max<size_t>(total, 1)));
    parallel::Jobs(threads, run.m_nPriority, worker);
    // The decisions read the tables only.
    for (std::vector<uint16_t>& plane : m_planes)
        std::vector<uint16_t>().swap(plane);
    return !run.m_bStop && done.load() == total;
}

// Searches one row of 2^lw x 2^lh blocks. For each domain it needs only the sums Sd, Sdd and the
// products Srd with each turned range; the best brightness offset is already eliminated from the
// error formula. The reference path computes these sums directly from the pixels, the other
// through the kernel, and both share the choice of codes below.
void Search::SearchRow(int lw, int lh, int row, bool reference)
{
    Shape& shape = m_shapes[ShapeIndex(lw, lh)];
    const int w = 1 << lw, h = 1 << lh, n = w * h;
    const bool square = lw == lh;
    const int isometries = square ? 8 : 4;
    const int levels = Levels();
    const int64_t a = int64_t(4) << m_contrastBits;  // 2 x 2 sums against s = c / 2^bits
    const double norm = static_cast<double>(n) * static_cast<double>(a * a);
    const int radius = m_lattice.radius;

    std::vector<int> range(n), domain(n), block(n);
    std::vector<int16_t> turned16(static_cast<size_t>(8) * n);
    const ProbeFunction kernel = Probes();
    Probe probe;
    std::vector<int64_t> best(levels);
    // The engine tests every code of a side at once against its best (up to 8 codes a side).
    Bests bests;
    const bool lanes = m_limit <= 8;
    // Slots 0 to 7 hold the codes of side 0, slots 8 to 15 those of side 1. With a limit of 7,
    // slot 9 is level 1 * 7 + 1 = 8, while slots 7 and 15 stand for no code.
    for (int l = 0; l < 16; ++l) {
        const int64_t c = l % 8 < m_limit ? Contrast(l / 8 * m_limit + l % 8) : 0;
        bests.squares[l] = static_cast<double>(c * c);
        bests.twice[l] = static_cast<double>(2 * c * a);
    }
    std::vector<uint32_t> bestCandidate(levels);
    int64_t srd[8];
    // Where each pixel of the range goes in each turned copy, once for the row.
    std::vector<int> target(static_cast<size_t>(isometries) * n);
    // A rectangle has four isometries, so k is a position in kRectIsometries there and must be
    // mapped back before it is stored.
    for (int k = 0; k < isometries; ++k) {
        const int iso = square ? k : kRectIsometries[k];
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) {
                int si, sj;
                IsometrySource(iso, i, j, w, h, si, sj);
                target[static_cast<size_t>(k) * n + i * w + j] = si * w + sj;
            }
    }

    for (int column = 0; column < shape.columns; ++column) {
        const int x = column * w, y = row * h;
        int64_t sr = 0, srr = 0;
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) {
                const int v = m_pixels[static_cast<size_t>(y + i) * m_width + x + j];
                range[i * w + j] = v;
                sr += v;
                srr += v * v;
            }
        const size_t index = static_cast<size_t>(row) * shape.columns + column;
        // Turn the range instead of the domain: sum r t_k(d) = sum t_k^-1(r) d.
        for (int k = 0; k < isometries; ++k) {
            const int* to = &target[static_cast<size_t>(k) * n];
            int16_t* turned = &turned16[static_cast<size_t>(k) * n];
            for (int q = 0; q < n; ++q)
                turned[to[q]] = static_cast<int16_t>(range[q]);
        }
        // Zero is the error change of using no domain, so a code gets a candidate only if it truly
        // lowers the error; otherwise it keeps kNoCandidate.
        std::fill(best.begin(), best.end(), 0);
        // Minus infinity in the unused slots keeps the kernel from ever seeing a win there.
        for (int l = 0; l < 16; ++l)
            bests.best[l] = l % 8 < m_limit ? 0.0 : -std::numeric_limits<double>::infinity();
        std::fill(bestCandidate.begin(), bestCandidate.end(), kNoCandidate);

        // Large blocks take maps rarely: they search the middle of the lattice only.
        const int reach = lw + lh >= kLargeArea ? std::min(radius, m_largeRadius) : radius;
        for (int oy = radius - reach; oy <= radius + reach; ++oy) {
            const int dy = m_lattice.Corner(y, lh, oy);
            for (int ox = radius - reach; ox <= radius + reach; ++ox) {
                const int dx = m_lattice.Corner(x, lw, ox);
                if (!m_lattice.Inside(dx, dy, lw, lh))
                    continue;
                int64_t sd = 0, sdd = 0;
                if (reference) {
                    // Literal: average the domain, turn it, multiply pixel by pixel.
                    for (int i = 0; i < h; ++i)
                        for (int j = 0; j < w; ++j) {
                            const uint8_t* p =
                                m_pixels + static_cast<size_t>(dy + 2 * i) * m_width + dx + 2 * j;
                            const int v = p[0] + p[1] + p[m_width] + p[m_width + 1];
                            domain[i * w + j] = v;
                            sd += v;
                            sdd += v * v;
                        }
                    for (int k = 0; k < isometries; ++k) {
                        const int iso = square ? k : kRectIsometries[k];
                        for (int i = 0; i < h; ++i)
                            for (int j = 0; j < w; ++j) {
                                int si, sj;
                                IsometrySource(iso, i, j, w, h, si, sj);
                                block[i * w + j] = domain[si * w + sj];
                            }
                        int64_t s = 0;
                        for (int q = 0; q < n; ++q)
                            s += static_cast<int64_t>(block[q]) * range[q];
                        srd[k] = s;
                    }
                } else {
                    // The domain read in place from the plane of its parity.
                    const uint16_t* plane = m_planes[(dy & 1) * 2 + (dx & 1)].data() +
                                            static_cast<size_t>(dy >> 1) * m_planeWidth + (dx >> 1);
                    kernel(plane, m_planeWidth, lw, lh, turned16.data(), isometries, sr,
                           lanes ? &bests : nullptr, probe);
                    if (!probe.sides)
                        continue;  // flat, or no code can win
                    sd = probe.sd;
                    sdd = probe.sdd;
                }
                // n a^2 times the error change of s = c / 2^bits:
                // c^2 (n Sdd - Sd^2) - 2 c a (n Srd - Sr Sd).
                const int64_t b = n * sdd - sd * sd;
                if (b <= 0)
                    continue;  // a flat domain adds nothing to a flat block
                // Turning a domain leaves b unchanged, and for a fixed code the error change is
                // linear in A = n Srd - Sr Sd. The isometries with the least and greatest A
                // therefore suffice for all codes of their side.
                if (reference) {
                    probe.kMax = probe.kMin = 0;
                    probe.aMax = probe.aMin = n * srd[0] - sr * sd;
                    for (int k = 1; k < isometries; ++k) {
                        const int64_t v = n * srd[k] - sr * sd;
                        if (v > probe.aMax)
                            probe.aMax = v, probe.kMax = k;
                        if (v < probe.aMin)
                            probe.aMin = v, probe.kMin = k;
                    }
                }
                // Each side of the contrast codes (negative ones with the least A, positive ones
                // with the greatest) only where one of its codes can beat its best so far (the
                // kernel's test, exact: see Bests); the reference path tries every code.
                for (int side = 0; side < 2; ++side) {
                    const int64_t extreme = side ? probe.aMax : probe.aMin;
                    const int first = side * m_limit;
                    if (!reference && !(probe.sides >> side & 1))
                        continue;
                    const int k = side ? probe.kMax : probe.kMin;
                    for (int level = first; level < first + m_limit; ++level) {
                        const int64_t c = Contrast(level);
                        // With c = 2, a = 32, b = 1000 and A = 50 this is 4 * 1000 - 2 * 2 * 32 *
                        // 50 = -2400, a gain.
                        const int64_t f = c * c * b - 2 * c * a * extreme;
                        // The strict comparison keeps the earlier candidate on a tie, in lattice
                        // order.
                        if (f < best[level]) {
                            best[level] = f;
                            // The kernel's copy must follow each new best, or its test would let
                            // through sides that can no longer win.
                            if (lanes)
                                bests.best[8 * side + level - first] = static_cast<double>(f);
                            bestCandidate[level] =
                                PackCandidate(square ? k : kRectIsometries[k], ox, oy);
                        }
                    }
                }
            }
        }
        // best / (n a^2) is the change of the error, at least -Spread = -(n Srr - Sr^2) / n.
        const double spread = static_cast<double>(n * srr - sr * sr);
        for (int level = 0; level < levels; ++level) {
            // The gain is stored as the share of the block's error removed, in kGainSteps steps.
            // norm / n is a^2, so with a = 32, spread 1000 and best -256000 the share is 256000 /
            // 1024000, a quarter of the steps. A flat block has no error to remove and gets 0,
            // which also avoids dividing by zero.
            int steps = 0;
            if (spread > 0)
                steps = static_cast<int>(std::min<double>(
                    std::lround(-best[level] / (spread * norm / n) * kGainSteps), kGainSteps));
            // The candidate takes the low 13 bits, leaving 11 of the three bytes for the steps.
            // Candidate 5 with 3 steps gives 3 * 8192 + 5 = 24581, stored low byte first as 5, 96,
            // 0.
            const uint32_t packed = bestCandidate[level] | (static_cast<uint32_t>(steps) << 13);
            uint8_t* m = &shape.maps[(index * levels + level) * 3];
            m[0] = static_cast<uint8_t>(packed);
            m[1] = static_cast<uint8_t>(packed >> 8);
            m[2] = static_cast<uint8_t>(packed >> 16);
        }
    }
}

}  // namespace adaptive

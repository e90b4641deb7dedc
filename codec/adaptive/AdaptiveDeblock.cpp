#include "codec/adaptive/AdaptiveDeblock.h"

#include "codec/adaptive/AdaptiveScale.h"

#include <algorithm>
#include <cstdlib>

using namespace adaptive;

// A filter across every leaf's left and top edge: where both sides are smooth and the step
// between them is small for the quantiser, it is taken for an artefact and lowered; real
// edges (a step above the limit, or texture on either side) stay as they are.
//
// The left edges change pixels of their own row only, the top edges of their own column only,
// so threads split the rows, then the columns; each still meets its edges in the leaves' order,
// which matters at half size, where edges two pixels apart touch the same pixels.
void Deblock(CGrayImage& picture, const std::vector<Leaf>& leaves, int scaleLog, int q,
             int strength, int threads)
{
    const int w = picture.m_nWidth, h = picture.m_nHeight;
    uint8_t* px = picture.m_pPixels;
    const int scale = MeanStep(q, kMinLog, kMinLog) * (2 + 4 * strength);  // sixteenths
    const int alpha = 2 + scale / 16, beta = 1 + scale / 64, limit = 1 + scale / 64;
    auto filter = [=](uint8_t* p1, uint8_t* p0, uint8_t* q0, uint8_t* q1) {
        const int a = *p0, b = *q0;
        if (std::abs(a - b) >= alpha || std::abs(*p1 - a) >= beta || std::abs(*q1 - b) >= beta)
            return;
        const int d = std::clamp((4 * (b - a) + (*p1 - *q1) + 4) >> 3, -limit, limit);
        *p0 = static_cast<uint8_t>(std::clamp(a + d, 0, 255));
        *q0 = static_cast<uint8_t>(std::clamp(b - d, 0, 255));
    };
    // Rows [first, last): the left edges.
    SplitWork(static_cast<size_t>(h), 128, threads, [&](size_t first, size_t last) {
        const int top = static_cast<int>(first), bottom = static_cast<int>(last);
        for (const Leaf& l : leaves) {
            const int x = Scaled(l.x, scaleLog), y = Scaled(l.y, scaleLog);
            if (x < 2 || x + 1 >= w)
                continue;
            const int end = std::min(y + Scaled(l.Height(), scaleLog), bottom);
            for (int i = std::max(y, top); i < end; ++i) {
                uint8_t* r = px + static_cast<size_t>(i) * w + x;
                filter(r - 2, r - 1, r, r + 1);
            }
        }
    });
    // Columns [first, last): the top edges.
    SplitWork(static_cast<size_t>(w), 128, threads, [&](size_t first, size_t last) {
        const int left = static_cast<int>(first), right = static_cast<int>(last);
        for (const Leaf& l : leaves) {
            const int x = Scaled(l.x, scaleLog), y = Scaled(l.y, scaleLog);
            if (y < 2 || y + 1 >= h)
                continue;
            const int end = std::min(x + Scaled(l.Width(), scaleLog), right);
            // The filter along a row of columns, without branches, so that it vectorises.
            uint8_t* p1 = px + static_cast<size_t>(y - 2) * w;
            uint8_t* p0 = p1 + w;
            uint8_t* q0 = p0 + w;
            uint8_t* q1 = q0 + w;
            for (int j = std::max(x, left); j < end; ++j) {
                const int a = p0[j], b = q0[j];
                const bool smooth = std::abs(a - b) < alpha && std::abs(p1[j] - a) < beta &&
                                    std::abs(q1[j] - b) < beta;
                const int d = std::clamp((4 * (b - a) + (p1[j] - q1[j]) + 4) >> 3, -limit, limit);
                p0[j] = static_cast<uint8_t>(smooth ? std::clamp(a + d, 0, 255) : a);
                q0[j] = static_cast<uint8_t>(smooth ? std::clamp(b - d, 0, 255) : b);
            }
        }
    });
}

/*
 * Runs three plane decoders in step and joins their pictures only when a colour picture is asked
 * for. The join is cached under a lock by pass count, so repeated requests between two passes cost
 * one join.
 */
#include "codec/adaptive/ColorDecoder.h"

#include "codec/adaptive/AdaptiveZoom.h"
#include "codec/adaptive/ColorCode.h"

CColorDecoder::CColorDecoder(const CColorCode& code, int scaleLog, int threads)
    : m_layout(code.m_layout), m_threads(threads)
{
    for (int p = 0; p < 3; ++p)
        if (scaleLog > 0)
            m_planes[p] =
                std::make_unique<CAdaptiveZoomDecoder>(code.m_planes[p], scaleLog, threads);
        else
            m_planes[p] = std::make_unique<CAdaptiveDecoder>(code.m_planes[p], scaleLog, threads);
}

void CColorDecoder::Pass()
{
    for (auto& plane : m_planes)
        plane->Pass();
    ++m_nPasses;
}

const CColorImage* CColorDecoder::ColorPicture() const
{
    std::lock_guard<std::mutex> lock(m_pictureLock);
    // The stored count starts at -1, so a request before the first pass also joins.
    if (m_nPicturePasses != m_nPasses) {
        adaptive::JoinPlanes(m_planes[0]->Picture(), m_planes[1]->Picture(), m_planes[2]->Picture(),
                             m_layout, m_picture, m_threads);
        m_nPicturePasses = m_nPasses;
    }
    return &m_picture;
}

#pragma once
// The decoder of the colour code: one plane decoder each, passed together, and the colour
// picture joined from their pictures when it is asked for.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveDecoder.h"
#include "codec/adaptive/ColorPlanes.h"

#include <memory>
#include <mutex>

class CColorCode;

class CColorDecoder : public CCodeDecoder {
public:
    CColorDecoder(const CColorCode& code, int scaleLog, int threads = 0);
    void Pass() override;
    int Passes() const override { return m_nPasses; }
    const CGrayImage& Picture() const override { return m_planes[0]->Picture(); }
    const CColorImage* ColorPicture() const override;

private:
    adaptive::ChromaLayout m_layout;
    int m_threads;
    std::unique_ptr<CCodeDecoder> m_planes[3];
    int m_nPasses = 0;
    mutable CColorImage m_picture;
    mutable int m_nPicturePasses = -1;  // the passes m_picture shows
    mutable std::mutex m_pictureLock;
};

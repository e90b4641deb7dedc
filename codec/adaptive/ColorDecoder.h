#pragma once
// The decoder of the colour code: one plane decoder each, passed together, and the colour
// picture joined from their pictures after every pass.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveDecoder.h"
#include "codec/adaptive/ColorPlanes.h"

#include <memory>

class CColorCode;

class CColorDecoder : public CCodeDecoder {
public:
    CColorDecoder(const CColorCode& code, int scaleLog);
    void Pass() override;
    int Passes() const override { return m_nPasses; }
    const CGrayImage& Picture() const override { return m_planes[0]->Picture(); }
    const CColorImage* ColorPicture() const override { return &m_picture; }

private:
    void Join();
    adaptive::ChromaLayout m_layout;
    std::unique_ptr<CAdaptiveDecoder> m_planes[3];
    int m_nPasses = 0;
    CColorImage m_picture;
};

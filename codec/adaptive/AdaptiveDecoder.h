#pragma once
// The decoder of the adaptive code.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveLeaf.h"

#include <cstdint>
#include <vector>

class CAdaptiveCode;

// Decodes pass by pass at 2^scaleLog times the size, from a grey start, in fixed point
// (sixteenths of a grey level), so that every machine gives the same picture.
class CAdaptiveDecoder : public CCodeDecoder {
public:
    CAdaptiveDecoder(const CAdaptiveCode& code, int scaleLog);
    void Pass() override;
    int Passes() const override { return m_nPasses; }
    const CGrayImage& Picture() const override { return m_picture; }

private:
    void MakeOffsets(const CAdaptiveCode& code);
    void PassLeaves(size_t first, size_t last);
    void MakePicture();
    std::vector<adaptive::Leaf> m_leaves;
    adaptive::Params m_params;
    int m_scaleLog;
    std::vector<int32_t> m_offset;  // mean and residual of every pixel, in sixteenths
    int m_width, m_height;          // padded, scaled
    std::vector<int16_t> m_state, m_next;
    int m_nPasses = 0;
    CGrayImage m_picture;
};

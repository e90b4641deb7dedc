#pragma once
// The adaptive code's format object: TYX version 1 in the registry.

#include "codec/CodeFormat.h"

class CAdaptiveFormat : public CCodeFormat {
public:
    const char* Name() const override { return "adaptive"; }
    bool Recognises(const uint8_t* head, size_t length) const override;
    std::unique_ptr<CCode> Read(CFile& file, CodeFault* fault = nullptr) const override;
    std::unique_ptr<CCode> Encode(const CGrayImage& image, const EncodeRequest& request,
                                  CFractalCodec& run, EncodeFigures& figures) const override;
};

const CCodeFormat& AdaptiveFormat();

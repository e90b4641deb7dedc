#pragma once
// The fixed 8 x 8 grid of TYX version 0 (FractalCode.h) as the code format "fixed".

#include "codec/CodeFormat.h"
#include "codec/fixed/FractalCode.h"

class CFixedCode : public CCode {
public:
    const CCodeFormat& Format() const override;
    uint16_t Width() const override { return m_code.m_nWidth; }
    uint16_t Height() const override { return m_code.m_nHeight; }
    uint16_t EncodingTime() const override { return m_code.m_nEncodingTime; }
    void SetEncodingTime(uint16_t seconds) override { m_code.m_nEncodingTime = seconds; }

    bool Write(CFile& file) override { return m_code.WriteCode(file); }
    std::unique_ptr<CCode> Clone() const override;

    std::vector<std::string> Describe() const override;
    std::vector<BlockMap> Maps() const override;

    std::unique_ptr<CCodeDecoder> StartDecode(double scale, int threads = 0) const override;
    int DefaultPasses() const override { return 20; }
    bool OffersScale(double scale) const override;

    CFractalCode m_code;
};

class CFixedFormat : public CCodeFormat {
public:
    const char* Name() const override { return "fixed"; }
    std::vector<int> VersionsRead() const override { return {0}; }
    int VersionWritten() const override { return 0; }
    bool Recognises(const uint8_t* head, size_t length) const override;
    std::unique_ptr<CCode> Read(CFile& file, CodeFault* fault = nullptr,
                                int threads = 0) const override;
    bool ReadHead(const uint8_t* data, size_t size, CodeHead& head,
                  CodeFault* fault) const override;
    bool OffersScale(const CodeHead& head, double scale) const override;
    std::unique_ptr<CCode> Empty(uint16_t width, uint16_t height) const override;
    uint64_t EncodeMemory(uint32_t width, uint32_t height, int channels,
                          const EncodeRequest& request) const override;
    std::unique_ptr<CCode> Encode(const CGrayImage& image, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures) const override;
};

const CCodeFormat& FixedFormat();

// The fixed-grid code inside a code, or nullptr when the code is of another format.
CFractalCode* FixedCodeOf(CCode& code);
const CFractalCode* FixedCodeOf(const CCode& code);

// Runs the encoder of a method on `pixels` (the code's size) into the arrays of `code`
// (allocated, bit counts set), on the path and threads the codec's context asks for, the
// Monte-Carlo search drawing from `seed`: 1 completed, 0 stopped. The one place where the
// three encoders are chosen.
int EncodeMaps(CFractalCodec& codec, Method method, const uint8_t* pixels, CFractalCode& code,
               int percent, uint32_t seed);

/*
 * Turns bytes that start with TYX and a known version into a code object, or describes them from
 * their heads alone. Read loads the file and hands it to ReadBytes, which picks the reader by the
 * version byte. The class has no fields, so AdaptiveFormat shares one constant instance.
 */
#pragma once
// The adaptive code's format object: TYX versions 1 (grey), 2 (colour), 3 (both, in slices) and
// 4 (a whole picture: alpha, depth, lossless, metadata; PictureContainer.h) in the registry.

#include "codec/CodeFormat.h"

class CAdaptiveFormat : public CCodeFormat {
public:
    const char* Name() const override { return "adaptive"; }
    std::vector<int> VersionsRead() const override { return {1, 2, 3, 4}; }
    int VersionWritten() const override { return 3; }
    bool Recognises(const uint8_t* head, size_t length) const override;
    std::unique_ptr<CCode> Read(CFile& file, CodeFault* fault = nullptr,
                                int threads = 0) const override;
    std::unique_ptr<CCode> ReadBytes(const uint8_t* data, size_t size, CodeFault* fault,
                                     int threads) const override;
    // The bytes may stop before the file does: records are checked as far as they reach, and their
    // end is compared with the size only when the walk was not cut.
    bool ReadHead(const uint8_t* data, size_t size, CodeHead& head,
                  CodeFault* fault) const override;
    bool OffersScale(const CodeHead& head, double scale) const override;
    bool ReadPictureHead(const uint8_t* data, size_t size, CodeHead& head, CodeFault* fault) const;
    uint64_t MaxPixels() const override;
    // In bytes: grey aimed at a PSNR counts 34 a pixel, 42 with alpha, before any perceptual
    // tuning.
    uint64_t EncodeMemory(uint32_t width, uint32_t height, int channels,
                          const EncodeRequest& request) const override;
    std::unique_ptr<CCode> Encode(const CGrayImage& image, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures) const override;
    std::unique_ptr<CCode> EncodeColor(const CColorImage& image, const EncodeRequest& request,
                                       CRunContext& run, EncodeFigures& figures) const override;
};

const CCodeFormat& AdaptiveFormat();

#pragma once
// An 8-bit grayscale raster: one grey byte per pixel, rows top-down, no gap between rows.
//
// Files read: 8-bit BMP (1078-byte head: 14-byte file header, 40-byte info header, 256-entry
// palette; rows bottom-up, padded to the stride; palette ignored) and little-endian TIFF
// with 8-bit samples, uncompressed, in one or several strips. File written: 8-bit BMP with a
// grey palette. Every reader refuses any file that would not give a pixel block of exactly
// width x height bytes, with a message except in three cases: ReadImage does not recognise
// the first two bytes, or ReadTiff meets a BitsPerSample other than 8 or a second directory
// (well-formed files of a kind it does not read; the caller then says the file is not
// supported).

#include "platform/File.h"

#include <cstdint>

class CGrayImage {
public:
    CGrayImage();
    virtual ~CGrayImage();
    CGrayImage(const CGrayImage&) = delete;
    CGrayImage& operator=(const CGrayImage&) = delete;

    // Gives the raster a fresh zero-filled pixel block of width x height bytes.
    void Allocate(uint16_t width, uint16_t height);

    bool ReadImage(CFile& file);  // "BM" -> ReadBitmap, "II" -> ReadTiff, else false
    bool ReadBitmap(CFile& file);
    bool ReadTiff(CFile& file);
    bool WriteBitmap(CFile& file);  // always true; file errors throw CFileException

    // Bytes of a row of an 8-bit BMP picture: the pixels padded to a multiple of 4.
    static uint32_t BitmapRowStride(uint32_t width) { return (width + 3) / 4 * 4; }

    uint8_t* m_pPixels = nullptr;
    uint16_t m_nWidth = 0;
    uint16_t m_nHeight = 0;
    int32_t m_bAllocated = 0;
    uint32_t m_nImageSize = 0;  // padded bottom-up block size of the last BMP read or written

    // Takes over a raster of width x height bytes made with new uint8_t[].
    void Adopt(uint8_t* pixels, uint16_t width, uint16_t height);

private:
    void Release();
};

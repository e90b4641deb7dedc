#pragma once
// EXIF as a picture keeps it: a TIFF structure from its header on ("II*\0" or "MM\0*"), its
// first directory (IFD0) holding the Orientation tag and the pointers to the EXIF and GPS
// directories. Everything here reads only inside the bytes it is given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace importer {

// True when the bytes start with a TIFF header.
bool IsExif(const uint8_t* data, size_t size);

// The Orientation (0x0112, 1..8) of IFD0; 1 when there is none or it makes no sense.
int ExifOrientation(const uint8_t* data, size_t size);

// The same of a JPEG APP1 segment's bytes ("Exif\0\0", then the TIFF structure), whose header
// is taken by its byte order mark alone, as JPEG files have always been read here.
int JpegExifOrientation(const uint8_t* app1, size_t size);

// Sets IFD0's Orientation to 1 in place, every other byte as it was; nothing when it has none.
void ResetExifOrientation(std::vector<uint8_t>& exif);

// The EXIF of a classic TIFF file held whole in memory, when its first directory points to
// an EXIF or GPS directory: a new TIFF structure in the file's byte order whose IFD0 holds
// those pointers and the tags that describe the photograph (Make, Model, DateTime, Artist,
// Copyright, ...; not those of the raster), the directories pointed to copied whole (an
// Interoperability directory inside the EXIF one too), every entry's bytes as the file held
// them, the values beyond four bytes moved behind their directory. False with `why` empty
// when there is no such pointer, with the reason when a directory or value lies outside the
// file. (Offsets inside a maker note, which no directory names, are not moved.)
bool ExifFromTiff(const uint8_t* file, size_t size, std::vector<uint8_t>& exif, std::string& why);

}  // namespace importer

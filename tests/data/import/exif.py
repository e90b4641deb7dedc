#!/usr/bin/env python3
# exif.py IN.jpg ORIENTATION OUT.jpg: inserts a minimal EXIF block (big-endian, one IFD
# entry: Orientation) after the JPEG's start marker.
import struct, sys
data = open(sys.argv[1], 'rb').read()
tiff = b'MM\x00\x2a' + struct.pack('>I', 8) + struct.pack('>H', 1) + \
       struct.pack('>HHIHH', 0x0112, 3, 1, int(sys.argv[2]), 0) + struct.pack('>I', 0)
body = b'Exif\x00\x00' + tiff
open(sys.argv[3], 'wb').write(data[:2] + b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body
                              + data[2:])

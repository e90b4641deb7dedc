#!/usr/bin/env bash
# Made the import fixtures once, with the standard tools (ImageMagick, libjpeg-turbo's cjpeg,
# libwebp's cwebp, libtiff's tiffcp, netpbm); the results are committed, so the tests need
# none of these tools (Debian: imagemagick libjpeg-turbo-progs webp libtiff-tools netpbm).
# Run from this folder to make them again.
set -euo pipefail
cd "$(dirname "$0")"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
python3 patterns.py "$t"

# PNG: every bit depth and colour type, palette with tRNS, interlaced.
png() { convert "$t/$1.pam" -define png:bit-depth="$2" -define png:color-type="$3" \
          -strip "${@:5}" "png-$4.png"; }
png bilevel 1 0 g1
png g2 2 0 g2
png g4 4 0 g4
png g8 8 0 g8
png g16 16 0 g16
png ga8 8 4 ga8
png ga16 16 4 ga16
png rgb8 8 2 rgb8
png rgba8 8 6 rgba8
png rgb16 16 2 rgb16
png rgba16 16 6 rgba16
png pal 4 3 pal4
python3 png.py
png rgb8 8 2 rgb8-interlaced -interlace PNG
png g16 16 0 g16-interlaced -interlace PNG

# JPEG: grey, YCbCr 4:2:0, progressive, RGB, CMYK, EXIF orientations 6 and 3.
pamtopnm "$t/blocks.pam" >"$t/blocks.ppm"
cjpeg -quality 100 -grayscale "$t/blocks.ppm" >jpeg-grey.jpg
cjpeg -quality 100 "$t/blocks.ppm" >jpeg-ycc.jpg
cjpeg -quality 100 -progressive "$t/blocks.ppm" >jpeg-progressive.jpg
cjpeg -quality 100 -rgb "$t/blocks.ppm" >jpeg-rgb.jpg
convert "$t/blocks.ppm" -colorspace CMYK -quality 100 -strip jpeg-cmyk.jpg
python3 exif.py jpeg-ycc.jpg 6 jpeg-orient6.jpg
python3 exif.py jpeg-ycc.jpg 3 jpeg-orient3.jpg

# TIFF: byte orders, compressions, tiles, planes, depths, palette, pages, orientation,
# YCbCr JPEG.
for p in g8 rgb8 g16 rgba16 pal bilevel; do convert "$t/$p.pam" -strip "$t/$p.tif"; done
convert "$t/pal.pam" -type Palette -strip "$t/pal.tif"
convert "$t/bilevel.pam" -type Bilevel -depth 1 -compress None -strip "$t/bilevel.tif"
convert "$t/rgba16.pam" -define tiff:alpha=unassociated -strip "$t/rgba16.tif"
tiffcp -B -c none "$t/g8.tif" tiff-g8-mm.tif
tiffcp -L -c lzw "$t/g8.tif" tiff-g8-lzw.tif
tiffcp -B -c zip -t -w 16 -l 16 "$t/rgb8.tif" tiff-rgb8-zip-tiled.tif
tiffcp -L -c packbits -p separate -r 5 "$t/rgb8.tif" tiff-rgb8-planar.tif
tiffcp -B -c lzw "$t/g16.tif" tiff-g16-mm.tif
tiffcp -L -c zip "$t/rgba16.tif" tiff-rgba16.tif
tiffcp -L -c g4 "$t/bilevel.tif" tiff-g1-g4.tif
tiffcp -L -c lzw "$t/pal.tif" tiff-pal.tif
tiffcp -L -c none "$t/g8.tif" "$t/rgb8.tif" tiff-2pages.tif
tiffcp -L -c lzw "$t/rgb8.tif" tiff-rgb8-orient6.tif
tiffset -s 274 6 tiff-rgb8-orient6.tif
convert "$t/blocks.ppm" -strip "$t/blocks.tif"
tiffcp -c jpeg:100 -r 16 "$t/blocks.tif" tiff-ycbcr-jpeg.tif

# WebP: lossless with and without alpha, lossy.
convert "$t/rgb8.pam" "$t/rgb8.png"
convert "$t/rgba8.pam" "$t/rgba8.png"
convert "$t/blocks.ppm" "$t/blocks.png"
cwebp -quiet -lossless -exact "$t/rgb8.png" -o webp-lossless-rgb.webp
cwebp -quiet -lossless -exact "$t/rgba8.png" -o webp-lossless-rgba.webp
cwebp -quiet -q 100 "$t/blocks.png" -o webp-lossy.webp

# PNM: plain and raw PBM, PGM, PPM; 16-bit raw.
pamtopnm "$t/bilevel.pam" | pgmtopbm -threshold >pnm-p4.pbm
pnmtoplainpnm pnm-p4.pbm >pnm-p1.pbm
pamtopnm "$t/g8.pam" >pnm-p5.pgm
pnmtoplainpnm pnm-p5.pgm >pnm-p2.pgm
pamtopnm "$t/rgb8.pam" >pnm-p6.ppm
pnmtoplainpnm pnm-p6.ppm >pnm-p3.ppm
pamtopnm "$t/g16.pam" >pnm-p5-16.pgm
pamtopnm "$t/rgb16.pam" >pnm-p6-16.ppm

# BMP: palettes of 1, 4 and 8 bits, RLE8, 24 bits, 32 bits with alpha bit fields; RLE4,
# top-down and 16-bit (5-6-5, 5-5-5) written by bmp.py, with pixel values of our choosing.
convert "$t/bilevel.pam" -type Bilevel BMP3:bmp-pal1.bmp
convert "$t/pal.pam" -type Palette -colors 16 BMP3:bmp-pal4.bmp
convert "$t/pal.pam" -type Palette -compress RLE BMP3:bmp-rle8.bmp
convert "$t/rgb8.pam" -type TrueColor BMP3:bmp-rgb24.bmp
convert "$t/rgba8.pam" -type TrueColorAlpha -define bmp:format=bmp4 bmp-rgba32.bmp
python3 bmp.py

# Colour profiles (PNG iCCP and sRGB, JPEG APP2, TIFF ICC tag, WebP ICCP) and an RGB file
# whose channels are equal, written by profiles.py into copies of the fixtures above.
python3 profiles.py

# The whole-picture fixtures (full-*: profiles, EXIF, XMP, alpha, 16 bits, damaged metadata),
# written by full.py from the files above (webpmux adds the WebP chunks).
python3 full.py

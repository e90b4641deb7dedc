#pragma once
// The adaptive code's deblocking filter, applied to the picture a decode shows.

#include "codec/adaptive/AdaptiveLeaf.h"
#include "image/GrayImage.h"

#include <vector>

// The filter over the leaf edges of a picture at 2^scaleLog times the size, on at most
// `threads` threads (0: every hardware thread).
void Deblock(CGrayImage& picture, const std::vector<adaptive::Leaf>& leaves, int scaleLog, int q,
             int strength, int threads = 0);

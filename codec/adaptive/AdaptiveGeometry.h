#pragma once
// The geometry of the adaptive code: root and block sizes, the shapes a partition may use,
// the isometries that keep a shape and the lattice of domain positions around a block.

namespace adaptive {

constexpr int kRootLog = 5;  // root blocks 32 x 32
constexpr int kRoot = 1 << kRootLog;
constexpr int kMinLog = 2;  // smallest side 4
constexpr int kCell = 1 << kMinLog;
constexpr int kLogs = kRootLog - kMinLog + 1;  // sides 4, 8, 16, 32
constexpr int kShapes = kLogs * kLogs;
constexpr int kSizeClasses = kLogs;
constexpr int kMaxRadius = 15;

inline int ShapeIndex(int lw, int lh)
{
    return (lw - kMinLog) * kLogs + (lh - kMinLog);
}
inline int SizeClass(int lw, int lh)
{
    return (lw + lh - 2 * kMinLog) / 2;  // 0..3
}

// The isometries that keep a w x h shape with w != h, as numbered for square blocks.
constexpr int kRectIsometries[4] = {0, 2, 4, 5};

inline int SquareIndex(int isometry)
{
    return isometry;
}
inline int RectIndex(int isometry)
{
    for (int i = 0; i < 4; ++i)
        if (kRectIsometries[i] == isometry)
            return i;
    return 0;
}

// Source coordinates (row, column) in the domain of pixel (i, j) of the turned block
// (rows h, columns w), isometry numbered as in CFractalCodec::TransformBlock.
inline void IsometrySource(int k, int i, int j, int w, int h, int& si, int& sj)
{
    const int lr = h - 1, lc = w - 1;
    switch (k) {
    case 0:
        si = i, sj = j;
        break;
    case 1:
        si = lc - j, sj = i;
        break;
    case 2:
        si = lr - i, sj = lc - j;
        break;
    case 3:
        si = j, sj = lr - i;
        break;
    case 4:
        si = lr - i, sj = j;
        break;
    case 5:
        si = i, sj = lc - j;
        break;
    case 6:
        si = j, sj = i;
        break;
    default:
        si = lc - j, sj = lr - i;
        break;
    }
}

// Bits of a lattice index of 2 radius + 1 positions.
inline int OffsetBits(int radius)
{
    int bits = 0;
    while ((1 << bits) < 2 * radius + 1)
        ++bits;
    return bits;
}

// The domain positions a range block may use: a lattice centred on the block.
struct Lattice {
    int width, height;  // padded picture
    int radius, stepShift;
    int Step(int log) const
    {
        const int s = (1 << log) >> stepShift;
        return s < 1 ? 1 : s;
    }
    int Corner(int origin, int log, int index) const
    {
        return origin - (1 << log) / 2 + (index - radius) * Step(log);
    }
    bool Inside(int dx, int dy, int lw, int lh) const
    {
        return dx >= 0 && dy >= 0 && dx + (2 << lw) <= width && dy + (2 << lh) <= height;
    }
};

}  // namespace adaptive

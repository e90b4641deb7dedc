#pragma once
// The range blocks of a code drawn over its picture, and which block a point of the picture
// falls in. Built once per code (on a worker for a large one); drawn on every paint for the
// visible part only, so that a code of many thousand blocks scrolls smoothly.

#include "codec/CodeFormat.h"

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QString>

#include <vector>

class QPainter;

class CPartitionOverlay {
public:
    // Takes the maps of a code, or of one plane of a colour code, of this size in the plane's
    // own pixels (any thread). A plane of `planeScale` picture pixels a sample (2: the chroma
    // of 4:2:0) is drawn and hit in picture pixels.
    void SetMaps(std::vector<BlockMap> maps, int width, int height, double planeScale = 1.0);
    bool IsEmpty() const { return m_maps.empty(); }
    const std::vector<BlockMap>& Maps() const { return m_maps; }

    // The block whose map made the pixel at this point of the code's picture (when blocks
    // overlap, the last one, as the decoder writes it last); -1 outside every block.
    int HitTest(QPointF point) const;
    // Whether both hold the same blocks, drawn the same on the picture.
    bool SamePartition(const CPartitionOverlay& other) const;

    // Draws the blocks meeting `visible` (in picture pixels at `scale`) and, for the block
    // `selected` (or none: -1), its domain and the mark of its isometry.
    void Draw(QPainter& painter, double scale, const QRect& visible, int selected) const;

    // The status line of a block: its place and size, then the map's own numbers.
    static QString Description(const BlockMap& map);
    // The corner of the domain block (0 or 1 in each coordinate) that the isometry carries to
    // the range block's top-left corner, and the direction along the domain that becomes the
    // range block's top edge, from left to right.
    static void Orientation(int isometry, QPoint& corner, QPoint& direction);

    static QColor BlockColour() { return QColor(255, 0, 200); }   // saturated: shows on any grey
    static QColor DomainColour() { return QColor(0, 230, 255); }  // and apart from the blocks

    // Blocks narrower than this many screen pixels are tinted with this alpha, not outlined.
    static constexpr double kTintBelow = 6;
    static constexpr int kTintAlpha = 30;

private:
    static constexpr int kCell = 32;  // side of the index cells, in code pixels
    std::vector<int> CellsOf(const QRect& area) const;

    std::vector<BlockMap> m_maps;
    int m_nWidth = 0;
    int m_nHeight = 0;
    double m_dPlaneScale = 1.0;
    int m_nCellsX = 0;
    int m_nCellsY = 0;
    std::vector<std::vector<int>> m_cells;  // indices of the blocks meeting each cell, rising
};

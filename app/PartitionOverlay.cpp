#include "PartitionOverlay.h"

#include "codec/fixed/FractalCodec.h"

#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

void CPartitionOverlay::SetMaps(std::vector<BlockMap> maps, int width, int height,
                                double planeScale)
{
    m_maps = std::move(maps);
    m_dPlaneScale = planeScale > 0 ? planeScale : 1.0;
    m_nWidth = std::max(0, width);
    m_nHeight = std::max(0, height);
    m_nCellsX = (m_nWidth + kCell - 1) / kCell;
    m_nCellsY = (m_nHeight + kCell - 1) / kCell;
    m_cells.assign(size_t(m_nCellsX) * m_nCellsY, {});
    for (int i = 0; i < int(m_maps.size()); ++i) {
        const BlockMap& m = m_maps[i];
        // Clipped to the picture: a block may reach into a format's padding.
        const int x0 = std::max(0, m.x), y0 = std::max(0, m.y);
        const int x1 = std::min(m_nWidth, m.x + m.width), y1 = std::min(m_nHeight, m.y + m.height);
        if (x0 >= x1 || y0 >= y1)
            continue;
        for (int cy = y0 / kCell; cy <= (y1 - 1) / kCell; ++cy)
            for (int cx = x0 / kCell; cx <= (x1 - 1) / kCell; ++cx)
                m_cells[size_t(cy) * m_nCellsX + cx].push_back(i);
    }
}

int CPartitionOverlay::HitTest(QPointF point) const
{
    const double px = std::floor(point.x() / m_dPlaneScale),
                 py = std::floor(point.y() / m_dPlaneScale);
    if (!(px >= 0 && py >= 0 && px < m_nWidth && py < m_nHeight))
        return -1;
    const int x = int(px), y = int(py);
    const std::vector<int>& cell = m_cells[size_t(y / kCell) * m_nCellsX + x / kCell];
    for (auto it = cell.rbegin(); it != cell.rend(); ++it) {
        const BlockMap& m = m_maps[*it];
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height)
            return *it;
    }
    return -1;
}

bool CPartitionOverlay::SamePartition(const CPartitionOverlay& other) const
{
    if (m_maps.size() != other.m_maps.size())
        return false;
    for (size_t i = 0; i < m_maps.size(); ++i) {
        const BlockMap &a = m_maps[i], &b = other.m_maps[i];
        const double sa = m_dPlaneScale, sb = other.m_dPlaneScale;
        if (a.x * sa != b.x * sb || a.y * sa != b.y * sb || a.width * sa != b.width * sb ||
            a.height * sa != b.height * sb)
            return false;
    }
    return true;
}

std::vector<int> CPartitionOverlay::CellsOf(const QRect& area) const
{
    std::vector<int> blocks;
    const QRect clipped = area.intersected(QRect(0, 0, m_nWidth, m_nHeight));
    if (clipped.isEmpty())
        return blocks;
    for (int cy = clipped.top() / kCell; cy <= clipped.bottom() / kCell; ++cy)
        for (int cx = clipped.left() / kCell; cx <= clipped.right() / kCell; ++cx) {
            const std::vector<int>& cell = m_cells[size_t(cy) * m_nCellsX + cx];
            blocks.insert(blocks.end(), cell.begin(), cell.end());
        }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    return blocks;
}

void CPartitionOverlay::Orientation(int isometry, QPoint& corner, QPoint& direction)
{
    // The codec's own isometry applied to a 2 x 2 block of labels: the label that lands on
    // the top-left pixel names the corner, the one beside it the direction.
    const uint8_t labels[4] = {0, 1, 2, 3};
    uint8_t turned[4] = {0, 1, 2, 3};
    CFractalCodec::TransformBlock(labels, turned, 2, std::clamp(isometry, 0, 7));
    corner = QPoint(turned[0] % 2, turned[0] / 2);
    direction = QPoint(turned[1] % 2, turned[1] / 2) - corner;
}

namespace {

// An arrow from `from` along `along` (a unit step), `length` long, with its head.
void DrawArrow(QPainter& painter, QPointF from, QPointF along, double length)
{
    const QPointF to = from + along * length;
    const QPointF back = -along * (length / 3);
    const QPointF side(-along.y() * length / 4, along.x() * length / 4);
    painter.drawLine(QLineF(from, to));
    painter.drawPolygon(QPolygonF({to, to + back + side, to + back - side}));
}

}  // namespace

void CPartitionOverlay::Draw(QPainter& painter, double pictureScale, const QRect& visible,
                             int selected) const
{
    if (m_maps.empty() || pictureScale <= 0)
        return;
    const double scale = pictureScale * m_dPlaneScale;  // screen pixels a sample of the plane
    // The visible part in code pixels, one pixel wider for the lines on its edges.
    const QRect area(int(std::floor(visible.left() / scale)) - 1,
                     int(std::floor(visible.top() / scale)) - 1, int(visible.width() / scale) + 3,
                     int(visible.height() / scale) + 3);
    const double right = m_nWidth * scale, bottom = m_nHeight * scale;

    // The top and left edge of every block, clipped to the picture: together with the
    // picture's border they draw each line of a partition once. Blocks under 8 pixels on the
    // screen get see-through lines; under 6, lines a pixel or two apart would cover the
    // picture in a blot, so such blocks are only tinted: zoomed in, their lines come back.
    std::vector<QLineF> lines, denseLines;
    std::vector<QRectF> tinted;
    for (int i : CellsOf(area)) {
        const BlockMap& m = m_maps[i];
        const double x0 = m.x * scale, y0 = m.y * scale;
        const double x1 = std::min(right, (m.x + m.width) * scale);
        const double y1 = std::min(bottom, (m.y + m.height) * scale);
        const double side = std::min(m.width, m.height) * scale;
        if (side < kTintBelow) {
            tinted.emplace_back(QPointF(x0, y0), QPointF(x1, y1));
            continue;
        }
        std::vector<QLineF>& into = side < 8 ? denseLines : lines;
        into.emplace_back(x0 + 0.5, y0 + 0.5, x1 - 0.5, y0 + 0.5);
        into.emplace_back(x0 + 0.5, y0 + 0.5, x0 + 0.5, y1 - 0.5);
    }
    lines.emplace_back(right - 0.5, 0.5, right - 0.5, bottom - 0.5);
    lines.emplace_back(0.5, bottom - 0.5, right - 0.5, bottom - 0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QColor tint = BlockColour();
    tint.setAlpha(kTintAlpha);
    for (const QRectF& r : tinted)
        painter.fillRect(r, tint);
    QColor see = BlockColour();
    see.setAlpha(110);
    QPen pen(see);
    pen.setWidth(0);  // cosmetic: one device pixel at any scale
    painter.setPen(pen);
    painter.drawLines(denseLines.data(), int(denseLines.size()));
    pen.setColor(BlockColour());
    painter.setPen(pen);
    painter.drawLines(lines.data(), int(lines.size()));

    if (selected >= 0 && selected < int(m_maps.size())) {
        const BlockMap& m = m_maps[selected];
        QPen mark(DomainColour());
        mark.setWidth(2);
        painter.setPen(mark);
        const QRectF range(m.x * scale + 1, m.y * scale + 1, m.width * scale - 2,
                           m.height * scale - 2);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(range);
        if (m.domainWidth > 0 && m.domainHeight > 0) {
            const QRectF domain(m.domainX * scale + 1, m.domainY * scale + 1,
                                m.domainWidth * scale - 2, m.domainHeight * scale - 2);
            painter.drawRect(domain);
            QPoint corner, direction;
            Orientation(m.isometry, corner, direction);
            // The arrow starts a little inside the corner the isometry carries to the range
            // block's top-left and points along what becomes its top edge; the range block
            // gets the same arrow at its top-left, pointing right.
            painter.setBrush(DomainColour());
            const double inset = std::max(2.0, std::min(domain.width(), domain.height()) / 8);
            const QPointF start(corner.x() ? domain.right() - inset : domain.left() + inset,
                                corner.y() ? domain.bottom() - inset : domain.top() + inset);
            const double length = std::max(4.0, std::min(domain.width(), domain.height()) / 2.5);
            DrawArrow(painter, start, QPointF(direction), length);
            const double rangeInset = std::max(2.0, std::min(range.width(), range.height()) / 8);
            DrawArrow(painter, range.topLeft() + QPointF(rangeInset, rangeInset), QPointF(1, 0),
                      std::max(4.0, std::min(range.width(), range.height()) / 2.5));
        }
    }
    painter.restore();
}

QString CPartitionOverlay::Description(const BlockMap& map)
{
    return QStringLiteral("  Block (%1, %2) %3 x %4: %5")
        .arg(map.x)
        .arg(map.y)
        .arg(map.width)
        .arg(map.height)
        .arg(QString::fromStdString(map.numbers));
}

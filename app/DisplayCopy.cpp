/*
 * Turns a top-down grey, R, G, B or alpha-carrying picture into a bottom-up bitmap in memory, with
 * a 40-byte header and a grey palette in front, and paints it through a QImage that wraps those
 * bytes. Each build goes through Prepare, which sizes the buffer and writes the header, then fills
 * the rows in bands and sets the QImage last. The QImage points into the buffer, so it has to be
 * dropped before the buffer is resized or handed over. Draw undoes the bottom-up order while
 * painting.
 */
#include "DisplayCopy.h"

#include "image/GrayImage.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Runs rows(first, end) over 0..height: in bands on several threads for a large picture (the
// copy of a picture of some hundred megapixels would hold the window up for a second), else
// at once.
void ForRows(uint32_t height, size_t bytes, const std::function<void(uint32_t, uint32_t)>& rows)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One band for each full 8 MiB, at most eight: 200,000,000 bytes give 23, cut to 8 or to the
    // number of cores. Below 16 MiB the result is 0 or 1 and the caller's thread does it all; a
    // height of 0 ends there too.
    const unsigned bands =
        std::min<unsigned>({cores, 8u, static_cast<unsigned>(bytes >> 23), height});
    if (bands <= 1) {
        rows(0, height);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(bands - 1);
    // Rounded up so that the bands cover every row: 1001 rows in 4 bands give a step of 251, and
    // the last band is 753 to 1001, cut short by the min below.
    const uint32_t step = (height + bands - 1) / bands;
    for (unsigned b = 1; b < bands; ++b) {
        const uint32_t first = std::min(height, b * step);
        const uint32_t end = std::min(height, first + step);
        workers.emplace_back(rows, first, end);
    }
    rows(0, std::min(height, step));
    // The row functions hold references to the caller's locals, so no worker may outlive this
    // call.
    for (std::thread& worker : workers)
        worker.join();
}

}  // namespace

// The header starts zeroed, which leaves the high bytes of the two-byte fields at 12 and 14 at 0.
// The size of 256 by 256 stands until the first Prepare.
CDisplayCopy::CDisplayCopy() : m_pBitmapHeader(new uint8_t[kHeaderSize]())
{
    WriteInt32(0, 40);
    WriteInt32(4, 256);
    WriteInt32(8, 256);
    m_pBitmapHeader[12] = 1;  // biPlanes
    m_pBitmapHeader[14] = 8;  // biBitCount
    for (int i = 0; i < 256; ++i) {
        uint8_t* entry = &m_pBitmapHeader[40 + 4 * i];
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        entry[3] = 0;
    }
}

uint32_t CDisplayCopy::RowStride(uint16_t width)
{
    return CGrayImage::BitmapRowStride(width);
}

// Low byte first, whatever the machine's order: 256 is stored as 0, 1, 0, 0. Shifting the unsigned
// copy keeps negative values well defined.
void CDisplayCopy::WriteInt32(int offset, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        m_pBitmapHeader[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t CDisplayCopy::ReadInt32(int offset) const
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(m_pBitmapHeader[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

int32_t CDisplayCopy::HeaderWidth() const
{
    return ReadInt32(4);
}

int32_t CDisplayCopy::HeaderHeight() const
{
    return ReadInt32(8);
}

// The buffer is reused when the byte count is equal, even if the shape differs. The null test
// matters after Release, when the count is 0 and an empty picture would otherwise match it without
// a buffer. Alpha and the profile note are reset here, so a build sets its own afterwards.
void CDisplayCopy::Prepare(uint32_t stride, uint16_t width, uint16_t height, int bitCount)
{
    m_image = QImage();  // drop the view before its bytes change
    const size_t size = static_cast<size_t>(stride) * height;
    if (m_nDisplayBytes != size || !m_pDisplayBits) {
        // The old buffer goes before the new one is made: never two of a large picture. The
        // new one is written row by row, the padding included, by the bands of the copy.
        m_pDisplayBits.reset();
        m_pDisplayBits.reset(new uint8_t[std::max<size_t>(size, 1)]);
        m_nDisplayBytes = size;
    }
    m_bDisplayAllocated = true;
    m_bAlpha = false;
    m_strProfileNote.clear();
    WriteInt32(4, width);
    WriteInt32(8, height);
    m_pBitmapHeader[14] = static_cast<uint8_t>(bitCount);
}

void CDisplayCopy::Build(const uint8_t* pixels, uint16_t width, uint16_t height)
{
    const uint32_t stride = RowStride(width);
    Prepare(stride, width, height, 8);
    if (width == 0 || height == 0 || pixels == nullptr) {
        std::fill_n(m_pDisplayBits.get(), m_nDisplayBytes, uint8_t(0));
        return;  // nothing to copy or draw
    }
    ForRows(height, m_nDisplayBytes, [&](uint32_t first, uint32_t end) {
        for (uint32_t i = first; i < end; ++i) {
            uint8_t* dst = &m_pDisplayBits[size_t(i) * stride];
            // Stored row 0 is the picture's last row: with a height of 3, rows 0, 1, 2 come from
            // 2, 1, 0. The bands write separate rows and need no lock.
            std::memcpy(dst, pixels + static_cast<size_t>(height - 1 - i) * width, width);
            std::fill(dst + width, dst + stride, uint8_t(0));
        }
    });

    // The const-data constructor wraps the buffer without copying it.
    m_image = QImage(static_cast<const uchar*>(m_pDisplayBits.get()), width, height, stride,
                     QImage::Format_Indexed8);
    QList<QRgb> colours(256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = &m_pBitmapHeader[40 + 4 * i];
        // Palette entries are stored blue, green, red, while qRgb takes red first.
        colours[i] = qRgb(entry[2], entry[1], entry[0]);
    }
    m_image.setColorTable(colours);
}

void CDisplayCopy::BuildColor(const uint8_t* rgb, uint16_t width, uint16_t height)
{
    const uint32_t stride = ColorRowStride(width);
    Prepare(stride, width, height, 24);
    if (width == 0 || height == 0 || rgb == nullptr) {
        std::fill_n(m_pDisplayBits.get(), m_nDisplayBytes, uint8_t(0));
        return;
    }
    ForRows(height, m_nDisplayBytes, [&](uint32_t first, uint32_t end) {
        for (uint32_t i = first; i < end; ++i) {
            const uint8_t* src = rgb + static_cast<size_t>(height - 1 - i) * width * 3;
            uint8_t* dst = &m_pDisplayBits[size_t(i) * stride];
            for (uint32_t x = 0; x < width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
            // A fresh buffer is not initialised, so the padding has to be written too.
            std::fill(dst + 3 * size_t(width), dst + stride, uint8_t(0));
        }
    });
    m_image = QImage(static_cast<const uchar*>(m_pDisplayBits.get()), width, height, stride,
                     QImage::Format_BGR888);
}

// A 32-bit bitmap's blue, green, red, alpha bytes are QImage's ARGB32 words on this machine.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the display copy's bytes are little-endian");

void CDisplayCopy::BuildRgba(const uint8_t* pixels, int channels, const uint8_t* alpha,
                             uint16_t width, uint16_t height, const std::vector<uint8_t>& icc)
{
    const uint32_t stride = uint32_t(width) * 4;
    Prepare(stride, width, height, 32);
    // Set after Prepare, which clears it.
    m_bAlpha = alpha != nullptr;
    if (width == 0 || height == 0 || pixels == nullptr) {
        std::fill_n(m_pDisplayBits.get(), m_nDisplayBytes, uint8_t(0));
        return;
    }
    // For grey all three offsets are 0 and the step is 1, so one byte fills blue, green and red.
    // Four bytes a pixel leave no padding to clear.
    const int step = channels == 3 ? 3 : 1;
    const int green = channels == 3 ? 1 : 0;
    const int red = channels == 3 ? 2 : 0;
    ForRows(height, m_nDisplayBytes, [&](uint32_t first, uint32_t end) {
        for (uint32_t i = first; i < end; ++i) {
            const size_t row = static_cast<size_t>(height - 1 - i) * width;
            const uint8_t* src = pixels + row * step;
            const uint8_t* a = alpha ? alpha + row : nullptr;
            uint8_t* dst = &m_pDisplayBits[size_t(i) * stride];
            for (uint32_t x = 0; x < width; ++x) {
                dst[4 * x] = src[step * x + red];  // blue: the third byte of R, G, B
                dst[4 * x + 1] = src[step * x + green];
                dst[4 * x + 2] = src[step * x];
                dst[4 * x + 3] = a ? a[x] : 255;
            }
        }
    });
    const QColorSpace space = SpaceOf(icc);
    m_strProfileNote = NoteOf(icc.empty(), space);
    // Without a usable profile the bytes stay as they are.
    if (space.isValid()) {
        // Converted in place: the image is a view of the copy's own bytes.
        QImage shown(m_pDisplayBits.get(), width, height, stride, QImage::Format_ARGB32);
        shown.applyColorTransform(space.transformationToColorSpace(QColorSpace::SRgb));
        // If Qt put the result in a buffer of its own, it is copied back, because the image made
        // below wraps the display bytes.
        if (shown.constBits() != m_pDisplayBits.get())
            std::memcpy(m_pDisplayBits.get(), shown.constBits(), m_nDisplayBytes);
    }
    m_image = QImage(static_cast<const uchar*>(m_pDisplayBits.get()), width, height, stride,
                     QImage::Format_ARGB32);
}

QColorSpace CDisplayCopy::SpaceOf(const std::vector<uint8_t>& icc)
{
    if (icc.empty())
        return QColorSpace();
    // The byte array only borrows the profile's bytes, which must stay alive during this call.
    return QColorSpace::fromIccProfile(QByteArray::fromRawData(
        reinterpret_cast<const char*>(icc.data()), static_cast<qsizetype>(icc.size())));
}

QString CDisplayCopy::ProfileNoteOf(const std::vector<uint8_t>& icc)
{
    return NoteOf(icc.empty(), SpaceOf(icc));
}

// An absent profile and an unreadable one both give an invalid space; the flag tells them apart,
// and only the unreadable one gets a note.
QString CDisplayCopy::NoteOf(bool none, const QColorSpace& space)
{
    if (none)
        return QString();
    if (!space.isValid())
        return QStringLiteral("colour profile not read: shown as sRGB");
    const QString name = space.description();
    return name.isEmpty() ? QStringLiteral("colour profile shown in sRGB")
                          : QStringLiteral("colour profile %1 shown in sRGB").arg(name);
}

void CDisplayCopy::DrawCheckerboard(QPainter& painter, const QRect& rect)
{
    static const QImage tile = [] {
        QImage squares(16, 16, QImage::Format_RGB32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                squares.setPixel(x, y, ((x / 8) ^ (y / 8)) ? kCheckerWhite : kCheckerGrey);
        return squares;
    }();
    painter.save();
    // A fixed origin keeps the squares in place whichever rectangle is filled.
    painter.setBrushOrigin(0, 0);
    painter.fillRect(rect, QBrush(tile));
    painter.restore();
}

void CDisplayCopy::Draw(QPainter& painter) const
{
    if (m_image.isNull())
        return;
    if (m_bAlpha)
        DrawCheckerboard(painter, QRect(0, 0, m_image.width(), m_image.height()));
    // The rows are stored bottom-up: draw the image upside down into (0, 0, w, h).
    painter.save();
    // Together these map y to height - y, so stored row 0 lands at the bottom. Scaling first would
    // put the picture above the rectangle.
    painter.translate(0, m_image.height());
    painter.scale(1, -1);
    painter.drawImage(0, 0, m_image);
    painter.restore();
}

// The caller takes ownership of the bytes, and Draw does nothing until the next build. The header
// keeps the last size.
std::unique_ptr<uint8_t[]> CDisplayCopy::Release()
{
    m_image = QImage();
    m_bDisplayAllocated = false;
    m_bAlpha = false;
    m_nDisplayBytes = 0;
    return std::move(m_pDisplayBits);
}

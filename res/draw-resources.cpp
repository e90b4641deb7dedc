// Draws the program's pictures into res/: the two toolbar strips (normal and hot, seven
// 26 x 24 images each, magenta transparent, 8-bit), the two About pictures (8-bit grey,
// 100 x 128 and 160 x 128) and the application icon (256 x 256 and 48 x 48).
//
//   cmake --build build --target tyx-draw-resources
//   QT_QPA_PLATFORM=offscreen ./build/app/tyx-draw-resources res
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

// The size of one toolbar cell; image i of a strip starts at x = i * 26.
constexpr int kW = 26;
constexpr int kH = 24;
const QColor kMagenta(255, 0, 255);

// Normal images are the hot ones with their colours drawn toward grey, so that the button
// under the mouse lights up.
QColor Tone(QColor c, bool hot)
{
    if (hot)
        return c;
    const int grey = qGray(c.rgb());
    // The weights add up to 100, so the result stays within 0 to 255. For (40, 70, 160) qGray
    // gives 73, and the normal colour becomes (54, 71, 120).
    auto mix = [grey](int v) { return (v * 55 + grey * 45) / 100; };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

using DrawFn = std::function<void(QPainter&, bool hot)>;

// Coordinates ending in .5 put the one-unit pen on pixel centres, so straight outlines fill whole
// pixels instead of smearing over two. The other toolbar images use the same trick. White is not
// toned, as Tone would return it unchanged.
void DrawNew(QPainter& p, bool hot)
{
    QPainterPath page;
    page.moveTo(6.5, 2.5);
    page.lineTo(15.5, 2.5);
    page.lineTo(20.5, 7.5);
    page.lineTo(20.5, 21.5);
    page.lineTo(6.5, 21.5);
    page.closeSubpath();
    p.setPen(QPen(Tone(QColor(40, 40, 40), hot), 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(15.5, 2.5);
    fold.lineTo(15.5, 7.5);
    fold.lineTo(20.5, 7.5);
    fold.closeSubpath();
    p.setBrush(Tone(QColor(190, 190, 190), hot));
    p.drawPath(fold);
    // A small star: a new window of the same file.
    p.setPen(Qt::NoPen);
    p.setBrush(Tone(QColor(255, 190, 0), hot));
    QPolygonF star;
    // Ten points, 36 degrees apart, alternate between radius 4.5 and 1.8. The start at -90 degrees
    // points up because y grows downward: i = 0 gives (8.5, 12), and i = 1 about (9.56, 15.04).
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 1.8 : 4.5;
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(8.5 + r * std::cos(a), 16.5 + r * std::sin(a));
    }
    p.drawPolygon(star);
}

void DrawOpen(QPainter& p, bool hot)
{
    const QColor dark = Tone(QColor(150, 100, 0), hot);
    p.setPen(QPen(dark, 1));
    p.setBrush(Tone(QColor(230, 180, 40), hot));
    QPainterPath back;
    back.moveTo(2.5, 5.5);
    back.lineTo(9.5, 5.5);
    back.lineTo(11.5, 7.5);
    back.lineTo(20.5, 7.5);
    back.lineTo(20.5, 19.5);
    back.lineTo(2.5, 19.5);
    back.closeSubpath();
    p.drawPath(back);
    // Only the brush changes, so the front is outlined with the same dark pen. It is drawn second
    // to cover the lower part of the back.
    p.setBrush(Tone(QColor(255, 215, 80), hot));
    QPainterPath front;
    front.moveTo(2.5, 19.5);
    front.lineTo(6.5, 11.5);
    front.lineTo(24.5, 11.5);
    front.lineTo(20.5, 19.5);
    front.closeSubpath();
    p.drawPath(front);
}

void DrawSaveAs(QPainter& p, bool hot)
{
    const QColor body = Tone(QColor(40, 70, 160), hot);
    p.setPen(QPen(Tone(QColor(20, 30, 80), hot), 1));
    p.setBrush(body);
    QPainterPath disk;
    disk.moveTo(4.5, 2.5);
    disk.lineTo(19.5, 2.5);
    disk.lineTo(21.5, 4.5);
    disk.lineTo(21.5, 21.5);
    disk.lineTo(4.5, 21.5);
    disk.closeSubpath();
    p.drawPath(disk);
    // Without a pen, rectangles at whole coordinates fill exact pixels, which is why the .5
    // offsets are missing here.
    p.setPen(Qt::NoPen);
    p.setBrush(Tone(QColor(200, 205, 215), hot));
    p.drawRect(QRectF(8, 3, 9, 6));  // shutter
    // The body colour makes this small rectangle look like a slot cut through the shutter.
    p.setBrush(body);
    p.drawRect(QRectF(13, 4, 2, 4));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(7, 12, 12, 9));  // label
    p.setPen(QPen(Tone(QColor(120, 120, 120), hot), 1));
    p.drawLine(QPointF(9, 15.5), QPointF(17, 15.5));
    p.drawLine(QPointF(9, 18.5), QPointF(15, 18.5));
}

// The base stands at x0 and the tip at x1, so x1 < x0 points left. The outline uses the caller's
// pen, and the brush stays changed afterwards.
void Triangle(QPainter& p, double x0, double x1, double cy, double half, const QColor& c)
{
    QPolygonF t;
    t << QPointF(x0, cy - half) << QPointF(x1, cy) << QPointF(x0, cy + half);
    p.setBrush(c);
    p.drawPolygon(t);
}

void DrawPrev(QPainter& p, bool hot)
{
    const QColor green = Tone(QColor(20, 150, 40), hot);
    p.setPen(QPen(Tone(QColor(10, 80, 20), hot), 1));
    p.setBrush(green);
    p.drawRect(QRectF(5.5, 5.5, 3, 13));
    // Points left, from (20.5, 5) and (20.5, 19) to the tip at (9.5, 12), one unit from the bar.
    // DrawNext is the exact mirror image about x = 13, the middle of the cell, so a change to one
    // belongs in both.
    Triangle(p, 20.5, 9.5, 12, 7, green);
}

void DrawStartStop(QPainter& p, bool hot)
{
    p.setPen(QPen(Tone(QColor(10, 80, 20), hot), 1));
    Triangle(p, 3.5, 13.5, 12, 7, Tone(QColor(20, 170, 40), hot));
    p.setPen(QPen(Tone(QColor(110, 10, 10), hot), 1));
    // Set after the triangle, which leaves its own green brush behind.
    p.setBrush(Tone(QColor(215, 30, 30), hot));
    p.drawRect(QRectF(15.5, 7.5, 8, 9));
}

void DrawNext(QPainter& p, bool hot)
{
    const QColor green = Tone(QColor(20, 150, 40), hot);
    p.setPen(QPen(Tone(QColor(10, 80, 20), hot), 1));
    p.setBrush(green);
    p.drawRect(QRectF(17.5, 5.5, 3, 13));
    Triangle(p, 5.5, 16.5, 12, 7, green);
}

void DrawAbout(QPainter& p, bool hot)
{
    p.setPen(QPen(Tone(QColor(20, 50, 130), hot), 1));
    // The gradient's centre lies up and left of the disc's centre at (13, 12), which makes the
    // disc look like a lit ball.
    QRadialGradient shade(QPointF(11, 8), 12);
    shade.setColorAt(0, Tone(QColor(110, 160, 255), hot));
    shade.setColorAt(1, Tone(QColor(30, 80, 200), hot));
    p.setBrush(shade);
    p.drawEllipse(QPointF(13, 12), 9.5, 9.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(13, 7), 1.8, 1.8);
    p.drawRect(QRectF(11.5, 10, 3, 8));
}

// Each image drawn with smooth edges, then made two-level: pixels mostly covered take the
// colour blended over the toolbar's light grey, the rest become the transparent magenta.
QImage ToolbarStrip(bool hot)
{
    // The position in this list is the position in the strip. Adding an image also means changing
    // the 7 in the strip's width and in the loop.
    const std::vector<DrawFn> order = {DrawNew,       DrawOpen, DrawSaveAs, DrawPrev,
                                       DrawStartStop, DrawNext, DrawAbout};
    QImage strip(kW * 7, kH, QImage::Format_RGB32);
    strip.fill(kMagenta);
    for (int i = 0; i < 7; ++i) {
        QImage cell(kW, kH, QImage::Format_ARGB32);
        // Starting from full transparency lets the alpha left after drawing serve as each pixel's
        // coverage.
        cell.fill(Qt::transparent);
        {
            // The inner scope ends the painter, so drawing is finished before the pixels are read.
            QPainter p(&cell);
            p.setRenderHint(QPainter::Antialiasing);
            order[i](p, hot);
        }
        const QColor back(236, 236, 236);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const QColor c = QColor::fromRgba(cell.pixel(x, y));
                // The cut lies at 96 of 255, about 38 percent coverage. Skipped pixels keep the
                // magenta of the fill.
                if (c.alpha() < 96)
                    continue;
                const double a = c.alphaF();
                // A black pixel at alpha 128 becomes 118 over the 236 background.
                auto mix = [a](int v, int b) { return int(std::lround(v * a + b * (1 - a))); };
                strip.setPixelColor(i * kW + x, y,
                                    QColor(mix(c.red(), back.red()), mix(c.green(), back.green()),
                                           mix(c.blue(), back.blue())));
            }
    }
    // With AvoidDither, Qt dithers only when there are more than 256 colours. Up to that number
    // each colour gets its own palette entry and the magenta stays exact, as a transparent key
    // must.
    return strip.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

// Palette entry i is grey i, so setPixel, which takes an index here, can be given the grey value
// itself. qGray returns v for a pixel with three equal parts v, so nothing shifts.
QImage GreyIndexed(const QImage& grey)
{
    QImage out(grey.size(), QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table << qRgb(i, i, i);
    out.setColorTable(table);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            out.setPixel(x, y, qGray(grey.pixel(x, y)));
    return out;
}

// A Barnsley fern: the affine maps of an iterated function system, the idea behind the
// program, grown on a dark ground.
QImage AboutFern()
{
    const int w = 100, h = 128;
    std::vector<double> density(size_t(w) * h, 0.0);
    // The fixed seed makes repeated runs with the same standard library draw the same fern.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double x = 0, y = 0;
    for (int i = 0; i < 400000; ++i) {
        // One of four maps is picked per step, with chances of 1, 85, 7 and 7 percent, and moves
        // the point on. The visited points trace the fern.
        const double r = unit(random);
        double nx, ny;
        if (r < 0.01) {
            nx = 0;
            ny = 0.16 * y;
        } else if (r < 0.86) {
            nx = 0.85 * x + 0.04 * y;
            ny = -0.04 * x + 0.85 * y + 1.6;
        } else if (r < 0.93) {
            nx = 0.2 * x - 0.26 * y;
            ny = 0.23 * x + 0.22 * y + 1.6;
        } else {
            nx = -0.15 * x + 0.28 * y;
            ny = 0.26 * x + 0.24 * y + 0.44;
        }
        // Assigned only now because both new coordinates are computed from the old pair.
        x = nx;
        y = ny;
        // Maps x from -2.75..2.75 to columns 4..96, so x = 0 lands on 50. The row is counted from
        // the bottom because the fern grows upward: y = 0 gives row 123 and y = 10.1 row 5.
        const int px = int((x + 2.75) / 5.5 * (w - 8)) + 4;
        const int py = h - 5 - int(y / 10.1 * (h - 10));
        // The first 21 points are not counted, and the bounds keep the index inside the density
        // array.
        if (i > 20 && px >= 0 && px < w && py >= 0 && py < h)
            density[size_t(py) * w + px] += 1.0;
    }
    QImage img(w, h, QImage::Format_RGB32);
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            const double ground = 20 + 30.0 * py / h;
            const double d = density[size_t(py) * w + px];
            // The logarithm keeps rarely hit pixels visible: one hit gives 137, well above the
            // ground, which stays below 50. From 37 hits on the value is capped at 255.
            const double v = d > 0 ? std::min(255.0, 110 + 40 * std::log(1 + d)) : ground;
            img.setPixel(px, py, qRgb(int(v), int(v), int(v)));
        }
    return GreyIndexed(img);
}

// The name on a ground of 8 x 8 grey blocks, the unit the coder works in.
QImage AboutTitle()
{
    const int w = 160, h = 128;
    QImage img(w, h, QImage::Format_RGB32);
    for (int by = 0; by < h / 8; ++by)
        for (int bx = 0; bx < w / 8; ++bx) {
            // Stays between 183 and 227, so the blocks remain lighter than the text and darker
            // than the panel.
            const double v = 205 + 22 * std::sin(bx * 0.55 + by * 0.2) * std::cos(by * 0.45);
            // The temporary painter ends with the statement. That matters because an image can
            // have only one active painter, and p opens on it below.
            QPainter(&img).fillRect(bx * 8, by * 8, 8, 8, QColor(int(v), int(v), int(v)));
        }
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(QRectF(8, 10, 144, 108), 6, 6);
    QFont big(QStringLiteral("DejaVu Sans"));
    // Sizes in pixels keep the text the same size whatever the screen's resolution setting.
    big.setPixelSize(44);
    big.setBold(true);
    p.setFont(big);
    p.setPen(QColor(30, 30, 30));
    p.drawText(QRect(8, 14, 144, 52), Qt::AlignCenter, QStringLiteral("TYX"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRect(8, 66, 144, 16), Qt::AlignCenter, QStringLiteral("Fractal image"));
    p.drawText(QRect(8, 80, 144, 16), Qt::AlignCenter, QStringLiteral("compressor"));
    p.setPen(QColor(100, 100, 100));
    p.drawText(QRect(8, 98, 144, 16), Qt::AlignCenter, QStringLiteral("Version 1.0"));
    // Painting has to be finished before GreyIndexed reads the image, and p would otherwise live
    // until the return.
    p.end();
    return GreyIndexed(img);
}

// Splits the triangle at its edge midpoints and recurses into the three corner ones, leaving the
// middle open. Depth counts down to the drawing; level adds 0, 1 or 2 per split and darkens the
// grey. Icon's depth of 4 gives 81 triangles with levels 0 to 8, greys 255 down to 111. Beyond
// depth 7 the grey would go below 0.
void Sierpinski(QPainter& p, QPointF a, QPointF b, QPointF c, int depth, int level)
{
    if (depth == 0) {
        const int g = 255 - level * 18;
        p.setBrush(QColor(g, g, g));
        p.drawPolygon(QPolygonF() << a << b << c);
        return;
    }
    const QPointF ab = (a + b) / 2, bc = (b + c) / 2, ca = (c + a) / 2;
    Sierpinski(p, a, ab, ca, depth - 1, level);
    Sierpinski(p, ab, b, bc, depth - 1, level + 1);
    Sierpinski(p, ca, bc, c, depth - 1, level + 2);
}

// Drawn on a 256-unit square at any size, so that the small icon is drawn, not shrunk.
QImage Icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 48 the factor is 0.1875, so the margin of 8 units becomes 1.5 pixels.
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient ground(0, 0, 0, 256);
    ground.setColorAt(0, QColor(40, 90, 140));
    ground.setColorAt(1, QColor(15, 35, 70));
    // Also holds for the Sierpinski triangles, which set only a brush.
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 40, 40);
    Sierpinski(p, QPointF(128, 34), QPointF(226, 212), QPointF(30, 212), 4, 0);
    p.end();
    return img;
}

// The target folder must already exist, since QImage::save does not create it.
bool Save(const QImage& image, const QString& path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Needed before any text is drawn, because Qt's fonts depend on the application object.
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("res");
    bool ok = Save(ToolbarStrip(false), dir + "/toolbar.png");
    // Save stands before && ok, so the remaining pictures are still written after a failure, while
    // the exit code reports it.
    ok = Save(ToolbarStrip(true), dir + "/toolbar_hot.png") && ok;
    ok = Save(AboutFern(), dir + "/about1.png") && ok;
    ok = Save(AboutTitle(), dir + "/about2.png") && ok;
    ok = Save(Icon(256), dir + "/tyx.png") && ok;
    ok = Save(Icon(48), dir + "/tyx-48.png") && ok;
    return ok ? 0 : 1;
}

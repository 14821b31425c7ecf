// Draws ZoVidado's skin artwork into a folder: the window backgrounds, the four-state button
// strips, the slider and progress parts, the profile chooser's bitmaps, the splash picture and
// the application icon.
//
//   zv_skinpainter OUTPUT_DIR      (run with QT_QPA_PLATFORM=offscreen; scripts/draw-skin does)
//   zv_skinpainter --mockups SKIN_DIR OUTPUT_DIR
//
// The second form puts the windows together from a skin folder, with the controls where the
// program places them and every button in each of its four states, plus sheets of the small
// pictures at twice their size, for looking the artwork over.
//
// Everything is vector drawing with fonts loaded from files, without clock or random numbers,
// so every run writes the same bytes. The file's extension chooses the format: .png keeps the
// alpha channel, .bmp is opaque, .jpg is JPEG at quality 92.
//
// A button image holds four equal states side by side: normal, hover, pressed, disabled. The
// positions quoted next to each picture are where the windows place their controls on it.

#include <QColor>
#include <QConicalGradient>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QSet>
#include <QString>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Palette

// Window surfaces: deep slate, cards a step lighter, wells for pictures darker.
const QColor kBgTop(0x25, 0x2d, 0x3c);
const QColor kBgBottom(0x1c, 0x23, 0x2f);
const QColor kHeaderTop(0x2e, 0x38, 0x4a);
const QColor kHeaderBottom(0x28, 0x31, 0x42);
const QColor kCard(0x2b, 0x34, 0x45);
const QColor kCardBorder(0x3b, 0x47, 0x5c);
const QColor kWell(0x12, 0x17, 0x1f);
const QColor kTreeBg(0x23, 0x2b, 0x39);
const QColor kLine(0x3a, 0x45, 0x59);
// The accent (teal) and the main action (warm orange).
const QColor kAccent(0x16, 0xb3, 0xa8);
const QColor kAccentLight(0x42, 0xd8, 0xcc);
const QColor kAccentDark(0x0e, 0x86, 0x7e);
const QColor kWarm(0xf5, 0x8a, 0x2a);
const QColor kWarmLight(0xff, 0xaa, 0x52);
const QColor kWarmDark(0xd0, 0x67, 0x10);
// Text on dark surfaces.
const QColor kText(0xee, 0xf2, 0xf7);
const QColor kTextDim(0xa9, 0xb4, 0xc5);
const QColor kTextFaint(0x7a, 0x87, 0x9a);
// The profile chooser's pane is light: dark text and coloured tiles on white.
const QColor kPaper(0xff, 0xff, 0xff);
const QColor kPaperText(0x1f, 0x26, 0x33);
const QColor kPaperLine(0xc9, 0xcf, 0xd8);
const QColor kLinkOnPaper(0x0c, 0x85, 0x7c);
const QColor kInactiveOnPaper(0xa6, 0xae, 0xba);
// Profile families.
const QColor kVideoBlue(0x2f, 0x6f, 0xdb);
const QColor kHdNavy(0x1f, 0x3d, 0x86);
const QColor kAudioGreen(0x1f, 0x9d, 0x55);
const QColor kLosslessPurple(0x7b, 0x4f, 0xd6);
const QColor kWebRose(0xd6, 0x43, 0x5c);
const QColor kDeviceOrange(0xe3, 0x78, 0x1f);
const QColor kConsoleGrey(0x4a, 0x55, 0x69);

// Takes the colour by value, so the palette constants are never changed; alpha runs from 0 (clear)
// to 255 (opaque).
QColor WithAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// ---------------------------------------------------------------------------------------------
// Fonts and canvases

QString gFamily;  // DejaVu Sans, regular and bold loaded from their files

// Every Font() call builds its QFont from gFamily, so this must run before anything is drawn. The
// first file that fails to load, or that yields no family name, stops the whole run. When both
// load, gFamily keeps the family of the last file, and bold text is then picked by weight through
// that same family name.
bool LoadFonts() {
    const char* const files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
    for (const char* file : files) {
        const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
        if (id < 0) {
            std::fprintf(stderr, "zv_skinpainter: cannot load the font %s\n", file);
            return false;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) return false;
        gFamily = families.front();
    }
    return true;
}

// Sizes are in pixels rather than points, so measurements do not depend on the screen's
// resolution. Hinting is off, so glyph outlines are not snapped to the pixel grid.
QFont Font(int px, bool bold = false) {
    QFont f(gFamily);
    f.setPixelSize(px);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// The largest font from maxPx down to minPx in which `text` fits `width`.
QFont FitFont(const QString& text, qreal width, int maxPx, int minPx, bool bold) {
    // Steps down one pixel at a time, and minPx itself is never measured: it is the fallback even
    // when the text still does not fit. Example: with maxPx 10 and minPx 7 it tries 10, 9 and 8
    // px, then returns 7 px if none of them fits.
    for (int px = maxPx; px > minPx; --px) {
        const QFont f = Font(px, bold);
        if (QFontMetricsF(f).horizontalAdvance(text) <= width) return f;
    }
    return Font(minPx, bold);
}

qreal TextWidth(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

// Premultiplied ARGB keeps an alpha channel for the .png outputs. The default fill is fully
// transparent, so anything left undrawn stays see-through.
QImage Canvas(int w, int h, QColor fill = Qt::transparent) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// Each painter on a canvas calls this first; without it shapes and text are drawn with jagged
// edges.
void Smooth(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// save and restore keep the caller's pen and font unchanged. The rectangle together with the
// alignment flags places the text, centred both ways by default.
void Text(QPainter& p, const QRectF& r, const QString& s, const QFont& f, const QColor& c,
          int align = Qt::AlignCenter) {
    p.save();
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, align, s);
    p.restore();
}

// Text from its baseline's left end.
void TextAt(QPainter& p, QPointF baseline, const QString& s, const QFont& f, const QColor& c) {
    p.save();
    p.setFont(f);
    p.setPen(c);
    p.drawText(baseline, s);
    p.restore();
}

// The gradient runs in the painter's current coordinates, so callers pass the top and bottom of
// the shape they fill. Above and below that span the two end colours simply continue.
QLinearGradient Vertical(qreal top, qreal bottom, QColor a, QColor b) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

void RoundRect(QPainter& p, const QRectF& r, qreal radius, const QBrush& fill,
               const QColor& border) {
    p.save();
    p.setBrush(fill);
    if (border.alpha() == 0) {
        p.setPen(Qt::NoPen);
    } else {
        p.setPen(QPen(border, 1));
    }
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}

// ---------------------------------------------------------------------------------------------
// Glyphs: filled outlines in a 24 x 24 unit box, scaled to wherever they are drawn.

enum class Glyph {
    kPlay,
    kPause,
    kStop,
    kPrev,
    kNext,
    kCamera,
    kFolder,
    kGear,
    kScissors,
    kCrop,
    kSparkle,
    kDisc,
    kAddDisc,
    kFilm,
    kNote,
    kTv,
    kHd,
    kPod,
    kTablet,
    kPhone,
    kKeyPhone,
    kWave,
    kRobotPhone,
    kPlayFrame,
    kPlayer,
    kWidePlayer,
    kConsole,
    kHandheld,
    kTower,
    kGamepad,
    kCheck,
    kChevronDown,
    kChevronLeft,
    kChevronRight,
    kMinus,
    kCross,
    kSpeaker,
    kMarkIn,
    kMarkOut,
    kToStart,
    kReset,
    kInfo,
    kBroom,
};

// Turns an open line or an outline into a filled band `width` units wide, so strokes can be united
// with or cut out of filled shapes. simplified() merges the band's overlapping pieces into one
// outline.
QPainterPath Stroke(const QPainterPath& path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap,
                    Qt::PenJoinStyle join = Qt::RoundJoin) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    return stroker.createStroke(path).simplified();
}

// The subpath is closed explicitly, so the last point joins back to the first.
QPainterPath Polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

// A polygon with its corners rounded by `round` units.
QPainterPath SoftPolygon(std::initializer_list<QPointF> points, qreal round) {
    // Uniting the polygon with its own stroke rounds each corner, but it also grows the shape by
    // half of `round` on every side. For example, with round 1.6 the play triangle reaches 0.8
    // units beyond the corners listed for it.
    const QPainterPath shape = Polygon(points);
    return shape.united(Stroke(shape, round));
}

QPainterPath Circle(qreal cx, qreal cy, qreal r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

QPainterPath Rounded(qreal x, qreal y, qreal w, qreal h, qreal r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

// The first point starts the path and each later point adds a straight segment. The path stays
// open, so Stroke puts caps on its ends instead of joining them.
QPainterPath Line(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first) {
            path.moveTo(pt);
        } else {
            path.lineTo(pt);
        }
        first = false;
    }
    return path;
}

// Flips the shape about the vertical centre line of the 24-unit box, so x becomes 24 - x. For
// example, the left chevron's points at x 14.5 and 9.5 land at 9.5 and 14.5.
QPainterPath Mirror(const QPainterPath& path) {
    return QTransform(-1, 0, 0, 1, 24, 0).map(path);
}

// Text as an outline, centred on (cx, cy).
QPainterPath TextPath(const QString& s, const QFont& font, qreal cx, qreal cy) {
    // addText puts the baseline at y 0, so the outline sits above the origin. The translation then
    // moves the centre of the actual ink bounds, not of the font's line box, onto (cx, cy).
    QPainterPath path;
    path.addText(0, 0, font, s);
    const QRectF b = path.boundingRect();
    return path.translated(cx - b.center().x(), cy - b.center().y());
}

// A four-pointed sparkle.
QPainterPath Star4(qreal cx, qreal cy, qreal r) {
    // Each side is a quadratic curve whose control point lies k from the centre on a diagonal,
    // which pulls the sides in towards the centre and makes the four points. With r 9, k is 1.44.
    const qreal k = 0.16 * r;
    QPainterPath path;
    path.moveTo(cx, cy - r);
    path.quadTo(cx + k, cy - k, cx + r, cy);
    path.quadTo(cx + k, cy + k, cx, cy + r);
    path.quadTo(cx - k, cy + k, cx - r, cy);
    path.quadTo(cx - k, cy - k, cx, cy - r);
    path.closeSubpath();
    return path;
}

// The tip sits at mid-height on the right edge, and SoftPolygon rounds every corner by 1.6 units.
QPainterPath PlayTriangle(qreal left, qreal top, qreal right, qreal bottom) {
    return SoftPolygon({{left, top}, {right, (top + bottom) / 2}, {left, bottom}}, 1.6);
}

// Each outline is built from rounded rectangles, circles and stroked lines combined with united
// and subtracted, all in the 24 x 24 design box. Subtracted parts leave real holes, so the
// background shows through them wherever the glyph is drawn.
QPainterPath GlyphPath(Glyph g) {
    switch (g) {
        case Glyph::kPlay:
            return PlayTriangle(8.5, 5.5, 19, 18.5);
        case Glyph::kPause:
            return Rounded(6.5, 5, 4, 14, 1.2).united(Rounded(13.5, 5, 4, 14, 1.2));
        case Glyph::kStop:
            return Rounded(6, 6, 12, 12, 2.2);
        case Glyph::kPrev:
            return Rounded(5, 6, 2.6, 12, 1)
                .united(SoftPolygon({{18.5, 6.5}, {9.8, 12}, {18.5, 17.5}}, 1.6));
        case Glyph::kNext:
            // kPrev mirrored: its bar at x 5..7.6 moves to 16.4..19, and the triangle now points
            // right.
            return Mirror(GlyphPath(Glyph::kPrev));
        case Glyph::kCamera: {
            QPainterPath body = Rounded(2.5, 7.5, 19, 13, 3).united(Rounded(8, 4.5, 8, 5, 1.5));
            // Cutting a 4.7 circle and adding back a 2.7 one leaves the lens as a disc inside a
            // clear ring 2 units wide. The 0.9 hole at (18, 10.3) is cut last, so no later union
            // can fill it.
            body = body.subtracted(Circle(12, 13.8, 4.7)).united(Circle(12, 13.8, 2.7));
            return body.subtracted(Circle(18, 10.3, 0.9));
        }
        case Glyph::kFolder: {
            const QPainterPath back =
                Rounded(2.5, 4.5, 8.5, 6, 1.5).united(Rounded(2.5, 7, 19, 13, 2));
            // A band 1.3 units wide across the body at y 10.3 separates the tab and flap from the
            // front of the folder.
            return back.subtracted(Stroke(Line({{2.5, 10.3}, {21.5, 10.3}}), 1.3));
        }
        case Glyph::kGear: {
            QPainterPath gear = Circle(12, 12, 7.2);
            // Eight teeth, each the same rounded bar at the top, rotated by multiples of 45
            // degrees. The order translate, rotate, translate back makes the centre (12, 12) the
            // pivot; rotating alone would turn the bars about the origin instead.
            for (int i = 0; i < 8; ++i) {
                QTransform t;
                t.translate(12, 12);
                t.rotate(45.0 * i);
                t.translate(-12, -12);
                gear = gear.united(t.map(Rounded(10.1, 1.6, 3.8, 5.4, 1.1)));
            }
            // The hub hole of radius 3.1 is cut after the teeth are joined, so no tooth can cover
            // it.
            return gear.subtracted(Circle(12, 12, 3.1));
        }
        case Glyph::kScissors: {
            // Stroking a circle gives a ring 2.1 units wide; the two blades are stroked lines that
            // cross above the rings.
            QPainterPath s = Stroke(Circle(7, 17.5, 2.9), 2.1);
            s = s.united(Stroke(Circle(17, 17.5, 2.9), 2.1));
            s = s.united(Stroke(Line({{9.2, 15.2}, {17.6, 3.2}}), 2.2));
            s = s.united(Stroke(Line({{14.8, 15.2}, {6.4, 3.2}}), 2.2));
            return s;
        }
        case Glyph::kCrop:
            // Two L shapes with flat caps and mitre joins, so their ends and corners are square.
            // They interlock, each crossing the other's arm.
            return Stroke(Line({{7, 2.5}, {7, 17}, {21.5, 17}}), 2.6, Qt::FlatCap, Qt::MiterJoin)
                .united(
                    Stroke(Line({{2.5, 7}, {17, 7}, {17, 21.5}}), 2.6, Qt::FlatCap, Qt::MiterJoin));
        case Glyph::kSparkle:
            return Star4(10, 13.5, 9).united(Star4(18.8, 5.2, 4.2)).united(Star4(19.6, 17, 2.6));
        case Glyph::kDisc:
            // The disc keeps a hole of radius 3 and loses a 0.9-unit groove at radius 7.2.
            return Circle(12, 12, 10.5)
                .subtracted(Circle(12, 12, 3))
                .subtracted(Stroke(Circle(12, 12, 7.2), 0.9));
        case Glyph::kAddDisc: {
            QPainterPath disc = Circle(10.5, 11, 9.2).subtracted(Circle(10.5, 11, 2.6));
            // Cutting a 6.6 circle before adding the 5.2 badge leaves a clear gap 1.4 units wide
            // between the disc and the badge.
            disc = disc.subtracted(Circle(17.8, 17.8, 6.6));
            QPainterPath badge = Circle(17.8, 17.8, 5.2);
            // The two bars cut a plus out of the badge. Each is 5.8 long and 1.6 thick, and both
            // are centred on (17.8, 17.8).
            badge = badge.subtracted(Rounded(14.9, 17.0, 5.8, 1.6, 0.6));
            badge = badge.subtracted(Rounded(17.0, 14.9, 1.6, 5.8, 0.6));
            return disc.united(badge);
        }
        case Glyph::kFilm: {
            QPainterPath film = Rounded(3, 3.5, 18, 17, 2);
            film = film.subtracted(Rounded(7.6, 5.5, 8.8, 13, 1));
            // Sprocket holes at four heights, one column near each edge of the strip, on either
            // side of the frame window.
            for (qreal y : {5.4, 9.4, 13.4, 17.4}) {
                film = film.subtracted(Rounded(4.4, y, 1.9, 1.8, 0.4));
                film = film.subtracted(Rounded(17.7, y, 1.9, 1.8, 0.4));
            }
            return film;
        }
        case Glyph::kNote: {
            QPainterPath head;
            // The note head is drawn once at the origin, then tilted by -22 degrees and moved onto
            // each stem's foot.
            head.addEllipse(QPointF(0, 0), 3.3, 2.5);
            QTransform a;
            a.translate(6.7, 18);
            a.rotate(-22);
            QTransform b;
            b.translate(16.7, 16);
            b.rotate(-22);
            QPainterPath note = a.map(head).united(b.map(head));
            note = note.united(Rounded(8.4, 5.8, 1.9, 12.4, 0.5));
            note = note.united(Rounded(18.4, 3.8, 1.9, 12.4, 0.5));
            // The beam is a slanted quadrilateral joining the tops of both stems, from y 5.8..9.4
            // on the left to 3.2..6.8 on the right.
            return note.united(Polygon({{8.4, 5.8}, {20.3, 3.2}, {20.3, 6.8}, {8.4, 9.4}}));
        }
        case Glyph::kTv: {
            QPainterPath tv = Rounded(2, 5, 20, 13.5, 2.2).subtracted(Rounded(4, 7, 16, 9.5, 1));
            tv = tv.united(Rounded(10.6, 18, 2.8, 2.2, 0.4)).united(Rounded(7, 19.6, 10, 1.9, 0.9));
            // The antenna is a V stroked from the screen's top edge at x 12.
            return tv.united(Stroke(Line({{8.3, 1.6}, {12, 5}, {15.7, 1.6}}), 1.4));
        }
        case Glyph::kHd:
            // The letters are cut out of the plate, so the background shows through them. Because
            // it uses Font(), this glyph also needs LoadFonts to have run.
            return Rounded(1, 4.5, 22, 15, 3.2).subtracted(TextPath("HD", Font(11, true), 12, 12));
        case Glyph::kPod: {
            QPainterPath pod = Rounded(6, 1.5, 12, 21, 3);
            pod = pod.subtracted(Rounded(7.9, 3.4, 8.2, 7.2, 1));
            return pod.subtracted(Circle(12, 16.2, 4)).united(Circle(12, 16.2, 1.5));
        }
        case Glyph::kTablet:
            return Rounded(3.5, 2, 17, 20, 2.6)
                .subtracted(Rounded(5.4, 3.9, 13.2, 15.1, 0.8))
                .subtracted(Circle(12, 20.5, 0.8));
        case Glyph::kPhone:
            return Rounded(6.8, 1.5, 10.4, 21, 2.6)
                .subtracted(Rounded(8.3, 4.2, 7.4, 13.8, 0.6))
                .subtracted(Circle(12, 20.3, 0.9))
                .subtracted(Rounded(10.4, 2.5, 3.2, 0.8, 0.4));
        case Glyph::kKeyPhone: {
            QPainterPath phone = Rounded(5.8, 1.5, 12.4, 21, 2.6);
            phone = phone.subtracted(Rounded(7.6, 3.4, 8.8, 7, 0.8));
            // Four rows of three key holes. Columns step 2.95 and rows step 2.35 from (7.9, 12.2),
            // so the last key ends at x 15.9 and y 20.7.
            for (int row = 0; row < 4; ++row) {
                for (int col = 0; col < 3; ++col) {
                    phone = phone.subtracted(
                        Rounded(7.9 + col * 2.95, 12.2 + row * 2.35, 2.1, 1.45, 0.5));
                }
            }
            return phone;
        }
        case Glyph::kWave: {
            // Nine bars, 1.7 wide, placed every 2.35 units from x 1.9. Each is centred on y 12
            // with the listed height, and the last one ends at x 22.4.
            const qreal heights[] = {5, 11, 17, 9, 19, 13, 7, 15, 5};
            QPainterPath wave;
            qreal x = 1.9;
            for (qreal h : heights) {
                wave = wave.united(Rounded(x, 12 - h / 2, 1.7, h, 0.85));
                x += 2.35;
            }
            return wave;
        }
        case Glyph::kRobotPhone: {
            QPainterPath phone = Rounded(6, 3.5, 12, 19, 3);
            phone = phone.subtracted(Rounded(7.6, 6.2, 8.8, 11.6, 1.4));
            phone = phone.united(Circle(10.1, 10.4, 1.3)).united(Circle(13.9, 10.4, 1.3));
            QPainterPath smile;
            // arcMoveTo jumps to the arc's start without drawing. Qt measures angles
            // counter-clockwise from three o'clock, so an arc from 200 degrees sweeping 140 passes
            // 270 and curves under the eyes.
            smile.arcMoveTo(QRectF(9.2, 9.6, 5.6, 5.2), 200);
            smile.arcTo(QRectF(9.2, 9.6, 5.6, 5.2), 200, 140);
            phone = phone.united(Stroke(smile, 1.2));
            phone = phone.united(Stroke(Line({{8.8, 3.8}, {7.4, 1.2}}), 1.3));
            phone = phone.united(Stroke(Line({{15.2, 3.8}, {16.6, 1.2}}), 1.3));
            return phone.subtracted(Circle(12, 20.3, 0.9));
        }
        case Glyph::kPlayFrame:
            return Rounded(2.5, 4, 19, 16, 2.6)
                .subtracted(Rounded(4.3, 5.8, 15.4, 12.4, 1.2))
                .united(PlayTriangle(10, 8.6, 15.6, 15.4));
        case Glyph::kPlayer: {
            QPainterPath player = Rounded(5.5, 1.5, 13, 21, 3);
            player = player.subtracted(Rounded(7.3, 3.3, 9.4, 10.6, 0.8));
            return player.subtracted(Rounded(9, 15.6, 6, 5.1, 2.2))
                .united(Rounded(10.5, 17.1, 3, 2.1, 1));
        }
        case Glyph::kWidePlayer: {
            QPainterPath player = Rounded(1.5, 5.5, 21, 13, 3);
            player = player.subtracted(Rounded(6, 7.3, 12, 9.4, 0.8));
            return player.subtracted(Circle(3.8, 12, 0.9))
                .subtracted(Circle(20.2, 10.6, 0.8))
                .subtracted(Circle(20.2, 13.4, 0.8));
        }
        case Glyph::kConsole: {
            // A trapezoid wider at the bottom, softened by 2.4, with a slot line and one dot cut
            // into it.
            QPainterPath box = SoftPolygon({{3, 8}, {21, 8}, {22, 16.5}, {2, 16.5}}, 2.4);
            box = box.subtracted(Rounded(5.5, 11.6, 13, 1, 0.5));
            box = box.subtracted(Circle(18.6, 14.3, 0.8));
            return box.united(Rounded(5, 18, 14, 1.8, 0.9));
        }
        case Glyph::kHandheld: {
            // The corner radius 5.5 is half the height of 11, so both ends are fully round.
            QPainterPath hh = Rounded(1, 6.5, 22, 11, 5.5);
            hh = hh.subtracted(Rounded(7, 8, 10, 8, 0.6));
            hh = hh.subtracted(Rounded(2.8, 11.4, 2.8, 1.2, 0.3))
                     .subtracted(Rounded(3.6, 10.6, 1.2, 2.8, 0.3));
            // Four button holes in a diamond around (20, 12); the cross-shaped pad on the left is
            // two crossing slots.
            for (const QPointF& c :
                 {QPointF(20, 10.6), QPointF(20, 13.4), QPointF(18.6, 12), QPointF(21.4, 12)}) {
                hh = hh.subtracted(Circle(c.x(), c.y(), 0.55));
            }
            return hh;
        }
        case Glyph::kTower: {
            QPainterPath tower = Rounded(4.5, 2.5, 7.5, 19, 2);
            tower = tower.subtracted(Rounded(7.85, 4.5, 0.8, 9, 0.4));
            QPainterPath remote = Rounded(14.5, 6, 4.8, 15.5, 2.3);
            remote = remote.subtracted(Rounded(16.1, 8.2, 1.6, 1.6, 0.3));
            remote = remote.subtracted(Circle(16.9, 13, 1));
            return tower.united(remote);
        }
        case Glyph::kGamepad: {
            QPainterPath pad = Rounded(2, 7, 20, 9.5, 4.7);
            QPainterPath grip;
            grip.addEllipse(QPointF(6, 15.6), 3.7, 4.6);
            // Mirror reflects the left grip onto the right side, so the pad stays symmetric about
            // x 12.
            pad = pad.united(grip).united(Mirror(grip));
            pad = pad.subtracted(Rounded(4.9, 10.8, 4.2, 1.4, 0.4));
            pad = pad.subtracted(Rounded(6.3, 9.4, 1.4, 4.2, 0.4));
            for (const QPointF& c : {QPointF(17.4, 9.7), QPointF(17.4, 12.5), QPointF(16, 11.1),
                                     QPointF(18.8, 11.1)}) {
                pad = pad.subtracted(Circle(c.x(), c.y(), 0.75));
            }
            return pad;
        }
        case Glyph::kCheck:
            // The check is one stroked polyline: a short stroke down to (10, 17.5), then a long
            // one up to the right.
            return Stroke(Line({{5, 12.5}, {10, 17.5}, {19.5, 7}}), 2.9);
        case Glyph::kChevronDown:
            return Stroke(Line({{7, 9.5}, {12, 14.5}, {17, 9.5}}), 2.2);
        case Glyph::kChevronLeft:
            return Stroke(Line({{14.5, 7}, {9.5, 12}, {14.5, 17}}), 2.2);
        case Glyph::kChevronRight:
            return Mirror(GlyphPath(Glyph::kChevronLeft));
        case Glyph::kMinus:
            return Stroke(Line({{6.5, 12}, {17.5, 12}}), 2);
        case Glyph::kCross:
            return Stroke(Line({{7, 7}, {17, 17}}), 2).united(Stroke(Line({{17, 7}, {7, 17}}), 2));
        case Glyph::kSpeaker: {
            QPainterPath sp =
                SoftPolygon({{3, 9}, {7, 9}, {12, 4.8}, {12, 19.2}, {7, 15}, {3, 15}}, 1);
            // Two arcs from -45 to +45 degrees around (12, 12), of radius 4.2 and 7.6. They open
            // to the right of the cone as sound waves.
            for (qreal r : {4.2, 7.6}) {
                QPainterPath arc;
                const QRectF box(12 - r, 12 - r, 2 * r, 2 * r);
                arc.arcMoveTo(box, -45);
                arc.arcTo(box, -45, 90);
                sp = sp.united(Stroke(arc, 1.7));
            }
            return sp;
        }
        case Glyph::kMarkIn:
            // A square bracket with flat caps and mitre joins, followed by a pointing triangle.
            // kMarkOut is this shape mirrored, with the bracket on the right.
            return Stroke(Line({{10, 4.5}, {5.5, 4.5}, {5.5, 19.5}, {10, 19.5}}), 2.3, Qt::FlatCap,
                          Qt::MiterJoin)
                .united(SoftPolygon({{12.5, 7.8}, {19, 12}, {12.5, 16.2}}, 1.2));
        case Glyph::kMarkOut:
            return Mirror(GlyphPath(Glyph::kMarkIn));
        case Glyph::kToStart:
            // A bar followed by two left-pointing triangles, each 5.8 wide, placed 7.5 units
            // apart.
            return Rounded(3.5, 6, 2.5, 12, 1)
                .united(SoftPolygon({{13, 6.8}, {7.2, 12}, {13, 17.2}}, 1.3))
                .united(SoftPolygon({{20.5, 6.8}, {14.7, 12}, {20.5, 17.2}}, 1.3));
        case Glyph::kReset: {
            const QRectF box(5, 5, 14, 14);
            QPainterPath arc;
            // The arc starts at 70 degrees and turns 270 degrees counter-clockwise, which leaves a
            // 90-degree gap. The arrowhead is built at the start point, (14.39, 5.42) for a = 70
            // degrees.
            arc.arcMoveTo(box, 70);
            arc.arcTo(box, 70, 270);
            const qreal a = 70 * std::numbers::pi / 180;
            const QPointF start(12 + 7 * std::cos(a), 12 - 7 * std::sin(a));
            const QPointF along(std::sin(a), std::cos(a));    // clockwise at the start
            const QPointF across(-std::cos(a), std::sin(a));  // outwards
            // The tip lies 3.4 units along the tangent from the start, and the base spans 3.1
            // units to either side of the start across the ring. That makes the head wider than
            // the 2.3 stroke.
            const QPointF tip = start + along * 3.4;
            const QPointF back1 = start - across * 3.1;
            const QPointF back2 = start + across * 3.1;
            QPainterPath head;
            head.addPolygon(QPolygonF({tip, back1, back2}));
            head.closeSubpath();
            return Stroke(arc, 2.3, Qt::FlatCap).united(head);
        }
        case Glyph::kInfo:
            // A solid circle with the stem and the dot of an i cut out of it.
            return Circle(12, 12, 10)
                .subtracted(Rounded(10.8, 10, 2.4, 8, 1))
                .subtracted(Circle(12, 7, 1.5));
        case Glyph::kBroom: {
            QPainterPath b = Stroke(Line({{18.5, 2.5}, {12.5, 11}}), 2.2);
            return b.united(SoftPolygon({{9, 10}, {15.5, 14.5}, {11.5, 21.5}, {3, 15.5}}, 1.2))
                .subtracted(Stroke(Line({{10.6, 15}, {8, 19}}), 0.9))
                .subtracted(Stroke(Line({{7.6, 13.2}, {5, 17.2}}), 0.9));
        }
    }
    // Reached only for a value outside the enumerators; the empty path draws nothing.
    return {};
}

// Maps the 24 x 24 design box onto `box`, so a 14 x 14 box draws at 14/24 of design size. A
// non-square box stretches the glyph. No pen is set, so only the fill shows and the outline is not
// thickened.
void DrawGlyph(QPainter& p, Glyph g, const QRectF& box, const QBrush& brush) {
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawPath(GlyphPath(g));
    p.restore();
}

// ---------------------------------------------------------------------------------------------
// The logo: a disc with a play badge. Drawn in a 256 x 256 design space scaled to `box`.

void DrawDisc(QPainter& p, QPointF c, qreal r, int alpha = 255) {
    // A ring with a hole of 0.15 r, filled with a conical sheen, then three faint grooves and a
    // translucent hub ring from 0.15 r to 0.36 r. `alpha` scales every colour together, which lets
    // the splash show a partly clear disc.
    p.save();
    QConicalGradient sheen(c, 35);
    const QColor stops[] = {QColor(0xe3, 0xea, 0xf2), QColor(0x9c, 0xb0, 0xc6),
                            QColor(0xd2, 0xf1, 0xf0), QColor(0x8d, 0xa3, 0xbb),
                            QColor(0xe6, 0xdd, 0xf4), QColor(0x96, 0xac, 0xc3),
                            QColor(0xe3, 0xea, 0xf2)};
    // The seven stops are spread evenly at i/6. The first and last colours are equal, so the sweep
    // joins without a seam where it wraps round at 35 degrees.
    for (int i = 0; i < 7; ++i)
        sheen.setColorAt(i / 6.0, WithAlpha(stops[i], alpha));
    const QPainterPath disc = Circle(c.x(), c.y(), r).subtracted(Circle(c.x(), c.y(), r * 0.15));
    p.setPen(QPen(WithAlpha(QColor(0x5d, 0x6e, 0x84), alpha), r * 0.025));
    p.setBrush(sheen);
    p.drawPath(disc);
    // Grooves and the clear hub.
    p.setBrush(Qt::NoBrush);
    // Groove alpha follows the disc's own alpha, using integer arithmetic: 60 at alpha 255, and 30
    // at alpha 128.
    p.setPen(QPen(WithAlpha(Qt::white, alpha * 60 / 255), r * 0.012));
    for (qreal k : {0.55, 0.7, 0.85})
        p.drawEllipse(c, r * k, r * k);
    const QPainterPath hub =
        Circle(c.x(), c.y(), r * 0.36).subtracted(Circle(c.x(), c.y(), r * 0.15));
    p.setPen(QPen(WithAlpha(QColor(0x7d, 0x8d, 0xa2), alpha), r * 0.015));
    // The hub fill is 150 at full alpha, so the sheen behind it shows through.
    p.setBrush(WithAlpha(QColor(0xf4, 0xf7, 0xfa), alpha * 150 / 255));
    p.drawPath(hub);
    p.restore();
}

// First a dark ellipse, 4 % larger and moved down by 0.08 r, acts as a shadow. Then comes the
// accent circle with a white rim 0.07 r wide. Last is the play glyph in a 1.3 r box whose centre
// lies 0.03 r right of c and 0.01 r above it.
void DrawPlayBadge(QPainter& p, QPointF c, qreal r) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 55));
    p.drawEllipse(c + QPointF(0, r * 0.08), r * 1.04, r * 1.04);
    QLinearGradient g(c.x(), c.y() - r, c.x(), c.y() + r);
    g.setColorAt(0, kAccentLight);
    g.setColorAt(1, kAccentDark);
    p.setBrush(g);
    p.setPen(QPen(QColor(255, 255, 255, 200), r * 0.07));
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    DrawGlyph(p, Glyph::kPlay, QRectF(c.x() - r * 0.62, c.y() - r * 0.66, r * 1.3, r * 1.3),
              Qt::white);
    p.restore();
}

// The logo mark inside `box`; with `tile` it sits on a rounded dark square (the app icon).
void DrawLogo(QPainter& p, const QRectF& box, bool tile) {
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 256.0, box.height() / 256.0);
    if (tile) {
        QLinearGradient g(0, 8, 0, 248);
        g.setColorAt(0, QColor(0x35, 0x41, 0x56));
        g.setColorAt(1, QColor(0x1a, 0x20, 0x2b));
        p.setPen(QPen(QColor(255, 255, 255, 40), 3));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(8, 8, 240, 240), 54, 54);
        DrawDisc(p, QPointF(120, 118), 88);
        DrawPlayBadge(p, QPointF(178, 178), 50);
    } else {
        DrawDisc(p, QPointF(112, 112), 108);
        DrawPlayBadge(p, QPointF(184, 184), 62);
    }
    p.restore();
}

// "ZoVidado" with the second half in the accent colour; returns the width.
qreal DrawWordmark(QPainter& p, QPointF baseline, int px, QColor first = kText) {
    const QFont f = Font(px, true);
    TextAt(p, baseline, "Zo", f, first);
    const qreal w1 = TextWidth("Zo", f);
    TextAt(p, baseline + QPointF(w1, 0), "Vidado", f, kAccentLight);
    return w1 + TextWidth("Vidado", f);
}

// ---------------------------------------------------------------------------------------------
// Button strips: four equal states side by side.

enum class State { kNormal, kHover, kPressed, kDisabled };

// The disabled look: the normal look, mostly grey and half transparent.
QImage Fade(const QImage& src) {
    // Each pixel becomes 15 % of its own colour and 85 % of its grey, and then both colour and
    // alpha are halved. Example: (200, 100, 50, 255) has grey 124.5 and becomes (68, 60, 57, 128).
    // The data is premultiplied, so no channel exceeds alpha, and halving both keeps that true.
    QImage img = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            const double grey = 0.30 * qRed(c) + 0.59 * qGreen(c) + 0.11 * qBlue(c);
            auto fade = [grey](int v) {
                return static_cast<int>(std::lround((v * 0.15 + grey * 0.85) * 0.5));
            };
            line[x] = qRgba(fade(qRed(c)), fade(qGreen(c)), fade(qBlue(c)),
                            static_cast<int>(std::lround(qAlpha(c) * 0.5)));
        }
    }
    return img;
}

using CellPainter = std::function<void(QPainter&, QSizeF, State)>;

// Each state is painted on its own transparent cell and copied to x = i * w, so no drawing can
// spill into a neighbouring cell. The disabled cell is painted as normal and then faded, so cell
// painters never see kDisabled. The inner braces end the cell's QPainter before Fade replaces the
// image.
QImage Strip(int w, int h, const CellPainter& paint) {
    QImage strip = Canvas(4 * w, h);
    QPainter sp(&strip);
    for (int i = 0; i < 4; ++i) {
        const auto state = static_cast<State>(i);
        QImage cell = Canvas(w, h);
        {
            QPainter p(&cell);
            Smooth(p);
            paint(p, QSizeF(w, h), state == State::kDisabled ? State::kNormal : state);
        }
        if (state == State::kDisabled) cell = Fade(cell);
        sp.drawImage(i * w, 0, cell);
    }
    return strip;
}

// Pressed content is drawn 1 px lower; every other state draws it unshifted.
qreal PressShift(State s) {
    return s == State::kPressed ? 1.0 : 0.0;
}

// An optional glyph and a label centred in `r`; the glyph is left out when both do not fit.
void GlyphAndLabel(QPainter& p, const QRectF& r, std::optional<Glyph> glyph, const QString& label,
                   const QColor& colour, int px = 12) {
    // The glyph is kept only if label, 14 px glyph and 6 px gap fit with 6 px to spare on each
    // side. In a 93 px wide area that allows a label of at most 61 px. Without the glyph, the
    // label gets 4 px margins and, if it is still too wide, shrinks from px down to at least 10
    // px.
    const qreal glyphSize = 14;
    const qreal gap = 6;
    QFont font = Font(px, true);
    qreal tw = TextWidth(label, font);
    const bool withGlyph = glyph && tw + glyphSize + gap <= r.width() - 12;
    if (!withGlyph && tw > r.width() - 8) {
        font = FitFont(label, r.width() - 8, px, 10, true);
        tw = TextWidth(label, font);
    }
    const qreal total = withGlyph ? glyphSize + gap + tw : tw;
    qreal x = r.center().x() - total / 2;
    if (withGlyph) {
        DrawGlyph(p, *glyph, QRectF(x, r.center().y() - glyphSize / 2, glyphSize, glyphSize),
                  colour);
        x += glyphSize + gap;
    }
    // The text box is exactly the label's width plus 2 px and left-aligned, so glyph and label
    // stay together as one centred group.
    Text(p, QRectF(x, r.top(), tw + 2, r.height()), label, font, colour,
         Qt::AlignLeft | Qt::AlignVCenter);
}

enum class Tone { kNeutral, kPrimary };

// A rounded push button with a label (and an optional glyph before it).
QImage PushButton(int w, int h, const QString& label, Tone tone,
                  std::optional<Glyph> glyph = std::nullopt) {
    return Strip(w, h, [&](QPainter& p, QSizeF size, State s) {
        // The 1.5 px inset leaves room for the hover halo just outside the body, and it puts the 1
        // px border on pixel centres. For example, a 96 x 28 cell gets a 93 x 25 body.
        const QRectF r(1.5, 1.5, size.width() - 3, size.height() - 3);
        QColor top, bottom, border, text = kText;
        if (tone == Tone::kPrimary) {
            text = Qt::white;
            switch (s) {
                case State::kHover:
                    top = QColor(0x4c, 0xdf, 0xd3), bottom = QColor(0x19, 0xb3, 0xa8);
                    border = kAccentLight;
                    break;
                case State::kPressed:
                    top = QColor(0x0d, 0x7c, 0x75), bottom = QColor(0x10, 0x8e, 0x86);
                    border = QColor(0x0a, 0x6a, 0x64);
                    text = QColor(0xdc, 0xf4, 0xf2);
                    break;
                default:
                    top = QColor(0x22, 0xc4, 0xb8), bottom = QColor(0x12, 0x9b, 0x92);
                    border = QColor(0x0f, 0x8a, 0x82);
            }
        } else {
            switch (s) {
                case State::kHover:
                    top = QColor(0x4a, 0x58, 0x70), bottom = QColor(0x3d, 0x49, 0x5e);
                    border = kAccent;
                    text = Qt::white;
                    break;
                case State::kPressed:
                    top = QColor(0x22, 0x29, 0x36), bottom = QColor(0x2a, 0x32, 0x41);
                    border = QColor(0x44, 0x50, 0x66);
                    text = kTextDim;
                    break;
                default:
                    top = QColor(0x3e, 0x4a, 0x5f), bottom = QColor(0x34, 0x3e, 0x51);
                    border = QColor(0x50, 0x5d, 0x74);
            }
        }
        // The hover halo is a 2 px accent ring at alpha 70, drawn half a pixel outside the body
        // before the body itself.
        if (s == State::kHover) {
            p.setPen(QPen(WithAlpha(kAccent, 70), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(-0.5, -0.5, 0.5, 0.5), 7, 7);
        }
        RoundRect(p, r, 6, Vertical(r.top(), r.bottom(), top, bottom), border);
        // The top highlight is left out when pressed, so the button looks pushed in.
        if (s != State::kPressed) {
            p.setPen(QPen(QColor(255, 255, 255, 34), 1));
            p.drawLine(QPointF(r.left() + 6, r.top() + 1.5), QPointF(r.right() - 6, r.top() + 1.5));
        }
        GlyphAndLabel(p, r.translated(0, PressShift(s)), glyph, label, text);
    });
}

// A big toolbar button: an icon tile above a label, transparent until hovered.
QImage ToolbarButton(const QString& label, Glyph glyph) {
    // Cells are 110 x 60. The 32 px tile at x 39 is centred, since 39 + 16 = 55. The normal state
    // draws no background, so the toolbar card shows through until hover.
    return Strip(110, 60, [&](QPainter& p, QSizeF size, State s) {
        const qreal dy = PressShift(s);
        const QRectF cell(1.5, 1.5, size.width() - 3, size.height() - 3);
        if (s == State::kHover) {
            RoundRect(p, cell, 9, QColor(255, 255, 255, 16), WithAlpha(kAccent, 150));
        } else if (s == State::kPressed) {
            RoundRect(p, cell, 9, QColor(0, 0, 0, 60), QColor(255, 255, 255, 24));
        }
        const QRectF tile(39, 5 + dy, 32, 30);
        QColor top = QColor(0x24, 0xc6, 0xba), bottom = QColor(0x11, 0x93, 0x8b);
        if (s == State::kHover) top = QColor(0x55, 0xe3, 0xd7), bottom = QColor(0x18, 0xb0, 0xa5);
        if (s == State::kPressed) top = QColor(0x0e, 0x80, 0x78), bottom = QColor(0x0d, 0x8c, 0x84);
        if (s == State::kHover) {
            p.setPen(Qt::NoPen);
            p.setBrush(WithAlpha(kAccent, 60));
            p.drawRoundedRect(tile.adjusted(-3, -3, 3, 3), 11, 11);
        }
        RoundRect(p, tile, 9, Vertical(tile.top(), tile.bottom(), top, bottom),
                  QColor(255, 255, 255, 40));
        // A 20 px glyph centred in the tile, which leaves 6 px of tile on the left and right.
        DrawGlyph(p, glyph, QRectF(tile.center().x() - 10, tile.center().y() - 10, 20, 20),
                  Qt::white);
        const QColor text =
            s == State::kHover ? Qt::white : (s == State::kPressed ? kTextDim : kText);
        // The label row runs from y 38 to 56, full width and centred, and moves 1 px down with the
        // tile when pressed.
        Text(p, QRectF(0, 38 + dy, size.width(), 18), label, Font(12, true), text);
    });
}

// A pull-down menu button of the header bar.
QImage MenuButton(int w, const QString& label) {
    // 30 px tall. The hover underline is 20 px wide, centred, at y 24.5, inside the pill that runs
    // from y 3 to 27.
    return Strip(w, 30, [&](QPainter& p, QSizeF size, State s) {
        const qreal dy = PressShift(s);
        const QRectF pill(2, 3, size.width() - 4, 24);
        QColor text = kTextDim;
        if (s == State::kHover) {
            RoundRect(p, pill, 7, QColor(255, 255, 255, 22), Qt::transparent);
            p.setPen(Qt::NoPen);
            p.setBrush(kAccent);
            p.drawRoundedRect(QRectF(size.width() / 2 - 10, 24.5, 20, 2.5), 1.25, 1.25);
            text = Qt::white;
        } else if (s == State::kPressed) {
            RoundRect(p, pill, 7, QColor(0, 0, 0, 70), Qt::transparent);
            text = kAccentLight;
        }
        Text(p, QRectF(0, 2 + dy, size.width(), 24), label, Font(13), text);
    });
}

// A round icon button (transport row); the primary one is filled with the accent.
QImage RoundButton(Glyph glyph, bool primary, int size = 32) {
    // With the default size of 32 the circle's radius is 14.5 and the glyph box is 16 px. The
    // whole button, circle included, moves 1 px down when pressed.
    return Strip(size, size, [&](QPainter& p, QSizeF sz, State s) {
        const qreal dy = PressShift(s);
        const QPointF c(sz.width() / 2, sz.height() / 2 + dy);
        const qreal r = sz.width() / 2 - 1.5;
        QColor glyphColour = QColor(0xe2, 0xe8, 0xf0);
        if (primary) {
            QColor top = QColor(0x2a, 0xcc, 0xc0), bottom = QColor(0x10, 0x95, 0x8c);
            if (s == State::kHover)
                top = QColor(0x5c, 0xe6, 0xda), bottom = QColor(0x18, 0xb2, 0xa7);
            if (s == State::kPressed)
                top = QColor(0x0c, 0x78, 0x71), bottom = QColor(0x0e, 0x88, 0x80);
            // The hover ring is drawn first and 1 px outside the filled circle, whose radius is r
            // - 0.5, so the two do not overlap.
            if (s == State::kHover) {
                p.setPen(QPen(WithAlpha(kAccent, 90), 2));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(c, r + 0.5, r + 0.5);
            }
            p.setPen(QPen(QColor(255, 255, 255, 50), 1));
            p.setBrush(Vertical(c.y() - r, c.y() + r, top, bottom));
            p.drawEllipse(c, r - 0.5, r - 0.5);
            glyphColour = s == State::kPressed ? QColor(0xd7, 0xf2, 0xf0) : Qt::white;
        } else {
            // Neutral buttons are faint white discs in the normal state. Hover switches to an
            // accent border and glyph; pressed darkens the disc and dims the glyph.
            QColor fill(255, 255, 255, 18), border(255, 255, 255, 40);
            if (s == State::kHover) {
                fill = QColor(255, 255, 255, 34);
                border = kAccent;
                glyphColour = kAccentLight;
            } else if (s == State::kPressed) {
                fill = QColor(0, 0, 0, 70);
                border = QColor(255, 255, 255, 30);
                glyphColour = kTextDim;
            }
            p.setPen(QPen(border, 1));
            p.setBrush(fill);
            p.drawEllipse(c, r - 0.5, r - 0.5);
        }
        const qreal g = sz.width() * 0.5;
        DrawGlyph(p, glyph, QRectF(c.x() - g / 2, c.y() - g / 2, g, g), glyphColour);
    });
}

// The window's minimise and close buttons, 24 x 24.
QImage WindowButton(Glyph glyph, bool danger) {
    // In the normal state only the glyph is drawn. Hover and pressed add an 11 px disc behind it,
    // red for the danger button and grey otherwise, and turn the glyph white. The glyph is 14 px,
    // centred.
    return Strip(24, 24, [&](QPainter& p, QSizeF size, State s) {
        const qreal dy = PressShift(s);
        const QPointF c(size.width() / 2, size.height() / 2 + dy);
        QColor glyphColour = kTextDim;
        if (s != State::kNormal) {
            QColor fill = danger ? QColor(0xe5, 0x48, 0x4d) : QColor(255, 255, 255, 40);
            if (s == State::kPressed)
                fill = danger ? QColor(0xb5, 0x30, 0x35) : QColor(0, 0, 0, 70);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(c, 11, 11);
            glyphColour = Qt::white;
        }
        DrawGlyph(p, glyph, QRectF(c.x() - 7, c.y() - 7, 14, 14), glyphColour);
    });
}

// A tab: quiet text until selected; the selected tab (drawn as pressed) takes the panel colour
// below it and an accent line on top.
QImage TabButton(int w, int h, const QString& label, const QColor& panel) {
    // The shape is a rounded rectangle extended 8 px below the cell and then clipped back to the
    // cell. That leaves only the top corners round and the bottom edge open where the tab meets
    // its panel.
    return Strip(w, h, [&](QPainter& p, QSizeF size, State s) {
        const QRectF r(1, 1, size.width() - 2, size.height() - 1);
        QPainterPath shape;
        shape.addRoundedRect(r.adjusted(0, 0, 0, 8), 7, 7);
        QPainterPath clip;
        clip.addRect(QRectF(0, 0, size.width(), size.height()));
        shape = shape.intersected(clip);
        QColor text = kTextDim;
        if (s == State::kHover) {
            p.fillPath(shape, QColor(255, 255, 255, 20));
            text = Qt::white;
        } else if (s == State::kPressed) {
            // The selected tab is filled with the panel's colour, so it reads as one surface with
            // the panel below it.
            p.fillPath(shape, panel);
            p.setPen(QPen(kCardBorder, 1));
            p.setBrush(Qt::NoBrush);
            // The outline is shifted by half a pixel so the 1 px pen falls on whole pixels.
            // Clipping it again drops the part along the cell's bottom edge.
            p.drawPath(shape.translated(0.5, 0.5).intersected(clip));
            p.setPen(Qt::NoPen);
            p.setBrush(kAccent);
            // The accent bar is 2.5 px tall along the top and stops 6 px short of either side.
            p.drawRoundedRect(QRectF(r.left() + 6, r.top() + 0.5, r.width() - 12, 2.5), 1.2, 1.2);
            text = Qt::white;
        }
        Text(p, QRectF(0, 2, size.width(), size.height() - 2), label, Font(12, true), text);
    });
}

// The big Start button: warm orange, a play mark and the word.
QImage StartButton() {
    // 128 x 80 cells with the body inset 4 px. That margin holds the hover glow rings and the
    // normal state's shadow 2 px below.
    return Strip(128, 80, [&](QPainter& p, QSizeF size, State s) {
        const qreal dy = PressShift(s);
        const QRectF r(4, 4, size.width() - 8, size.height() - 8);
        QColor top = kWarmLight, bottom = kWarmDark;
        if (s == State::kHover) top = QColor(0xff, 0xc0, 0x7a), bottom = QColor(0xf0, 0x7c, 0x1c);
        if (s == State::kPressed) top = QColor(0xc2, 0x5e, 0x0c), bottom = QColor(0xd6, 0x6c, 0x14);
        if (s == State::kHover) {
            // Three rings, 3, 2 and 1 px outside the body, with alpha 40, 65 and 90, so the glow
            // grows stronger towards the button.
            for (int i = 3; i >= 1; --i) {
                p.setPen(QPen(WithAlpha(kWarm, 40 + (3 - i) * 25), 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(r.adjusted(-i, -i, i, i), 11 + i, 11 + i);
            }
        } else if (s == State::kNormal) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 60));
            p.drawRoundedRect(r.translated(0, 2), 11, 11);
        }
        // The body and its gradient both move with dy, so the shading stays aligned when pressed.
        // The border is fainter when pressed.
        RoundRect(p, r.translated(0, dy), 11, Vertical(r.top() + dy, r.bottom() + dy, top, bottom),
                  QColor(255, 255, 255, s == State::kPressed ? 30 : 70));
        if (s != State::kPressed) {
            // The gloss covers the body's upper half and fades from alpha 60 to clear at the
            // centre line.
            QLinearGradient gloss(0, r.top(), 0, r.center().y());
            gloss.setColorAt(0, QColor(255, 255, 255, 60));
            gloss.setColorAt(1, QColor(255, 255, 255, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(gloss);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -r.height() / 2), 10, 10);
        }
        // The play disc's centre is 30 px from the body's left edge. The label starts 50 px in and
        // uses the rest of the width less 4 px.
        const QPointF c(r.left() + 30, r.center().y() + dy);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, s == State::kPressed ? 200 : 240));
        p.drawEllipse(c, 15, 15);
        DrawGlyph(p, Glyph::kPlay, QRectF(c.x() - 9, c.y() - 9.5, 19, 19),
                  s == State::kPressed ? kWarmDark : kWarm);
        Text(p, QRectF(r.left() + 50, r.top() + dy, r.width() - 54, r.height()), "Start",
             Font(20, true), Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    });
}

// ---------------------------------------------------------------------------------------------
// Sliders and progress bars

// A slider track: a 6 px rounded groove across the image, empty or filled with the accent.
QImage SliderTrack(int w, int h, bool filled) {
    // The groove is centred vertically: for h 14 it runs from y 4 to 10, and it starts 1 px in
    // from each end. Both variants have the same size and groove position, so one laid over the
    // other lines up exactly.
    QImage img = Canvas(w, h);
    QPainter p(&img);
    Smooth(p);
    const QRectF bar(1, h / 2.0 - 3, w - 2, 6);
    if (filled) {
        QLinearGradient g(0, 0, w, 0);
        g.setColorAt(0, kAccentDark);
        g.setColorAt(1, kAccentLight);
        RoundRect(p, bar, 3, g, kAccentDark);
    } else {
        RoundRect(p, bar, 3, QColor(0x14, 0x19, 0x22), QColor(0x44, 0x50, 0x66));
    }
    return img;
}

// The round knob, white with an accent ring.
QImage Thumb() {
    // The 5.7 radius plus half of the 2 px ring reaches 6.7, just inside the 14 px canvas.
    QImage img = Canvas(14, 14);
    QPainter p(&img);
    Smooth(p);
    p.setPen(QPen(kAccent, 2));
    p.setBrush(Vertical(1, 13, Qt::white, QColor(0xd9, 0xe1, 0xea)));
    p.drawEllipse(QPointF(7, 7), 5.7, 5.7);
    return img;
}

// The effect sliders' knob: a small upright grip.
QImage GripThumb() {
    // The knob is 9 x 13 at (1.5, 0.5), so its 1 px border lands on pixel centres. The grey line
    // in the middle marks the grip.
    QImage img = Canvas(12, 14);
    QPainter p(&img);
    Smooth(p);
    RoundRect(p, QRectF(1.5, 0.5, 9, 13), 3, Vertical(0, 14, Qt::white, QColor(0xd3, 0xdb, 0xe5)),
              kAccentDark);
    p.setPen(QPen(QColor(0x8a, 0x97, 0xaa), 1));
    p.drawLine(QPointF(6, 4), QPointF(6, 10));
    return img;
}

// The effect sliders' track (also their fill): a level groove from dark to the accent.
QImage LevelTrack(int w, int h) {
    // The same groove geometry as SliderTrack: 6 px tall, centred, 1 px in from each end. The
    // gradient runs left to right across the whole image.
    QImage img = Canvas(w, h);
    QPainter p(&img);
    Smooth(p);
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, QColor(0x1a, 0x21, 0x2c));
    g.setColorAt(1, kAccent);
    RoundRect(p, QRectF(1, h / 2.0 - 3, w - 2, 6), 3, g, QColor(0x44, 0x50, 0x66));
    return img;
}

// A trim handle of the range selector: a warm pointer standing on the slider.
QImage TrimHandle() {
    // A pentagon pointing up at (9, 1.5), 12 px wide, with a white line down its middle.
    QImage img = Canvas(18, 16);
    QPainter p(&img);
    Smooth(p);
    const QPainterPath shape = SoftPolygon({{9, 1.5}, {15, 7}, {15, 14.5}, {3, 14.5}, {3, 7}}, 1.2);
    p.setPen(QPen(kWarmDark, 1));
    p.setBrush(Vertical(1, 15, kWarmLight, kWarm));
    p.drawPath(shape);
    p.setPen(QPen(QColor(255, 255, 255, 180), 1));
    p.drawLine(QPointF(9, 6.5), QPointF(9, 12));
    return img;
}

// A progress bar slice, repeated from left to right: a gradient with diagonal stripes that
// repeat every 8 px, so the slices join without a seam.
QImage ProgressSlice(QColor light, QColor dark) {
    // Stripes are parallelograms 4 px wide at the bottom edge, each leaning 8 px (h * 0.5) to the
    // right by the top. The copies at k * 8 for k from -2 to 2 fill in the parts that lean in from
    // neighbouring periods, so one slice's left edge continues the previous slice's right edge.
    const int w = 8;
    const int h = 16;
    QImage img = Canvas(w, h);
    QPainter p(&img);
    Smooth(p);
    p.fillRect(QRectF(0, 0, w, h), Vertical(0, h, light, dark));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 38));
    for (int k = -2; k <= 2; ++k) {
        const qreal x = k * w;
        p.drawPolygon(QPolygonF({QPointF(x + 0, h), QPointF(x + 4, h), QPointF(x + 4 + h * 0.5, 0),
                                 QPointF(x + h * 0.5, 0)}));
    }
    // A light top row and a dark bottom row on every slice, which give the bar its edges.
    p.fillRect(QRectF(0, 0, w, 1), QColor(255, 255, 255, 70));
    p.fillRect(QRectF(0, h - 1, w, 1), QColor(0, 0, 0, 50));
    return img;
}

// ---------------------------------------------------------------------------------------------
// Window backgrounds

// A window: slate gradient, a header band with a divider, and a faint outline that follows the
// rounded 20 x 20 corners the windows are cut to.
QImage WindowBase(int w, int h, int headerH) {
    // The divider is a dark line just above the header's bottom edge with a faint light one just
    // below it. The outline's radius of 10 follows the 20 x 20 corners.
    QImage img = Canvas(w, h);
    QPainter p(&img);
    Smooth(p);
    p.fillRect(QRectF(0, 0, w, h), Vertical(0, h, kBgTop, kBgBottom));
    p.fillRect(QRectF(0, 0, w, headerH), Vertical(0, headerH, kHeaderTop, kHeaderBottom));
    p.setPen(QPen(QColor(0x18, 0x1e, 0x28), 1));
    p.drawLine(QPointF(0, headerH - 0.5), QPointF(w, headerH - 0.5));
    p.setPen(QPen(QColor(255, 255, 255, 14), 1));
    p.drawLine(QPointF(0, headerH + 0.5), QPointF(w, headerH + 0.5));
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 10, 10);
    return img;
}

void Card(QPainter& p, const QRectF& r, qreal radius = 10, QColor fill = kCard) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawRoundedRect(r.translated(0, 1.5), radius, radius);
    RoundRect(p, r, radius, Vertical(r.top(), r.bottom(), fill.lighter(104), fill), kCardBorder);
    p.setPen(QPen(QColor(255, 255, 255, 16), 1));
    p.drawLine(QPointF(r.left() + radius, r.top() + 1), QPointF(r.right() - radius, r.top() + 1));
    p.restore();
}

// A dark recessed frame around a picture area `inner` (the picture covers `inner`).
void Well(QPainter& p, const QRect& inner, int rim = 2) {
    const QRectF outer = QRectF(inner).adjusted(-rim - 0.5, -rim - 0.5, rim + 0.5, rim + 0.5);
    p.save();
    RoundRect(p, outer, 4, kWell, QColor(0x0c, 0x10, 0x16));
    p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer.adjusted(-1, -1, 1, 1), 5, 5);
    p.restore();
}

void Divider(QPainter& p, QPointF a, QPointF b) {
    p.save();
    const bool vertical = a.x() == b.x();
    p.setPen(QPen(QColor(0x18, 0x1e, 0x28), 1));
    p.drawLine(a, b);
    p.setPen(QPen(QColor(255, 255, 255, 16), 1));
    p.drawLine(a + (vertical ? QPointF(1, 0) : QPointF(0, 1)),
               b + (vertical ? QPointF(1, 0) : QPointF(0, 1)));
    p.restore();
}

QImage MainWindow() {
    // 822 x 530 with a 36 px header.
    QImage img = WindowBase(822, 530, 36);
    QPainter p(&img);
    Smooth(p);
    // Header: title label at (16, 10), menu buttons from x 414, window buttons at 755 and 787.
    Divider(p, QPointF(737.5, 9), QPointF(737.5, 27));
    // Toolbar: five 110 x 60 buttons at y 40 from x 19 to 587; the wordmark beyond them.
    Card(p, QRectF(10.5, 37.5, 801, 65));
    Divider(p, QPointF(596.5, 48), QPointF(596.5, 92));
    DrawLogo(p, QRectF(612, 50, 38, 38), false);
    DrawWordmark(p, QPointF(658, 73), 25);
    TextAt(p, QPointF(660, 91), "DVD Ripper", Font(12), kTextDim);
    // Content card: preview and transport on the left, title list on the right, the output
    // choices below (Qt widgets), the Start button at the lower right.
    Card(p, QRectF(10.5, 105.5, 801, 417));
    // The wells' insides match the pictures placed in them: 296 x 209 is the preview cover, and
    // 454 x 238 is the getting-started panel.
    Well(p, QRect(32, 110, 296, 209), 1);
    Well(p, QRect(335, 110, 454, 238), 1);
    Divider(p, QPointF(208.5, 362), QPointF(208.5, 382));
    return img;
}

// The cover of the preview area: film edges, a play mark, "Preview".
QImage PreviewCover() {
    const int w = 296;
    const int h = 209;
    // Filled with the well colour from the start because it is saved as an opaque .bmp; the radial
    // glow then covers the whole image.
    QImage img = Canvas(w, h, kWell);
    QPainter p(&img);
    Smooth(p);
    // A glow radius of 0.62 of the width, about 183 px, reaches the corners with only the darker
    // end colour.
    QRadialGradient glow(QPointF(w / 2.0, h / 2.0), w * 0.62);
    glow.setColorAt(0, QColor(0x2a, 0x35, 0x48));
    glow.setColorAt(1, QColor(0x10, 0x14, 0x1b));
    p.fillRect(img.rect(), glow);
    // Two 18 px bands, at the top and bottom, each with 9 x 8 holes every 16 px from x 6.
    for (int edge = 0; edge < 2; ++edge) {
        const qreal y = edge == 0 ? 0 : h - 18;
        p.fillRect(QRectF(0, y, w, 18), QColor(0x0a, 0x0d, 0x12));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2c, 0x35, 0x45));
        for (int x = 6; x < w; x += 16)
            p.drawRoundedRect(QRectF(x, y + 5, 9, 8), 2, 2);
    }
    // The play mark sits above centre at y 92, leaving room for the two text lines below it.
    const QPointF c(w / 2.0, 92);
    p.setPen(QPen(WithAlpha(kAccent, 200), 2));
    p.setBrush(QColor(255, 255, 255, 20));
    p.drawEllipse(c, 30, 30);
    DrawGlyph(p, Glyph::kPlay, QRectF(c.x() - 17, c.y() - 18, 36, 36), QColor(0xee, 0xf2, 0xf7));
    Text(p, QRectF(0, 130, w, 22), "Preview", Font(14, true), kTextDim);
    Text(p, QRectF(0, 150, w, 20), "Select a title and press Play", Font(12), kTextFaint);
    return img;
}

// Shown in the title list's place until a disc is loaded.
QImage GettingStarted() {
    const int w = 454;
    const int h = 238;
    // Opaque .bmp output, so the canvas starts in the tree's background colour.
    QImage img = Canvas(w, h, kTreeBg);
    QPainter p(&img);
    Smooth(p);
    QRadialGradient glow(QPointF(92, 119), 140);
    glow.setColorAt(0, QColor(0x2d, 0x3a, 0x4d));
    glow.setColorAt(1, kTreeBg);
    p.fillRect(img.rect(), glow);
    DrawLogo(p, QRectF(34, 62, 116, 116), false);
    TextAt(p, QPointF(178, 50), "Get started", Font(18, true), kText);
    struct Step {
        const char* title;
        const char* hint;
    };
    const Step steps[] = {{"Load a DVD", "Add File or the File menu"},
                          {"Pick a profile", "Choose the output format below"},
                          {"Press Start", "The checked titles are converted"}};
    // Steps are 52 px apart from y 72, so the circles' centres are at y 86, 138 and 190. Each
    // dotted connector runs from 17 to 35 px below a centre, in the gap between that circle and
    // the next, whose top is 39 px below.
    for (int i = 0; i < 3; ++i) {
        const qreal y = 72 + i * 52;
        const QPointF c(192, y + 14);
        p.setPen(Qt::NoPen);
        p.setBrush(Vertical(c.y() - 13, c.y() + 13, kAccentLight, kAccentDark));
        p.drawEllipse(c, 13, 13);
        Text(p, QRectF(c.x() - 13, c.y() - 13, 26, 26), QString::number(i + 1), Font(14, true),
             Qt::white);
        TextAt(p, QPointF(216, y + 11), steps[i].title, Font(14, true), kText);
        TextAt(p, QPointF(216, y + 29), steps[i].hint, Font(12), kTextDim);
        if (i < 2) {
            p.setPen(QPen(WithAlpha(kAccent, 90), 2, Qt::DotLine, Qt::RoundCap));
            p.drawLine(QPointF(c.x(), c.y() + 17), QPointF(c.x(), c.y() + 35));
        }
    }
    return img;
}

// The splash (480 x 300). The program writes "Version 2.01" in yellow at (160, 232) and a black
// notice line at (40, 215): the light band y 205..231 carries the notice, the dark part below
// carries the version.
QImage Splash() {
    const int w = 480;
    const int h = 300;
    QImage img = Canvas(w, h);
    QPainter p(&img);
    Smooth(p);
    QLinearGradient bg(0, 0, w, h);
    bg.setColorAt(0, QColor(0x2a, 0x34, 0x47));
    bg.setColorAt(1, QColor(0x16, 0x1b, 0x25));
    p.fillRect(img.rect(), bg);
    // A big disc coming in from the right, and a film strip running under it.
    p.save();
    // The clip keeps the disc above y 204, the top of the notice band.
    p.setClipRect(QRectF(0, 0, w, 204));
    // Opacity 0.55 applies on top of DrawDisc's own alpha, so the disc reads as a faint
    // background.
    p.setOpacity(0.55);
    DrawDisc(p, QPointF(410, 96), 128);
    p.restore();
    p.save();
    // The strip starts at (0, 177) and is turned 6 degrees counter-clockwise, so it rises to the
    // right. It reaches 20 px past both sides, and its holes run every 18 px in two rows.
    p.translate(0, 177);
    p.rotate(-6);
    p.fillRect(QRectF(-20, 0, 520, 26), QColor(0x0b, 0x0e, 0x14, 220));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x35, 0x40, 0x53));
    for (int x = -14; x < 500; x += 18) {
        p.drawRoundedRect(QRectF(x, 3, 9, 5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(x, 18, 9, 5), 1.5, 1.5);
    }
    p.restore();
    DrawLogo(p, QRectF(36, 46, 58, 58), false);
    DrawWordmark(p, QPointF(104, 92), 44);
    TextAt(p, QPointF(108, 120), "Rip your DVDs to any format", Font(15), kTextDim);
    // The notice band and the dark strip under it.
    p.fillRect(QRectF(0, 204, w, 27),
               Vertical(204, 231, QColor(0xee, 0xf2, 0xf6), QColor(0xdd, 0xe3, 0xea)));
    // A 2 px accent line along the top of the notice band.
    p.fillRect(QRectF(0, 204, w, 2), kAccent);
    p.fillRect(QRectF(0, 231, w, h - 231), QColor(0x14, 0x19, 0x22));
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    // The rule at y 262.5 sits halfway down the dark strip, above the right-aligned caption.
    p.drawLine(QPointF(24, 262.5), QPointF(w - 24, 262.5));
    Text(p, QRectF(24, 268, w - 48, 22), "DVD to video  \u00b7  audio  \u00b7  phones and players",
         Font(12), kTextFaint, Qt::AlignRight | Qt::AlignVCenter);
    return img;
}

// The about box (440 x 360): title label at (16, 10), close at (410, 8), the support and home
// page lines in y 200..280 on a light card (the links keep their usual blue), OK at (340, 315).
QImage AboutBox() {
    // The wordmark is centred by measuring the whole word in the same 28 px bold font DrawWordmark
    // uses, then starting half that width left of x 220, the middle of the 440 px box.
    QImage img = WindowBase(440, 360, 40);
    QPainter p(&img);
    Smooth(p);
    DrawLogo(p, QRectF(186, 52, 68, 68), false);
    const QFont mark = Font(28, true);
    const qreal mw = TextWidth("ZoVidado", mark);
    DrawWordmark(p, QPointF(220 - mw / 2, 156), 28);
    Text(p, QRectF(0, 164, 440, 20), "DVD Ripper", Font(13), kTextDim);
    // The light card spans y 194.5 to 286.5, covering the band where the link lines go.
    RoundRect(p, QRectF(24.5, 194.5, 391, 92), 8,
              Vertical(194, 287, QColor(0xf3, 0xf5, 0xf8), QColor(0xe6, 0xea, 0xf0)),
              QColor(0xb9, 0xc2, 0xcf));
    TextAt(p, QPointF(24, 318), "Converts DVD titles to video and", Font(12), kTextFaint);
    TextAt(p, QPointF(24, 334), "audio files for your devices.", Font(12), kTextFaint);
    return img;
}

// The completion notice (360 x 190), OK at (240, 140).
QImage CompletionBox() {
    // 360 x 190 with a 34 px header holding a small logo and a dimmed wordmark.
    QImage img = WindowBase(360, 190, 34);
    QPainter p(&img);
    Smooth(p);
    DrawLogo(p, QRectF(12, 8, 18, 18), false);
    DrawWordmark(p, QPointF(36, 22), 13, kTextDim);
    // The badge is a faint 34 px disc around a 26 px gradient disc, with the check drawn 32 px
    // wide.
    const QPointF c(58, 88);
    p.setPen(Qt::NoPen);
    p.setBrush(WithAlpha(kAccent, 45));
    p.drawEllipse(c, 34, 34);
    p.setBrush(Vertical(c.y() - 26, c.y() + 26, kAccentLight, kAccentDark));
    p.drawEllipse(c, 26, 26);
    DrawGlyph(p, Glyph::kCheck, QRectF(c.x() - 16, c.y() - 16, 32, 32), Qt::white);
    TextAt(p, QPointF(106, 82), "Conversion finished", Font(18, true), kText);
    TextAt(p, QPointF(106, 104), "Your files are in the output folder.", Font(12), kTextDim);
    Divider(p, QPointF(20, 128.5), QPointF(340, 128.5));
    return img;
}

// The conversion progress window (490 x 555): close at (455, 8), preview (86, 78)-(408, 320),
// the progress bars, times and check boxes on the card below, Pause / Continue at (315, 515),
// Cancel at (400, 515).
QImage ConvertingWindow() {
    // The well at (86, 78), 322 x 242, gives the preview area (86, 78)-(408, 320) with a 2 px rim.
    QImage img = WindowBase(490, 555, 40);
    QPainter p(&img);
    Smooth(p);
    Card(p, QRectF(14.5, 52.5, 461, 452));
    Well(p, QRect(86, 78, 322, 242), 2);
    Divider(p, QPointF(30, 333.5), QPointF(460, 333.5));
    return img;
}

// A dialog with one content card over the body and the buttons below it.
QImage PlainDialog(int w, int h, const QRectF& card) {
    // Every dialog built this way has a 40 px header and one card; the buttons are placed below
    // the card.
    QImage img = WindowBase(w, h, 40);
    QPainter p(&img);
    Smooth(p);
    Card(p, card);
    return img;
}

// The profile settings dialog (585 x 440): the video group, the audio group and a help line on
// the card; Default (100, 400), OK (405, 400), Cancel (489, 400), close (550, 8).
QImage SettingsDialog() {
    QImage img = PlainDialog(585, 440, QRectF(12.5, 50.5, 560, 336));
    QPainter p(&img);
    Smooth(p);
    Divider(p, QPointF(28, 162.5), QPointF(557, 162.5));
    Divider(p, QPointF(28, 262.5), QPointF(557, 262.5));
    return img;
}

// The preferences dialog (580 x 445): tab buttons at (20, 50) and (92, 50), the tab panel drawn
// at (20, 88), OK (405, 405), Cancel (488, 405), close (545, 8).
QImage PreferencesDialog() {
    QImage img = WindowBase(580, 445, 40);
    QPainter p(&img);
    Smooth(p);
    p.setPen(QPen(kCardBorder, 1));
    // The line at y 87.5 lies half a pixel above the top of the panel at 88.
    p.drawLine(QPointF(20, 87.5), QPointF(560, 87.5));
    return img;
}

// A tab panel of the preferences dialog (540 x 305 at (20, 88)); the General panel has faint
// rules between its groups (folders, after conversion, processor use).
QImage TabPanel(bool rules) {
    // The 20 x 20 square is united with the rounded panel to make its top-left corner square,
    // since the first tab sits there. The tab starts at y 50 and is 38 tall, so it ends at 88, the
    // panel's top.
    const int w = 540;
    const int h = 305;
    QImage img = Canvas(w, h);
    QPainter p(&img);
    Smooth(p);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 9, 9);
    shape = shape.united(Rounded(0.5, 0.5, 20, 20, 0));
    p.setPen(QPen(kCardBorder, 1));
    p.setBrush(Vertical(0, h, kCard.lighter(104), kCard));
    p.drawPath(shape);
    if (rules) {
        // Faint rules at y 118.5 and 198.5 split the panel into three groups.
        Divider(p, QPointF(16, 118.5), QPointF(w - 16, 118.5));
        Divider(p, QPointF(16, 198.5), QPointF(w - 16, 198.5));
    }
    return img;
}

// The stream properties dialog (585 x 436): the video group from y 58, the audio group from
// y 218, OK at (488, 396), close at (550, 8).
QImage PropertiesDialog() {
    QImage img = WindowBase(585, 436, 40);
    QPainter p(&img);
    Smooth(p);
    // Two 528 x 142 cards, one per group, with a 9 px radius.
    Card(p, QRectF(28.5, 50.5, 528, 142), 9);
    Card(p, QRectF(28.5, 208.5, 528, 142), 9);
    return img;
}

// The trim / crop / effect dialog (800 x 600): source pane (14, 70)-(394, 354), result pane
// (406, 70)-(786, 354); position slider at (26, 367) with the trim handles below; transport at
// y 405, time at (445, 417), volume at (627, 414); page tabs at y 460 over the page card;
// Reset (705, 515), OK (625, 560), Cancel (705, 560); minimise and close at (730, 6), (760, 6).
QImage EditDialog() {
    QImage img = WindowBase(800, 600, 36);
    QPainter p(&img);
    Smooth(p);
    TextAt(p, QPointF(16, 23), "Edit Title", Font(14, true), kText);
    TextAt(p, QPointF(98, 23), "Trim, crop and adjust the picture", Font(12), kTextFaint);
    Card(p, QRectF(6.5, 44.5, 787, 404));
    // Each pane has a label with a dot in front: grey for the source pane and accent for the
    // result pane.
    for (const auto& [x, label] : {std::pair{14, "Original"}, std::pair{406, "Result"}}) {
        p.setPen(Qt::NoPen);
        p.setBrush(x == 14 ? kTextFaint : kAccent);
        p.drawEllipse(QPointF(x + 4, 58), 3, 3);
        TextAt(p, QPointF(x + 12, 62.5), label, Font(12, true), kTextDim);
    }
    Well(p, QRect(14, 70, 380, 284), 1);
    Well(p, QRect(406, 70, 380, 284), 1);
    Divider(p, QPointF(22, 400.5), QPointF(778, 400.5));
    DrawGlyph(p, Glyph::kSpeaker, QRectF(603, 412, 18, 18), kTextDim);
    // The page card under the tabs.
    QPainterPath page;
    // The tabs start at y 460 and are 26 px tall, so they end at 486, where the page card begins.
    page.addRoundedRect(QRectF(6.5, 485.5, 787, 66), 10, 10);
    p.setPen(QPen(kCardBorder, 1));
    p.setBrush(Vertical(486, 552, kCard.lighter(104), kCard));
    p.drawPath(page);
    return img;
}

// ---------------------------------------------------------------------------------------------
// The profile chooser (light pane, opaque bitmaps)

// The chooser's face on the main window (274 x 24): a light field with a drop-down arrow; the
// program draws the profile's icon at (2, 2) and its name from x = icon width + 2.
QImage ChooserFace() {
    const int w = 274;
    const int h = 24;
    // Opaque .bmp output, so the corners outside the rounded field show the card colour.
    QImage img = Canvas(w, h, kCard);
    QPainter p(&img);
    Smooth(p);
    RoundRect(p, QRectF(0.5, 0.5, w - 1, h - 1), 4,
              Vertical(0, h, QColor(0xfb, 0xfc, 0xfd), QColor(0xe9, 0xed, 0xf2)),
              QColor(0x8e, 0x9a, 0xab));
    QPainterPath button;
    // A square-cornered strip 6 px wide is added to the left of the arrow button, so only its
    // right corners are rounded.
    button.addRoundedRect(QRectF(w - 25.5, 0.5, 25, h - 1), 4, 4);
    button = button.united(Rounded(w - 25.5, 0.5, 6, h - 1, 0));
    p.setPen(QPen(kAccentDark, 1));
    p.setBrush(Vertical(0, h, kAccentLight, kAccent));
    p.drawPath(button);
    DrawGlyph(p, Glyph::kChevronDown, QRectF(w - 22, 3, 18, 18), Qt::white);
    return img;
}

// A pane footer (562 x 32): the two-tone rule on top, "< Prev" at x 450..500 and "Next >" at
// 505..555, active in the accent, inactive grey. The program writes the link at 12..220 and
// the page number at 380..440.
QImage ChooserFooter(bool prevActive, bool nextActive) {
    const int w = 562;
    const int h = 32;
    QImage img = Canvas(w, h, QColor(0xf5, 0xf7, 0xfa));
    QPainter p(&img);
    Smooth(p);
    p.fillRect(QRectF(0, 0, w, 1), kPaperLine);
    p.fillRect(QRectF(0, 1, w, 1), Qt::white);
    const QFont f = Font(12, true);
    // Active links use the link colour and inactive ones grey; each side is set on its own, which
    // gives the four footer variants.
    const QColor prev = prevActive ? kLinkOnPaper : kInactiveOnPaper;
    const QColor next = nextActive ? kLinkOnPaper : kInactiveOnPaper;
    DrawGlyph(p, Glyph::kChevronLeft, QRectF(448, 9, 14, 14), prev);
    Text(p, QRectF(462, 2, 38, 30), "Prev", f, prev, Qt::AlignLeft | Qt::AlignVCenter);
    Text(p, QRectF(505, 2, 37, 30), "Next", f, next, Qt::AlignRight | Qt::AlignVCenter);
    DrawGlyph(p, Glyph::kChevronRight, QRectF(542, 9, 14, 14), next);
    // A 1 px separator at x 502, between "Prev" ending at 500 and "Next" starting at 505.
    p.fillRect(QRectF(502, 10, 1, 14), kPaperLine);
    return img;
}

// A category's 24 x 24 glyph on white.
QImage CategoryIcon(Glyph glyph, QColor colour) {
    QImage img = Canvas(24, 24, kPaper);
    QPainter p(&img);
    Smooth(p);
    // A 22 px glyph with a 1 px margin, shaded from 25 % lighter at the top down to the family
    // colour.
    DrawGlyph(p, glyph, QRectF(1, 1, 22, 22), Vertical(1, 23, colour.lighter(125), colour));
    return img;
}

// A profile's 32 x 32 tile: the family colour, then either a device glyph over a short label,
// a small "HD" mark over the format, or the format alone.
struct Tile {
    const char* file;
    QColor colour;
    const char* label;
    // When set, the glyph takes precedence in ProfileIcon and `hd` is not looked at.
    std::optional<Glyph> glyph = std::nullopt;
    bool hd = false;
};

// Label fonts shrink to fit 27 px: from 10 px under a glyph, 12 px under the HD mark and 13 px for
// a label alone, but never below 7 px.
QImage ProfileIcon(const Tile& t) {
    QImage img = Canvas(32, 32, kPaper);
    QPainter p(&img);
    Smooth(p);
    const QRectF r(1.5, 1.5, 29, 29);
    RoundRect(p, r, 6.5, Vertical(r.top(), r.bottom(), t.colour.lighter(122), t.colour.darker(108)),
              t.colour.darker(135));
    QLinearGradient gloss(0, 2, 0, 16);
    gloss.setColorAt(0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    // The gloss covers the tile's upper half and fades from alpha 70 to clear at y 16.
    p.drawRoundedRect(QRectF(2.5, 2.5, 27, 13), 5.5, 5.5);
    const QString label = QString::fromUtf8(t.label);
    if (t.glyph) {
        DrawGlyph(p, *t.glyph, QRectF(8, 2.5, 16, 16), Qt::white);
        Text(p, QRectF(1, 18, 30, 12), label, FitFont(label, 27, 10, 7, true), Qt::white);
    } else if (t.hd) {
        Text(p, QRectF(1, 3.5, 30, 11), "HD", Font(9, true), QColor(0xff, 0xd3, 0x6a));
        Text(p, QRectF(1, 14, 30, 15), label, FitFont(label, 27, 12, 7, true), Qt::white);
    } else {
        Text(p, QRectF(1, 1, 30, 30), label, FitFont(label, 27, 13, 7, true), Qt::white);
    }
    return img;
}

// ---------------------------------------------------------------------------------------------
// Small icons

QImage TreeRootIcon() {
    QImage img = Canvas(16, 16);
    QPainter p(&img);
    Smooth(p);
    // A radius of 7.3 leaves about 0.7 px inside the 16 px canvas for the rim pen.
    DrawDisc(p, QPointF(8, 8), 7.3);
    return img;
}

QImage TreeTitleIcon() {
    QImage img = Canvas(16, 16);
    QPainter p(&img);
    Smooth(p);
    // A rounded frame with a light inner picture and three white sprocket marks on each side, like
    // a film frame.
    RoundRect(p, QRectF(1.5, 2.5, 13, 11), 2, Vertical(2, 14, kAccentLight, kAccentDark),
              kAccentDark);
    p.fillRect(QRectF(4.8, 4.3, 6.4, 7.4), QColor(0xe9, 0xfb, 0xf9));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (const qreal y : {4.0, 7.2, 10.4}) {
        p.drawRect(QRectF(2.6, y, 1.4, 1.6));
        p.drawRect(QRectF(12, y, 1.4, 1.6));
    }
    return img;
}

QImage AppIcon(int size) {
    QImage img = Canvas(size, size);
    QPainter p(&img);
    Smooth(p);
    // The tile variant of the logo, scaled to the full size: 48 px gives 0.1875 px per design
    // unit.
    DrawLogo(p, QRectF(0, 0, size, size), true);
    return img;
}

// ---------------------------------------------------------------------------------------------
// Writing

class SkinWriter {
  public:
    explicit SkinWriter(QDir dir) : dir_(std::move(dir)) {}

    // Saves by the name's extension. Names that differ only in letter case are one file to the
    // program's lookup, so such a second name is refused.
    void Write(const QString& name, const QImage& image) {
        // The key is lowercased for both the duplicate check and the extension test. So
        // "Bottom.BMP" counts as .bmp and also clashes with "bottom.bmp".
        const QString key = name.toLower();
        if (written_.contains(key)) {
            std::fprintf(stderr, "zv_skinpainter: %s is written twice\n", qPrintable(name));
            ++failures_;
            return;
        }
        // The name is recorded before saving, so a failed save still counts in Count() and still
        // blocks a second write of that name.
        written_.insert(key);
        const QString path = dir_.filePath(name);
        bool ok = false;
        // Any extension other than these three leaves ok false, which reports the file as
        // unwritable and counts a failure.
        if (key.endsWith(".png")) {
            // Converted to straight, non-premultiplied ARGB before saving as PNG.
            ok = image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
        } else if (key.endsWith(".bmp")) {
            ok = Opaque(image).save(path, "BMP");
        } else if (key.endsWith(".jpg")) {
            ok = Opaque(image).save(path, "JPEG", 92);
        }
        if (!ok) {
            std::fprintf(stderr, "zv_skinpainter: cannot write %s\n", qPrintable(path));
            ++failures_;
        }
    }

    int Count() const { return static_cast<int>(written_.size()); }
    int Failures() const { return failures_; }

  private:
    // Transparent pixels would turn black in an opaque file: flatten onto white first.
    static QImage Opaque(const QImage& image) {
        // RGB888 has no alpha. The white fill shows where the image was fully transparent, and
        // partly clear pixels are blended over white by drawImage.
        QImage flat(image.size(), QImage::Format_RGB888);
        flat.fill(Qt::white);
        QPainter p(&flat);
        p.drawImage(0, 0, image);
        return flat;
    }

    QDir dir_;
    // Lowercased names already passed to Write, including those whose save failed.
    QSet<QString> written_;
    // Counts both refused duplicates and failed saves; main exits with 1 when this is not zero.
    int failures_ = 0;
};

void DrawMainWindow(SkinWriter& out) {
    out.Write("maindlg.png", MainWindow());
    // Each menu button has its own width, which fits its label inside the 30 px tall strip.
    const struct {
        const char* file;
        int width;
        const char* label;
    } menus[] = {{"file.png", 52, "File"},
                 {"edit.png", 54, "Edit"},
                 {"clip.png", 58, "Clip"},
                 {"option.png", 70, "Option"},
                 {"help.png", 54, "Help"}};
    for (const auto& m : menus)
        out.Write(m.file, MenuButton(m.width, m.label));
    out.Write("min.png", WindowButton(Glyph::kMinus, false));
    out.Write("close.png", WindowButton(Glyph::kCross, true));

    out.Write("addfile.png", ToolbarButton("Add File", Glyph::kAddDisc));
    out.Write("effect.png", ToolbarButton("Effect", Glyph::kSparkle));
    out.Write("crop.png", ToolbarButton("Crop", Glyph::kCrop));
    out.Write("trim.png", ToolbarButton("Trim", Glyph::kScissors));
    out.Write("Preferences.png", ToolbarButton("Preferences", Glyph::kGear));

    out.Write("video.bmp", PreviewCover());
    out.Write("getting started.bmp", GettingStarted());
    // The main sliders are 296 px wide, the same width as the preview well above them.
    out.Write("sliderbk_main1.png", SliderTrack(296, 14, false));
    out.Write("sliderbk_main2.png", SliderTrack(296, 14, true));
    out.Write("thumb.png", Thumb());

    out.Write("back.png", RoundButton(Glyph::kPrev, false));
    out.Write("play.png", RoundButton(Glyph::kPlay, true));
    out.Write("pause.png", RoundButton(Glyph::kPause, true));
    out.Write("stop.png", RoundButton(Glyph::kStop, false));
    out.Write("next.png", RoundButton(Glyph::kNext, false));
    out.Write("snap.png", RoundButton(Glyph::kCamera, false));
    out.Write("open.png", RoundButton(Glyph::kFolder, false));

    // Neutral buttons of 96 to 110 px. GlyphAndLabel drops the glyph from any of them whose label
    // leaves too little room.
    out.Write("clear all.png", PushButton(96, 28, "Clear All", Tone::kNeutral, Glyph::kBroom));
    out.Write("properties.png", PushButton(96, 28, "Properties", Tone::kNeutral));
    out.Write("settings.png", PushButton(96, 30, "Settings", Tone::kNeutral, Glyph::kGear));
    out.Write("browse.png", PushButton(96, 30, "Browse..", Tone::kNeutral));
    out.Write("openfolder.png", PushButton(110, 30, "Open Folder", Tone::kNeutral, Glyph::kFolder));
    out.Write("star.png", StartButton());
}

void DrawChooser(SkinWriter& out) {
    out.Write("button.bmp", ChooserFace());
    // Footer variants: no suffix has both links active, _L has Prev inactive, _R has Next
    // inactive, and _B has both inactive.
    out.Write("Bottom.bmp", ChooserFooter(true, true));
    out.Write("Bottom_L.bmp", ChooserFooter(false, true));
    out.Write("Bottom_R.bmp", ChooserFooter(true, false));
    out.Write("Bottom_B.bmp", ChooserFooter(false, false));

    const struct {
        const char* file;
        Glyph glyph;
        QColor colour;
    } categories[] = {
        {"General Video Title.bmp", Glyph::kFilm, kVideoBlue},
        {"General Audio Title.bmp", Glyph::kNote, kAudioGreen},
        {"TV Title.bmp", Glyph::kTv, kDeviceOrange},
        {"HD Title.bmp", Glyph::kHd, kHdNavy},
        {"iPod Title.bmp", Glyph::kPod, kDeviceOrange},
        {"iPad Title.bmp", Glyph::kTablet, kDeviceOrange},
        {"iPhone Title.bmp", Glyph::kPhone, kDeviceOrange},
        {"LS Title.bmp", Glyph::kWave, kLosslessPurple},
        {"Mobile Phone Title.bmp", Glyph::kKeyPhone, kDeviceOrange},
        {"Android Title.bmp", Glyph::kRobotPhone, kAudioGreen},
        {"Picture Title.bmp", Glyph::kPlayFrame, kWebRose},
        {"PMP Title.bmp", Glyph::kWidePlayer, kDeviceOrange},
        {"PS3 Title.bmp", Glyph::kConsole, kConsoleGrey},
        {"PSP Title.bmp", Glyph::kHandheld, kConsoleGrey},
        {"WD Title.bmp", Glyph::kTower, kConsoleGrey},
        {"XBOX Title.bmp", Glyph::kGamepad, kConsoleGrey},
        {"Zune Title.bmp", Glyph::kPlayer, kDeviceOrange},
    };
    for (const auto& c : categories)
        out.Write(c.file, CategoryIcon(c.glyph, c.colour));

    // Tiles without a glyph or hd show the format alone at up to 13 px; those with hd show the HD
    // mark above the format.
    const Tile tiles[] = {
        // General video
        {"ASF.bmp", kVideoBlue, "ASF"},
        {"AVI.bmp", kVideoBlue, "AVI"},
        {"DV.bmp", kVideoBlue, "DV"},
        {"DVD.bmp", kVideoBlue, "VOB"},
        {"DIVX.bmp", kVideoBlue, "DivX"},
        {"AVC.bmp", kVideoBlue, "AVC"},
        {"MOV.bmp", kVideoBlue, "MOV"},
        {"MP4.bmp", kVideoBlue, "MP4"},
        {"MPEG.bmp", kVideoBlue, "MPG"},
        {"MPEG2.bmp", kVideoBlue, "MPG2"},
        {"WMV.bmp", kVideoBlue, "WMV"},
        {"MKV.bmp", kVideoBlue, "MKV"},
        // Audio
        {"aac.bmp", kAudioGreen, "AAC"},
        {"ac3.bmp", kAudioGreen, "AC3"},
        {"m4a.bmp", kAudioGreen, "M4A"},
        {"mp2.bmp", kAudioGreen, "MP2"},
        {"mp3.bmp", kAudioGreen, "MP3"},
        {"ogg.bmp", kAudioGreen, "OGG"},
        {"wma.bmp", kAudioGreen, "WMA"},
        // Lossless audio
        {"aiff.bmp", kLosslessPurple, "AIFF"},
        {"wav.bmp", kLosslessPurple, "WAV"},
        {"flac.bmp", kLosslessPurple, "FLAC"},
        // HD video
        {"HD ASF.bmp", kHdNavy, "ASF", std::nullopt, true},
        {"HD AVI.bmp", kHdNavy, "AVI", std::nullopt, true},
        {"HD DIVX.bmp", kHdNavy, "DivX", std::nullopt, true},
        {"HD AVC.bmp", kHdNavy, "AVC", std::nullopt, true},
        {"HD MOV.bmp", kHdNavy, "MOV", std::nullopt, true},
        {"HD MPEG2.bmp", kHdNavy, "MPG2", std::nullopt, true},
        {"HD MPEG4.bmp", kHdNavy, "MP4", std::nullopt, true},
        {"HD WMV.bmp", kHdNavy, "WMV", std::nullopt, true},
        // Web video
        {"flv.bmp", kWebRose, "FLV"},
        {"swf.bmp", kWebRose, "SWF"},
        {"f4v.bmp", kWebRose, "F4V"},
        // Phones and players
        {"3GPP.bmp", kDeviceOrange, "3GP"},
        {"3GPP2.bmp", kDeviceOrange, "3G2"},
        {"TV.bmp", kDeviceOrange, "TV", Glyph::kTv},
        {"ipod.bmp", kDeviceOrange, "POD", Glyph::kPod},
        {"iPod tv.bmp", kDeviceOrange, "TV-OUT", Glyph::kPod},
        {"ipod touch.bmp", kDeviceOrange, "TOUCH", Glyph::kPhone},
        {"IPAD35.bmp", kDeviceOrange, "PAD", Glyph::kTablet},
        {"iPhone.bmp", kDeviceOrange, "PHONE", Glyph::kPhone},
        {"blackberry.bmp", kDeviceOrange, "BB", Glyph::kKeyPhone},
        {"Android.bmp", kAudioGreen, "AND", Glyph::kRobotPhone},
        {"motoroal cliq.bmp", kAudioGreen, "CLIQ", Glyph::kPhone},
        {"motorola droid.bmp", kAudioGreen, "DROID", Glyph::kPhone},
        {"nexus one.bmp", kAudioGreen, "NEXUS", Glyph::kPhone},
        {"samsung.bmp", kAudioGreen, "i7500", Glyph::kPhone},
        {"archos.bmp", kDeviceOrange, "ARCH", Glyph::kWidePlayer},
        {"zen.bmp", kDeviceOrange, "ZEN", Glyph::kPlayer},
        {"IRIVER.bmp", kDeviceOrange, "iRIV", Glyph::kPlayer},
        {"ZUNE.bmp", kDeviceOrange, "ZUNE", Glyph::kPlayer},
        // Consoles
        {"PS3.bmp", kConsoleGrey, "PS3", Glyph::kConsole},
        {"PSP.bmp", kConsoleGrey, "PSP", Glyph::kHandheld},
        {"wii.bmp", kConsoleGrey, "Wii", Glyph::kTower},
        {"XBOX.bmp", kConsoleGrey, "XBOX", Glyph::kGamepad},
    };
    for (const Tile& t : tiles)
        out.Write(t.file, ProfileIcon(t));
}

void DrawDialogs(SkinWriter& out) {
    out.Write("starup.jpg", Splash());
    out.Write("aboutdlg.png", AboutBox());
    out.Write("ok2.png", PushButton(80, 28, "OK", Tone::kPrimary));
    out.Write("cancel.png", PushButton(80, 28, "Cancel", Tone::kNeutral));
    out.Write("converterok_bg.png", CompletionBox());

    out.Write("convertingbk.png", ConvertingWindow());
    out.Write("progress1.png", ProgressSlice(QColor(0x4a, 0xdc, 0xd0), QColor(0x12, 0x9b, 0x92)));
    out.Write("progress2.png", ProgressSlice(kWarmLight, kWarmDark));
    out.Write("Pause2.png", PushButton(80, 28, "Pause", Tone::kNeutral, Glyph::kPause));
    out.Write("continue2.png", PushButton(80, 28, "Resume", Tone::kPrimary, Glyph::kPlay));

    out.Write("setdlgbk.png", SettingsDialog());
    out.Write("default.png", PushButton(80, 28, "Default", Tone::kNeutral));

    out.Write("ProferencesDlg.png", PreferencesDialog());
    out.Write("generalbk.png", TabPanel(true));
    out.Write("optionsbk.png", TabPanel(false));
    // The tab's panel colour is kCard.lighter(104), the top colour of the panel's gradient, so a
    // selected tab blends into the panel below it.
    out.Write("general.png", TabButton(70, 38, "General", kCard.lighter(104)));
    out.Write("options.png", TabButton(70, 38, "Options", kCard.lighter(104)));
    out.Write("browse2.png", PushButton(76, 24, "Browse", Tone::kNeutral));
    out.Write("open2.png", PushButton(76, 24, "Open", Tone::kNeutral));

    out.Write("propertiesbk.png", PropertiesDialog());

    out.Write("cropbk.png", EditDialog());
    out.Write("ok.png", PushButton(40, 24, "OK", Tone::kNeutral));
    out.Write("nextframe.png", RoundButton(Glyph::kToStart, false));
    out.Write("makein.png", RoundButton(Glyph::kMarkIn, false));
    out.Write("makeout.png", RoundButton(Glyph::kMarkOut, false));
    out.Write("crop2.png", TabButton(52, 26, "Crop", kCard.lighter(104)));
    out.Write("trim2.png", TabButton(52, 26, "Trim", kCard.lighter(104)));
    out.Write("effect2.png", TabButton(52, 26, "Effect", kCard.lighter(104)));
    out.Write("reset.png", PushButton(80, 28, "Reset", Tone::kNeutral, Glyph::kReset));
    out.Write("select.png", TrimHandle());
    out.Write("sliderbk_crop1.png", SliderTrack(748, 14, false));
    out.Write("sliderbk_crop2.png", SliderTrack(748, 14, true));
    out.Write("sliderbk1.png", SliderTrack(110, 14, false));
    out.Write("sliderbk2.png", SliderTrack(110, 14, true));
    out.Write("bg2-2.png", LevelTrack(140, 14));
    out.Write("kuang-2.png", GripThumb());
}

void DrawIcons(SkinWriter& out) {
    // All four are .png with transparency, unlike the opaque chooser bitmaps.
    out.Write("tree_root.png", TreeRootIcon());
    out.Write("tree_title.png", TreeTitleIcon());
    out.Write("zovidado.png", AppIcon(256));
    out.Write("zovidado-48.png", AppIcon(48));
}

// ---------------------------------------------------------------------------------------------
// Mock-ups: the windows put together from the written images as the program places them, with
// every button in one state, for looking the artwork over.

struct Placed {
    const char* file;
    int x;
    int y;
    // false for single images such as backgrounds, sliders and bitmaps, which are drawn whole.
    bool strip = true;  // a four-state button strip
};

struct Window {
    const char* name;
    const char* background;
    std::vector<Placed> controls;
    // A label starting with '#' is drawn as plain text; any other label becomes a light input
    // field showing the text.
    std::vector<std::pair<QRect, const char*>> widgets;  // stand-ins for Qt widgets
};

QImage Load(const QDir& dir, const QString& name) {
    // A missing or unreadable file only prints a warning and yields a null image, which draws
    // nothing, so the mock-up is still written.
    QImage img(dir.filePath(name));
    if (img.isNull()) std::fprintf(stderr, "zv_skinpainter: %s is missing\n", qPrintable(name));
    return img;
}

// Each strip control shows the cell at state * (width / 4), so states 0 to 3 pick normal, hover,
// pressed and disabled. For a 384 px strip the cells are 96 px wide, and pressed starts at x 192.
QImage Mockup(const QDir& skin, const Window& w, int state) {
    QImage bg = Load(skin, w.background);
    // Grey fills the canvas outside the clipped corners, so the window's rounded shape stands out.
    QImage img = Canvas(bg.width(), bg.height(), QColor(0x80, 0x80, 0x80));
    QPainter p(&img);
    Smooth(p);
    QPainterPath shape;
    // The clip's radius of 10 matches the outline WindowBase draws.
    shape.addRoundedRect(QRectF(img.rect()), 10, 10);
    p.setClipPath(shape);
    p.drawImage(0, 0, bg);
    for (const Placed& c : w.controls) {
        const QImage im = Load(skin, c.file);
        if (c.strip) {
            const int sw = im.width() / 4;
            p.drawImage(QPoint(c.x, c.y), im, QRect(state * sw, 0, sw, im.height()));
        } else {
            p.drawImage(c.x, c.y, im);
        }
    }
    for (const auto& [r, label] : w.widgets) {
        // label + 1 skips the '#'. The baseline is 12 px below the rectangle's top.
        if (label[0] == '#') {
            TextAt(p, QPointF(r.x(), r.y() + 12), label + 1, Font(12), kText);
        } else {
            // The field is inset half a pixel so its 1 px border falls on whole pixels, and its
            // text is drawn 6 px in from the left.
            RoundRect(p, QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, QColor(0xf4, 0xf6, 0xf9),
                      QColor(0x8e, 0x9a, 0xab));
            Text(p, QRectF(r).adjusted(6, 0, 0, 0), label, Font(12), kPaperText,
                 Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
    return img;
}

int WriteMockups(const QDir& skin, const QDir& out) {
    const std::vector<Window> windows = {
        {"main",
         "maindlg.png",
         {{"video.bmp", 32, 110, false},
          {"getting started.bmp", 335, 110, false},
          {"sliderbk_main1.png", 32, 326, false},
          {"thumb.png", 100, 326, false},
          {"file.png", 414, 0},
          {"edit.png", 468, 0},
          {"clip.png", 524, 0},
          {"option.png", 585, 0},
          {"help.png", 658, 0},
          {"min.png", 755, 9},
          {"close.png", 787, 9},
          {"addfile.png", 19, 40},
          {"effect.png", 134, 40},
          {"crop.png", 248, 40},
          {"trim.png", 363, 40},
          {"Preferences.png", 477, 40},
          {"back.png", 39, 356},
          {"play.png", 80, 356},
          {"stop.png", 121, 356},
          {"next.png", 162, 356},
          {"snap.png", 224, 356},
          {"open.png", 265, 356},
          {"settings.png", 428, 456},
          {"browse.png", 428, 491},
          {"openfolder.png", 532, 491},
          {"star.png", 674, 416},
          {"button.bmp", 85, 423, false},
          {"MP4.bmp", 87, 425, false}},
         {{QRect(16, 10, 247, 14), "#ZoVidado"},
          {QRect(10, 394, 70, 14), "#Audio Track:"},
          {QRect(85, 392, 159, 22), "English"},
          {QRect(286, 394, 50, 14), "#SubTitle:"},
          {QRect(337, 392, 159, 22), "None"},
          {QRect(28, 430, 50, 14), "#Profile:"},
          {QRect(453, 429, 150, 17), "#[x] Merge into one file"},
          {QRect(30, 462, 50, 14), "#Output:"},
          {QRect(85, 458, 274, 21), "/home/user/Videos"}}},
        {"about",
         "aboutdlg.png",
         {{"ok2.png", 340, 315}, {"close.png", 410, 8}},
         {{QRect(16, 10, 100, 14), "#About"}}},
        {"done", "converterok_bg.png", {{"ok2.png", 240, 140}}, {}},
        {"converting",
         "convertingbk.png",
         {{"Pause2.png", 315, 515}, {"cancel.png", 400, 515}, {"close.png", 455, 8}},
         {{QRect(12, 12, 100, 14), "#Converting"}}},
        {"settings",
         "setdlgbk.png",
         {{"default.png", 100, 400},
          {"ok2.png", 405, 400},
          {"cancel.png", 489, 400},
          {"close.png", 550, 8}},
         {{QRect(10, 12, 100, 14), "#Settings"}, {QRect(144, 80, 110, 22), "720*480"}}},
        {"preferences",
         "ProferencesDlg.png",
         {{"generalbk.png", 20, 88, false},
          {"general.png", 20, 50},
          {"options.png", 92, 50},
          {"browse2.png", 370, 114},
          {"open2.png", 452, 114},
          {"browse2.png", 370, 140},
          {"open2.png", 452, 140},
          {"ok2.png", 405, 405},
          {"cancel.png", 488, 405},
          {"close.png", 545, 8}},
         {{QRect(162, 114, 200, 22), "/home/user/Videos"}}},
        {"properties",
         "propertiesbk.png",
         {{"ok2.png", 488, 396}, {"close.png", 550, 8}},
         {{QRect(78, 58, 200, 14), "#Video Information"},
          {QRect(78, 218, 200, 14), "#Audio Infomation"}}},
        {"edit",
         "cropbk.png",
         {{"sliderbk_crop1.png", 26, 367, false},
          {"sliderbk_crop2.png", 26, 367, false},
          {"thumb.png", 300, 367, false},
          {"select.png", 100, 382, false},
          {"select.png", 500, 382, false},
          {"play.png", 45, 405},
          {"nextframe.png", 100, 405},
          {"makein.png", 155, 405},
          {"makeout.png", 210, 405},
          {"sliderbk1.png", 627, 414, false},
          {"sliderbk2.png", 627, 414, false},
          {"thumb.png", 690, 414, false},
          {"crop2.png", 40, 460},
          {"trim2.png", 94, 460},
          {"effect2.png", 148, 460},
          {"bg2-2.png", 48, 508, false},
          {"kuang-2.png", 100, 508, false},
          {"reset.png", 705, 515},
          {"ok2.png", 625, 560},
          {"cancel.png", 705, 560},
          {"min.png", 730, 6},
          {"close.png", 760, 6}},
         {{QRect(445, 410, 150, 14), "#00:01:10 / 00:42:13"}}},
    };
    int failures = 0;
    // Every small picture (chooser bitmaps, icons) at twice its size on the chooser's white.
    const QStringList small = skin.entryList({"*.bmp", "tree_*.png", "zovidado-48.png"},
                                             QDir::Files, QDir::Name | QDir::IgnoreCase);
    // 16 columns of 76 px cells, with the row count rounded up: 70 names give 5 rows and a sheet
    // 380 px tall. Names later skipped for width still count here.
    QImage sheet = Canvas(16 * 76, ((small.size() + 15) / 16) * 76, kPaper);
    {
        QPainter p(&sheet);
        int i = 0;
        for (const QString& name : small) {
            const QImage im = Load(skin, name);
            // Pictures wider than 64 px, such as the chooser face and footers, are skipped without
            // taking a cell; they appear on the chooser sheet below.
            if (im.width() > 64) continue;
            const QRect cell((i % 16) * 76, (i / 16) * 76, 76, 76);
            // The doubled image's top-left is the cell's centre minus the original size, so the
            // image is centred in its cell.
            p.drawImage(QRect(cell.center() - QPoint(im.width(), im.height()), im.size() * 2), im);
            ++i;
        }
    }
    if (!sheet.save(out.filePath("icons.png"), "PNG")) ++failures;
    // The splash with the two lines the program writes on it.
    QImage splash = Load(skin, "starup.jpg").convertToFormat(QImage::Format_RGB32);
    {
        QPainter p(&splash);
        Smooth(p);
        TextAt(p, QPointF(40, 227), "Loading the output profiles...", Font(13), Qt::black);
        TextAt(p, QPointF(160, 244), "Version 2.01", Font(13), QColor(255, 255, 0));
    }
    if (!splash.save(out.filePath("splash.png"), "PNG")) ++failures;
    // The chooser's face and its four footers, one under the other, at twice their size.
    QImage chooser = Canvas(562 * 2, 5 * 32 * 2 + 8 * 5, kPaper);
    {
        QPainter p(&chooser);
        const char* const parts[] = {"button.bmp", "Bottom.bmp", "Bottom_L.bmp", "Bottom_R.bmp",
                                     "Bottom_B.bmp"};
        int y = 0;
        for (const char* part : parts) {
            const QImage im = Load(skin, part);
            p.drawImage(QRect(QPoint(0, y), im.size() * 2), im);
            // Each part moves y on by its own doubled height plus 8, so the 24 px face advances 56
            // px and each 32 px footer 72 px.
            y += im.height() * 2 + 8;
        }
    }
    if (!chooser.save(out.filePath("chooser.png"), "PNG")) ++failures;
    // Each window is written once per state, as name-state.png from -0 to -3.
    for (const Window& w : windows) {
        for (int state = 0; state < 4; ++state) {
            const QString name = QString("%1-%2.png").arg(w.name).arg(state);
            if (!Mockup(skin, w, state).save(out.filePath(name), "PNG")) ++failures;
        }
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Fonts are loaded before either mode, since every drawing and every mock-up label goes
    // through Font().
    if (!LoadFonts()) return 1;
    // Mock-up mode needs exactly three arguments after the program name, with --mockups first. Any
    // other count falls through to the usage check.
    if (argc == 4 && QString::fromLocal8Bit(argv[1]) == "--mockups") {
        QDir out(QString::fromLocal8Bit(argv[3]));
        out.mkpath(".");
        // Only failed saves turn the exit code to 1; missing inputs only print warnings.
        return WriteMockups(QDir(QString::fromLocal8Bit(argv[2])), out) == 0 ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: zv_skinpainter OUTPUT_DIR\n"
                     "       zv_skinpainter --mockups SKIN_DIR OUTPUT_DIR\n");
        // A wrong argument count exits with 2, which keeps it apart from drawing failures (1).
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) {
        std::fprintf(stderr, "zv_skinpainter: cannot create %s\n", argv[1]);
        return 1;
    }
    // One writer serves all four groups, so a name repeated in any two groups is caught as a
    // duplicate.
    SkinWriter out(dir);
    DrawMainWindow(out);
    DrawChooser(out);
    DrawDialogs(out);
    DrawIcons(out);
    std::printf("zv_skinpainter: %d images in %s\n", out.Count(), qPrintable(dir.absolutePath()));
    // Returns 1 if any image was refused or not written, even though every other image was still
    // saved.
    return out.Failures() == 0 ? 0 : 1;
}

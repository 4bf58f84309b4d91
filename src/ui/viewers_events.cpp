/*
 * Plots one frame's video events on a picture of lines by cycles. Background bands are drawn once;
 * Draw sorts each snapshot event into a Mark with MarkOf, counts every kind, and packs only the
 * ticked kinds into a Drawn value, so the picture is repainted only when that value changes.
 * events_ keeps all of the frame's events so that EventAt can find the one under the pointer,
 * skipping unticked kinds just as drawing does. The legend checkboxes act as both the key and the
 * filter, and PictureToSave adds the legend and counts below the picture.
 */
#include "ui/viewers_events.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/video_viewers.h"
#include "video/video_inspect.h"

namespace {

using Mark = TEventsViewer::Mark;

// The frame's parts: lines 0-255 are generated, 16-255 of them shown; the
// rest of the 312 are the vertical blank.
constexpr int kGeneratedLines = 256;
constexpr int kFirstShownLine = 16;

// Band colours for the vertical blank, the generated-but-hidden lines and the shown lines, darkest
// first.
constexpr QRgb kBlankBand = qRgb(20, 20, 24);
constexpr QRgb kGeneratedBand = qRgb(44, 44, 54);
constexpr QRgb kShownBand = qRgb(64, 64, 80);
constexpr QRgb kBeam = qRgb(255, 255, 255);

// Compared as a squared distance in EventAt.
constexpr int kHoverReach = 4;  // pixels from a mark's centre

struct MarkRow {
    const char* name;
    QRgb colour;
};
// Indexed by the Mark value, so the entries must follow the enum's order, one for each of the
// kMarkCount kinds.
constexpr std::array<MarkRow, TEventsViewer::kMarkCount> kMarks{{
    {"CPU register", qRgb(255, 214, 0)},
    {"CPU palette", qRgb(255, 90, 220)},
    {"CPU sprite", qRgb(0, 220, 255)},
    {"LineCop write", qRgb(70, 235, 70)},
    {"Raster raised", qRgb(255, 40, 40)},
    {"Raster acknowledged", qRgb(255, 150, 40)},
    {"Blit", qRgb(150, 150, 255)},
}};

size_t IndexOf(Mark mark) { return static_cast<size_t>(mark); }

}  // namespace

TEventsViewer::TEventsViewer(QWidget* parent)
    : TViewerForm(QStringLiteral("Events"), QStringLiteral("EventsViewer"), QStringLiteral("kuvo-events.png"),
                  1, parent) {
    resize(544, 790);
    background_ = Background();

    // The legend, which is also the filter.
    auto* legend = new QHBoxLayout;
    legend->setSpacing(8);
    auto* legend2 = new QHBoxLayout;
    legend2->setSpacing(8);
    // The first four kinds go on the first legend row and the other three on the second.
    for (int i = 0; i < kMarkCount; ++i) {
        const auto mark = static_cast<Mark>(i);
        auto* box = new QCheckBox(MarkName(mark), this);
        box->setObjectName(QStringLiteral("Mark%1").arg(i));
        QPixmap swatch(10, 10);
        swatch.fill(QColor::fromRgb(MarkColour(mark)));
        box->setIcon(QIcon(swatch));
        box->setChecked(true);
        // Toggling a box redraws at once from the current snapshot, without waiting for a new one.
        connect(box, &QCheckBox::toggled, this, [this] {
            if (isVisible()) Draw();
        });
        (i < 4 ? legend : legend2)->addWidget(box);
        MarkBoxes[static_cast<size_t>(i)] = box;
    }
    legend->addStretch(1);
    legend2->addStretch(1);
    Body->addLayout(legend);
    Body->addLayout(legend2);
    Counts = new QLabel(this);
    Counts->setObjectName(QStringLiteral("Counts"));
    Counts->setWordWrap(true);
    Body->addWidget(Counts);

    View->onHover = [this](QPoint p) { SetHoverText(HoverTextAt(p)); };
}

// Raster and blit events keep their own marks whatever their source. Any other LineCop event is a
// LineCop write, and the remaining processor writes are split by kind, with CpuRegister as the
// fallback.
Mark TEventsViewer::MarkOf(const VideoEvent& e) {
    switch (e.kind) {
        case VideoEvent::Kind::RasterRaised: return Mark::RasterRaised;
        case VideoEvent::Kind::RasterAcknowledged: return Mark::RasterAcknowledged;
        case VideoEvent::Kind::Blit: return Mark::Blit;
        default: break;
    }
    if (e.source == VideoEvent::Source::LineCop) return Mark::LineCop;
    switch (e.kind) {
        case VideoEvent::Kind::Palette: return Mark::CpuPalette;
        case VideoEvent::Kind::SpriteRegister: return Mark::CpuSprite;
        default: return Mark::CpuRegister;
    }
}

QString TEventsViewer::MarkName(Mark mark) { return QString::fromLatin1(kMarks[IndexOf(mark)].name); }

QRgb TEventsViewer::MarkColour(Mark mark) { return kMarks[IndexOf(mark)].colour; }

QPoint TEventsViewer::MarkPoint(const VideoEvent& e) {
    const int line = std::min<int>(e.line, kLines - 1);
    const int cycle = std::min<int>(e.cycle, kCyclesPerLine - 1);
    return {cycle / 2, line * 2 + 1};
}

bool TEventsViewer::Shown(Mark mark) const { return MarkBoxes[IndexOf(mark)]->isChecked(); }

QImage TEventsViewer::Background() const {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y) {
        const int line = y / 2;
        const QRgb band = line >= kGeneratedLines   ? kBlankBand
                          : line >= kFirstShownLine ? kShownBand
                                                    : kGeneratedBand;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(row, row + kWidth, band);
    }
    // A faint rule every 16 lines helps to count them.
    for (int line = 16; line < kLines; line += 16) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(line * 2));
        for (int x = 0; x < kWidth; x += 2)
            row[x] = qRgb(qRed(row[x]) + 24, qGreen(row[x]) + 24, qBlue(row[x]) + 24);
    }
    return image;
}

void TEventsViewer::Redraw() { Draw(); }

void TEventsViewer::Draw() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr) return;
    ShowSourceOf(*s);

    Drawn drawn;
    drawn.marks.reserve(s->events.size());
    // Counts cover hidden kinds too, so the label reports the whole frame whatever the filter.
    std::array<int, kMarkCount> counts{};
    for (const VideoEvent& e : s->events) {
        const Mark mark = MarkOf(e);
        ++counts[IndexOf(mark)];
        if (!Shown(mark)) continue;
        const QPoint c = MarkPoint(e);
        // The packing works because x is at most 511, which fits in 12 bits, and a Mark is below
        // 16, which fits in 4 bits; for example, (256, 201) as CpuPalette is 201 << 16 | 256 << 4
        // | 1.
        drawn.marks.push_back(static_cast<uint32_t>(c.y()) << 16 | static_cast<uint32_t>(c.x()) << 4 |
                              static_cast<uint32_t>(mark));
    }
    // The beam is shown only for a mid-frame snapshot whose line lies within the frame.
    if (s->midFrame && s->line >= 0 && s->line < kLines) {
        drawn.beamLine = s->line;
        drawn.beamCycle = std::clamp(s->cycle, 0, kCyclesPerLine - 1);
    }
    events_.assign(s->events.begin(), s->events.end());
    // The picture is repainted only when the marks or beam differ, or when nothing has been shown
    // yet.
    if (drawn != drawn_ || View->Image().isNull()) {
        QImage picture = background_.copy();
        for (const uint32_t m : drawn.marks) {
            const int cx = static_cast<int>(m >> 4 & 0xFFFu);
            const int cy = static_cast<int>(m >> 16);
            const QRgb colour = MarkColour(static_cast<Mark>(m & 0xFu));
            // Each mark is a 3 by 3 square clipped at the picture's edges.
            for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, kHeight - 1); ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, kWidth - 1); ++x) row[x] = colour;
            }
        }
        if (drawn.beamLine >= 0) {
            // The beam: a line across, and a notch where it is on it.
            const int y = drawn.beamLine * 2;
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            std::fill(row, row + kWidth, kBeam);
            const int x = drawn.beamCycle / 2;
            for (int dy = -3; dy <= 3; ++dy)
                if (y + dy >= 0 && y + dy < kHeight)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (x + dx >= 0 && x + dx < kWidth)
                            reinterpret_cast<QRgb*>(picture.scanLine(y + dy))[x + dx] = kBeam;
        }
        View->SetImage(picture);
        drawn_ = std::move(drawn);
    }

    QString text;
    if (!s->eventsRecorded) {
        text = QStringLiteral("No events in this frame: recording starts with the next one.");
    } else {
        QStringList parts;
        for (int i = 0; i < kMarkCount; ++i)
            parts << QStringLiteral("%1 %2")
                         .arg(MarkName(static_cast<Mark>(i)))
                         .arg(counts[static_cast<size_t>(i)]);
        text = parts.join(QStringLiteral(", "));
        if (s->eventsDropped > 0) text += QStringLiteral("; %1 events dropped").arg(s->eventsDropped);
    }
    if (Counts->text() != text) Counts->setText(text);
}

int TEventsViewer::EventAt(QPoint p) const {
    if (p.x() < 0) return -1;
    int best = -1;
    // Starting one above the squared reach accepts a distance of exactly 4 pixels (16).
    int bestDistance = kHoverReach * kHoverReach + 1;
    for (size_t i = 0; i < events_.size(); ++i) {
        const VideoEvent& e = events_[i];
        if (!Shown(MarkOf(e))) continue;
        const QPoint d = MarkPoint(e) - p;
        const int distance = d.x() * d.x() + d.y() * d.y();
        // The later of two at the same place is the one drawn on top.
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

QString TEventsViewer::HoverTextAt(QPoint p) const {
    if (p.x() < 0 || p.y() < 0) return QString();
    const int index = EventAt(p);
    if (index >= 0)
        return QString::fromStdString(video_inspect::DescribeEvent(events_[static_cast<size_t>(index)]));
    // Away from any mark, the position is inverted from MarkPoint's scale, so the cycle shown is
    // always even.
    return QStringLiteral("line %1, cycle %2").arg(p.y() / 2).arg(p.x() * 2);
}

QImage TEventsViewer::PictureToSave() const {
    const QImage& picture = View->Image();
    // Nothing is drawn until a picture exists; the null image is returned as it is.
    if (picture.isNull()) return picture;
    // The picture with its legend and counts under it.
    QFont font = this->font();
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height() + 4;
    const int legendRows = 3;
    QImage image(picture.width(), picture.height() + lineHeight * (legendRows + 1) + 8,
                 QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, picture);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int x = 6;
    int y = picture.height() + 6;
    for (int i = 0; i < kMarkCount; ++i) {
        const auto mark = static_cast<Mark>(i);
        const QString name = MarkName(mark);
        const int width = 14 + metrics.horizontalAdvance(name) + 14;
        // A legend entry that would overflow the width wraps to a new line; the height allows for
        // three legend lines plus the counts.
        if (x + width > image.width()) {
            x = 6;
            y += lineHeight;
        }
        painter.fillRect(QRect(x, y + (lineHeight - 10) / 2, 10, 10), QColor::fromRgb(MarkColour(mark)));
        painter.drawText(QRect(x + 14, y, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += width;
    }
    y += lineHeight;
    painter.drawText(QRect(6, y, image.width() - 12, lineHeight * 2), Qt::AlignLeft | Qt::TextWordWrap,
                     Counts->text());
    return image;
}

TViewerForm* MakeEventsViewer(QWidget* parent) { return new TEventsViewer(parent); }

/*
 * Sprites and Palettes viewers built on TViewerForm: each Redraw takes the current VideoSnapshot
 * and brings its widgets up to date. The Sprites viewer refreshes sprites_ from the snapshot and
 * fills the table from it. It lays every sprite out in a strip image whose rects_ are then shared
 * by hit testing, the strip overlay, hovering and the main-picture outlines. It rebuilds the strip
 * only when drawn_.Changed reports that the palette, an entry or the bytes differ. The Palettes
 * viewer keeps two such guards, one for the two-palette swatch image and one for the
 * colours-by-line image and its list of changes. Both viewers follow the registers' palette until
 * the user chooses one, and settingDefaults_ tells their own combo changes from the user's.
 */
#include "ui/viewers_sprites.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "ui/ui_fonts.h"
#include "ui/video_viewers.h"
#include "ui/viewers_tiles.h"

namespace {

constexpr int kSpriteCount = video_format::kSpriteCount;
constexpr int kSpriteWidth = video_format::kSpriteWidth;
constexpr int kPerRow = 16;  // sprites to a row of the strip
constexpr int kSpacing = 4;  // between sprites and round the strip
constexpr uint32_t kStripBackground = 0xFF000000u;
// Passed to DrawSprite for a sprite's transparent pixels; it differs from the black strip
// background, so each sprite's full extent stays visible.
constexpr uint32_t kTransparent = 0xFF404040u;  // colour index 0 of a sprite
// PaintOnPicture divides the main picture's rectangle by these to scale sprite coordinates: a
// picture drawn 800 pixels wide gives sx = 2.
constexpr int kShownWidth = 400;                // the board's picture
constexpr int kShownHeight = 240;

QString YesNo(bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); }

// A sprite's row of the table: Sprite, X, Y, Height, Definition, Address,
// Drawn, On screen.
QStringList SpriteRow(const video_inspect::SpriteInfo& info) {
    // The cell order must match SpriteHeaders and the kWidths of PictureToSave; the definition is
    // shown with three hex digits, the address with five.
    return {QString::number(info.index),
            QString::number(info.entry.x),
            QString::number(info.entry.y),
            QString::number(info.entry.height),
            HexText(info.entry.definition, 3),
            HexText(info.address, 5),
            YesNo(info.drawn),
            YesNo(info.onScreen)};
}

// Built once; its eight labels set the table's column count and head the saved text.
const QStringList& SpriteHeaders() {
    static const QStringList headers = {QStringLiteral("Sprite"),     QStringLiteral("X"),
                                        QStringLiteral("Y"),          QStringLiteral("Height"),
                                        QStringLiteral("Definition"), QStringLiteral("Address"),
                                        QStringLiteral("Drawn"),      QStringLiteral("On screen")};
    return headers;
}

// "entries 0x01, 0x02": at most a few named, then how many more.
QString EntryList(const std::vector<int>& entries) {
    // With ten entries the first eight are named followed by " and 2 more"; "entry" is singular
    // only when the vector holds exactly one.
    constexpr size_t kNamed = 8;
    QStringList names;
    for (size_t i = 0; i < entries.size() && i < kNamed; ++i)
        names << HexText(static_cast<uint32_t>(entries[i]), 2);
    QString text = (entries.size() == 1 ? QStringLiteral("entry ") : QStringLiteral("entries ")) +
                   names.join(QStringLiteral(", "));
    if (entries.size() > kNamed) text += QStringLiteral(" and %1 more").arg(entries.size() - kNamed);
    return text;
}

}  // namespace

// ---- TSpritesViewer -------------------------------------------------------------

TSpritesViewer::TSpritesViewer(QWidget* parent)
    : TViewerForm(QStringLiteral("Sprites"), QStringLiteral("SpritesViewer"),
                  QStringLiteral("kuvo-sprites.png"), 2, parent) {
    // Builds the palette choice, the outline check box and a table with one row per sprite, then
    // wires the strip's hover, click and overlay hooks.
    resize(760, 640);
    auto* caption = new QLabel(QStringLiteral("&Palette:"), this);
    Options->addWidget(caption);
    PaletteBox = new QComboBox(this);
    PaletteBox->setObjectName(QStringLiteral("PaletteBox"));
    // The item index is the palette number itself, which Redraw reads straight back with
    // currentIndex().
    PaletteBox->addItems({QStringLiteral("0"), QStringLiteral("1")});
    caption->setBuddy(PaletteBox);
    Options->addWidget(PaletteBox);
    OutlineBox = new QCheckBox(QStringLiteral("&Outline sprites on the main picture"), this);
    OutlineBox->setObjectName(QStringLiteral("OutlineBox"));
    Options->addWidget(OutlineBox);

    // Row n always holds sprite n, because FillTable finds its items by info.index.
    Table = new QTableWidget(kSpriteCount, static_cast<int>(SpriteHeaders().size()), this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setHorizontalHeaderLabels(SpriteHeaders());
    Table->verticalHeader()->setVisible(false);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setFont(uifonts::Mono(10));
    // Rows sized to the monospace font plus four pixels of room, so that all sprites fit in little
    // height.
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 4);
    // Every cell gets its item up front; FillTable and PictureToSave call item() and use the
    // result without a null check.
    for (int row = 0; row < kSpriteCount; ++row)
        for (int column = 0; column < Table->columnCount(); ++column) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            Table->setItem(row, column, item);
        }
    Body->addWidget(Table, 1);

    View->onHover = [this](QPoint p) { HoverAt(p); };
    // A click only selects the row; the strip and picture updates then come from the
    // itemSelectionChanged handler below.
    View->onClick = [this](QPoint p) {
        const int n = SpriteAt(p);
        if (n >= 0) Table->selectRow(n);
    };
    // Draws in strip image coordinates; the rectangle grows by one pixel each side so the outline
    // lies outside the sprite's pixels, and the cosmetic pen stays two pixels wide at any zoom.
    View->onOverlay = [this](QPainter& painter) {
        const int n = SelectedSprite();
        if (n < 0) return;
        QPen pen{QColor::fromRgb(kSelectedOutline)};
        pen.setCosmetic(true);
        pen.setWidth(2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(SpriteRect(n)).adjusted(-1, -1, 1, 1));
    };
    // settingDefaults_ skips the change Redraw makes itself; a change by the user ends following
    // the live palette, so later frames keep the choice.
    connect(PaletteBox, &QComboBox::currentIndexChanged, this, [this] {
        if (settingDefaults_) return;
        followRegisters_ = false;
        if (isVisible()) Redraw();
    });
    connect(OutlineBox, &QCheckBox::toggled, this, [this] { emit PictureOverlayChanged(); });
    // Repaints the strip overlay and scrolls the sprite into view; its rect is in image pixels, so
    // the centre is multiplied by the zoom to get widget coordinates.
    connect(Table, &QTableWidget::itemSelectionChanged, this, [this] {
        View->update();
        const int n = SelectedSprite();
        if (n >= 0)
            Scroll->ensureVisible(SpriteRect(n).center().x() * View->Zoom(),
                                  SpriteRect(n).center().y() * View->Zoom());
        // The main picture is asked to repaint only when outlines are shown there.
        if (OutlineBox->isChecked()) emit PictureOverlayChanged();
    });
}

// Selection is single and by rows, so the first range's top row is the one selected sprite.
int TSpritesViewer::SelectedSprite() const {
    const QList<QTableWidgetSelectionRange> ranges = Table->selectedRanges();
    return ranges.isEmpty() ? -1 : ranges.front().topRow();
}

QRect TSpritesViewer::SpriteRect(int n) const {
    // Empty rect for any n outside rects_, as before the first Redraw, when rects_ is still empty.
    if (n < 0 || static_cast<size_t>(n) >= rects_.size()) return {};
    return rects_[static_cast<size_t>(n)];
}

// A linear search over the grid; a sprite of height 0 has an empty rect, which contains no point.
int TSpritesViewer::SpriteAt(QPoint p) const {
    for (size_t n = 0; n < rects_.size(); ++n)
        if (rects_[n].contains(p)) return static_cast<int>(n);
    return -1;
}

// Reads sprites_ for every index below kSpriteCount, so it must run after sprites_ has been
// filled. Sprite 17, for example, lands in the second row and second column: x = kSpacing +
// kSpriteWidth + kSpacing, y = kSpacing + (tallest of row 0) + kSpacing.
void TSpritesViewer::LayOut() {
    // Sixteen to a row, each row as tall as its tallest sprite.
    rects_.assign(static_cast<size_t>(kSpriteCount), QRect());
    int y = kSpacing;
    for (int first = 0; first < kSpriteCount; first += kPerRow) {
        // Starting at 1 keeps a row whose sprites all have height 0 from collapsing to nothing.
        int tallest = 1;
        for (int n = first; n < first + kPerRow; ++n) {
            const int height = sprites_[static_cast<size_t>(n)].entry.height;
            tallest = std::max(tallest, height);
            rects_[static_cast<size_t>(n)] =
                QRect(kSpacing + (n - first) * (kSpriteWidth + kSpacing), y, kSpriteWidth, height);
        }
        y += tallest + kSpacing;
    }
}

// The table is refreshed on every call; only the strip image is skipped when nothing it depends on
// has changed.
void TSpritesViewer::Redraw() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr) return;
    ShowSourceOf(*s);
    if (followRegisters_) {
        // The guard stops the palette box's handler from clearing followRegisters_ for this
        // change; livePalette & 1 keeps the index to 0 or 1.
        settingDefaults_ = true;
        PaletteBox->setCurrentIndex(s->registers.livePalette & 1);
        settingDefaults_ = false;
    }
    sprites_ = video_inspect::ListSprites(*s);
    FillTable();

    const int palette = PaletteBox->currentIndex();
    // Palette first, then four values per sprite, so that a change in any entry's definition,
    // height or drawn or on-screen state rebuilds the strip even when memory is unchanged.
    std::vector<int> options{palette};
    options.reserve(1 + sprites_.size() * 4);
    for (const video_inspect::SpriteInfo& info : sprites_) {
        options.push_back(info.entry.definition);
        options.push_back(info.entry.height);
        options.push_back(info.drawn);
        options.push_back(info.onScreen);
    }
    const auto& colours = s->colours[static_cast<size_t>(palette)];
    // Sprite memory is compared only when the snapshot holds all of it; otherwise an empty span
    // stands for it.
    const TDrawnFrom::Bytes memory =
        s->spriteMemory.size() >= video_format::kSpriteMemorySize
            ? TDrawnFrom::Bytes{s->spriteMemory.data(), video_format::kSpriteMemorySize}
            : TDrawnFrom::Bytes{nullptr, 0};
    if (!drawn_.Changed(options, {memory, {colours.data(), sizeof(colours)}})) return;

    LayOut();
    // The width is fixed by sixteen columns; the height reaches the bottom of the lowest rect plus
    // spacing, with zero-height sprites counted as one line.
    int width = kSpacing + kPerRow * (kSpriteWidth + kSpacing);
    int height = 0;
    for (const QRect& r : rects_) height = std::max(height, r.y() + std::max(r.height(), 1) + kSpacing);
    QImage strip(width, height, QImage::Format_ARGB32);
    strip.fill(kStripBackground);
    // Each sprite's rows are copied straight into the ARGB32 scanlines at four bytes a pixel,
    // clipped to its rect's height and to the narrower of the two widths.
    for (int n = 0; n < kSpriteCount; ++n) {
        const video_inspect::Image sprite = video_inspect::DrawSprite(*s, n, palette, kTransparent);
        const QRect& at = rects_[static_cast<size_t>(n)];
        for (int y = 0; y < sprite.height && y < at.height(); ++y)
            std::memcpy(strip.scanLine(at.y() + y) + static_cast<ptrdiff_t>(at.x()) * 4,
                        sprite.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(sprite.width),
                        static_cast<size_t>(std::min(sprite.width, at.width())) * 4);
    }
    View->SetImage(strip);
}

void TSpritesViewer::FillTable() {
    // Indexed by info.index rather than by position in sprites_.
    for (const video_inspect::SpriteInfo& info : sprites_) {
        const QStringList row = SpriteRow(info);
        for (int column = 0; column < row.size(); ++column) {
            QTableWidgetItem* item = Table->item(info.index, column);
            // Only what changed: most entries stay as they were frame after frame.
            if (item->text() != row[column]) item->setText(row[column]);
        }
    }
}

// p is in strip image coordinates; x and y become offsets inside the sprite under the pointer.
void TSpritesViewer::HoverAt(QPoint p) {
    const VideoSnapshot* s = Snapshot();
    const int n = SpriteAt(p);
    if (s == nullptr || n < 0) {
        SetHoverText({});
        return;
    }
    const video_inspect::SpriteInfo& info = sprites_[static_cast<size_t>(n)];
    const QRect at = SpriteRect(n);
    const int x = p.x() - at.x();
    const int y = p.y() - at.y();
    // The pixel's own sprite-memory byte, as the sprite generator reads it.
    const uint32_t address =
        video_format::SpriteLineAddress(info.entry.definition, static_cast<uint32_t>(y)) +
        static_cast<uint32_t>(x);
    // An address past the end of the snapshot's sprite memory shows as 0.
    const uint8_t value = address < s->spriteMemory.size() ? s->spriteMemory[address] : 0;
    SetHoverText(QStringLiteral("Sprite %1 at (%2, %3), %4 lines, definition %5 at %6; pixel (%7, %8) = %9")
                     .arg(n)
                     .arg(info.entry.x)
                     .arg(info.entry.y)
                     .arg(info.entry.height)
                     .arg(HexText(info.entry.definition, 3), HexText(info.address, 5))
                     .arg(x)
                     .arg(y)
                     .arg(HexText(value, 2)));
}

// Scales sprite coordinates from the board's 400 by 240 picture onto the given rectangle and clips
// to it.
void TSpritesViewer::PaintOnPicture(QPainter& painter, const QRectF& picture) const {
    if (!OutlineBox->isChecked() || sprites_.empty()) return;
    const double sx = picture.width() / kShownWidth;
    const double sy = picture.height() / kShownHeight;
    painter.save();
    painter.setClipRect(picture);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int selected = SelectedSprite();
    auto outline = [&](const video_inspect::SpriteInfo& info, QRgb colour) {
        const video_inspect::Rect r = video_inspect::SpriteOnPicture(info.entry);
        QPen pen{QColor::fromRgb(colour)};
        pen.setCosmetic(true);
        painter.setPen(pen);
        // On the sprite's own outermost pixels.
        painter.drawRect(QRectF(picture.x() + r.x * sx, picture.y() + r.y * sy,
                                std::max(r.width * sx - 1, 0.0), std::max(r.height * sy - 1, 0.0)));
    };
    // Unselected sprites are drawn first so that the selected one's outline lies on top where they
    // overlap.
    for (const video_inspect::SpriteInfo& info : sprites_)
        if (info.onScreen && info.index != selected) outline(info, kOutline);
    if (selected >= 0 && sprites_[static_cast<size_t>(selected)].onScreen)
        outline(sprites_[static_cast<size_t>(selected)], kSelectedOutline);
    painter.restore();
}

// Builds a stand-alone image: the strip at twice its size, with every table row below it as
// monospace text.
QImage TSpritesViewer::PictureToSave() const {
    if (View->Image().isNull()) return {};
    const QImage strip = View->Image().scaled(View->Image().size() * 2);
    // The strip, and below it the table as text.
    const QFont font = uifonts::Mono(10);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    // One more line than the table for the header line.
    const int rows = Table->rowCount() + 1;
    QStringList lines;
    auto format = [](const QStringList& cells) {
        // One width per column, eight in all, matching SpriteHeaders; each cell is right-justified
        // to its width plus one space.
        static constexpr int kWidths[] = {6, 5, 5, 6, 10, 9, 5, 9};
        QString line;
        for (int i = 0; i < cells.size(); ++i) line += cells[i].rightJustified(kWidths[i] + 1);
        return line;
    };
    lines << format(SpriteHeaders());
    for (int row = 0; row < Table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < Table->columnCount(); ++column)
            cells << Table->item(row, column)->text();
        lines << format(cells);
    }
    int textWidth = 0;
    for (const QString& line : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // The wider of the doubled strip and the text with spacing on both sides.
    const int width = std::max(strip.width(), textWidth + 2 * kSpacing);
    QImage picture(width, strip.height() + rows * lineHeight + kSpacing, QImage::Format_ARGB32);
    picture.fill(kStripBackground);
    QPainter painter(&picture);
    painter.drawImage(0, 0, strip);
    painter.setFont(font);
    painter.setPen(Qt::white);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(kSpacing, strip.height() + i * lineHeight + metrics.ascent(), lines[i]);
    return picture;
}

// ---- TPalettesViewer ------------------------------------------------------------

namespace {
// Sixteen swatches across: 16 × 16 = 256 pixels a palette, and as many down for its sixteen rows.
constexpr int kPaletteWidth = 16 * TPalettesViewer::kSwatch;
constexpr uint32_t kSwatchBackground = 0xFF202020u;
}  // namespace

TPalettesViewer::TPalettesViewer(QWidget* parent)
    : TViewerForm(QStringLiteral("Palettes"), QStringLiteral("PalettesViewer"),
                  QStringLiteral("kuvo-palettes.png"), 1, parent) {
    resize(820, 860);
    // Keeps room for the label and a full 256-pixel palette grid plus a small margin.
    Scroll->setMinimumHeight(kLabelHeight + kPaletteWidth + 8);

    // A second scrolled image of colours by line, with a list of the lines where entries change
    // beside it.
    LinesCaption = new QLabel(QStringLiteral("Colours by line (entry across, lines 16-255 down):"), this);
    LinesCaption->setObjectName(QStringLiteral("LinesCaption"));
    Body->addWidget(LinesCaption);
    auto* row = new QHBoxLayout;
    auto* linesScroll = new QScrollArea(this);
    linesScroll->setBackgroundRole(QPalette::Dark);
    LinesView = new TViewerImage(linesScroll);
    LinesView->setObjectName(QStringLiteral("LinesView"));
    LinesView->SetZoom(2);
    linesScroll->setWidget(LinesView);
    row->addWidget(linesScroll, 1);
    ChangesList = new QListWidget(this);
    ChangesList->setObjectName(QStringLiteral("ChangesList"));
    ChangesList->setFont(uifonts::Mono(10));
    ChangesList->setMinimumWidth(260);
    row->addWidget(ChangesList);
    Body->addLayout(row, 2);

    // The zoom enlarges the colours by line too, which start at twice.
    connect(ZoomBox, &QComboBox::currentIndexChanged, this, [this] { LinesView->SetZoom(View->Zoom() + 1); });
    View->onHover = [this](QPoint p) { HoverSwatch(p); };
    LinesView->onHover = [this](QPoint p) { HoverLine(p); };
}

// For palette 1 entry 0x23 (35): x = (256 + 16) + 3 × 16 = 320, y = 18 + 2 × 16 = 50.
QRect TPalettesViewer::SwatchRect(int palette, int entry) {
    return {palette * (kPaletteWidth + kGap) + entry % 16 * kSwatch, kLabelHeight + entry / 16 * kSwatch,
            kSwatch, kSwatch};
}

// The gap between the palettes and the label band above match neither grid. At (330, 60), palette
// 1's grid begins at (272, 18), giving entry (42 / 16) × 16 + 58 / 16 = 35.
bool TPalettesViewer::SwatchAt(QPoint p, int* palette, int* entry) const {
    for (int pal = 0; pal < 2; ++pal) {
        const QRect grid(SwatchRect(pal, 0).topLeft(), QSize(kPaletteWidth, kPaletteWidth));
        if (!grid.contains(p)) continue;
        *palette = pal;
        *entry = (p.y() - grid.y()) / kSwatch * 16 + (p.x() - grid.x()) / kSwatch;
        return true;
    }
    return false;
}

// The swatches and the lines image have separate guards, so a change to one does not redraw the
// other.
void TPalettesViewer::Redraw() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr) return;
    ShowSourceOf(*s);
    const VideoRegisterView& r = s->registers;

    if (swatchesFrom_.Changed(
            {r.livePalette & 1, r.targetPalette & 1},
            {{s->palettes.data(), sizeof(s->palettes)}, {s->colours.data(), sizeof(s->colours)}})) {
        // 2 × 256 + 16 = 528 wide, 18 + 256 = 274 tall.
        QImage swatches(2 * kPaletteWidth + kGap, kLabelHeight + kPaletteWidth, QImage::Format_ARGB32);
        swatches.fill(kSwatchBackground);
        QPainter painter(&swatches);
        painter.setFont(uifonts::Sans(10));
        painter.setPen(Qt::white);
        for (int pal = 0; pal < 2; ++pal) {
            QStringList roles;
            // One palette can hold both roles, labelled for example "Palette 0 (live, target)".
            if ((r.livePalette & 1) == pal) roles << QStringLiteral("live");
            if ((r.targetPalette & 1) == pal) roles << QStringLiteral("target");
            QString label = QStringLiteral("Palette %1").arg(pal);
            if (!roles.isEmpty()) label += QStringLiteral(" (%1)").arg(roles.join(QStringLiteral(", ")));
            painter.drawText(QRect(SwatchRect(pal, 0).x(), 0, kPaletteWidth, kLabelHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, label);
            // The one-pixel shrink leaves a line of background between neighbouring swatches.
            for (int n = 0; n < 256; ++n)
                painter.fillRect(
                    SwatchRect(pal, n).adjusted(0, 0, -1, -1),
                    QColor::fromRgb(s->colours[static_cast<size_t>(pal)][static_cast<size_t>(n)]));
        }
        painter.end();
        View->SetImage(swatches);
    }

    const size_t lineBytes = s->lineColours.size() * sizeof(s->lineColours.front());
    if (linesFrom_.Changed({}, {{s->lineColours.data(), lineBytes}})) {
        LinesView->SetImage(ViewerImage(video_inspect::DrawLineColours(*s)));
        QStringList changes;
        for (const video_inspect::LineChange& change : video_inspect::LineColourChanges(*s))
            changes << QStringLiteral("Line %1: %2 changed").arg(change.line).arg(EntryList(change.entries));
        // An empty list of changes still gets one line, so the list is never blank after a redraw.
        if (changes.isEmpty()) changes << QStringLiteral("No colour changes down the frame.");
        // The list widget is cleared and refilled only when the text differs from what it already
        // shows.
        if (changes != changes_) {
            changes_ = changes;
            ChangesList->clear();
            ChangesList->addItems(changes);
        }
    }
}

void TPalettesViewer::HoverSwatch(QPoint p) {
    const VideoSnapshot* s = Snapshot();
    int palette = 0;
    int entry = 0;
    if (s == nullptr || !SwatchAt(p, &palette, &entry)) {
        SetHoverText({});
        return;
    }
    SetHoverText(QStringLiteral("Palette %1 entry %2: %3")
                     .arg(palette)
                     .arg(HexText(static_cast<uint32_t>(entry), 2),
                          HexText(video_inspect::PaletteValue(*s, palette, entry), 4)));
}

void TPalettesViewer::HoverLine(QPoint p) {
    const QImage& lines = LinesView->Image();
    if (p.x() < 0 || lines.isNull()) {
        SetHoverText({});
        return;
    }
    SetHoverText(QStringLiteral("Line %1, entry %2: %3")
                     .arg(p.y() + 16)
                     .arg(HexText(static_cast<uint32_t>(p.x()), 2),
                          HexText(video_inspect::PaletteValueOf(lines.pixel(p)), 4)));
}

// The swatches at their own size, the caption below them, then the lines image doubled; it gives a
// null image when no swatches have been drawn yet.
QImage TPalettesViewer::PictureToSave() const {
    const QImage& swatches = View->Image();
    const QImage& lines = LinesView->Image();
    if (swatches.isNull()) return {};
    const QImage tall = lines.isNull() ? QImage() : lines.scaled(lines.size() * 2);
    QImage picture(std::max(swatches.width(), tall.width()), swatches.height() + kLabelHeight + tall.height(),
                   QImage::Format_ARGB32);
    picture.fill(kSwatchBackground);
    QPainter painter(&picture);
    painter.drawImage(0, 0, swatches);
    painter.setFont(uifonts::Sans(10));
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, swatches.height(), picture.width(), kLabelHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, LinesCaption->text());
    if (!tall.isNull()) painter.drawImage(0, swatches.height() + kLabelHeight, tall);
    return picture;
}

TViewerForm* MakeSpritesViewer(QWidget* parent) { return new TSpritesViewer(parent); }

TViewerForm* MakePalettesViewer(QWidget* parent) { return new TPalettesViewer(parent); }

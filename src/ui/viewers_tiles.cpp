/*
 * Tiles and Tilemaps viewers, with the image and hex-text helpers the Sprites viewer also uses.
 * The Tiles viewer draws a sheet of tiles in a chosen format, bank, palette and column count;
 * clicking selects a tile whose pixel values show in an enlarged table coloured by the palette.
 * The Tilemaps viewer draws one playfield's map from a chosen buffer and outlines the visible
 * window on it. Both follow the register state until the user makes a choice: followRegisters_
 * records that choice, and settingDefaults_ marks combo changes made by Redraw itself so
 * OptionChanged ignores them. Each redraws its image only when drawn_.Changed reports that the
 * options or the compared memory differ.
 */
#include "ui/viewers_tiles.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ui_fonts.h"
#include "ui/video_viewers.h"

using video_inspect::TileFormat;

// A QImage built on outside pixels does not own them, so copy() makes one that outlives image; a
// zero or negative size gives a null image.
QImage ViewerImage(const video_inspect::Image& image) {
    if (image.width <= 0 || image.height <= 0) return {};
    return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                  image.width * 4, QImage::Format_ARGB32)
        .copy();
}

// HexText(0x1a, 4) gives "0x001A"; rightJustified pads but does not cut, so a longer value keeps
// all its digits.
QString HexText(uint32_t value, int digits) {
    return QStringLiteral("0x") +
           QString::number(value, 16).rightJustified(digits, QLatin1Char('0')).toUpper();
}

namespace {

constexpr uint32_t kVramSize = video_format::kVramSize;

// Part of a snapshot's memory for a comparison; nothing where the snapshot
// holds less than that (the decoders read zeros there).
TDrawnFrom::Bytes Span(const std::vector<uint8_t>& memory, size_t offset, size_t size) {
    // Precondition for the comparison: a snapshot shorter than offset + size yields an empty span.
    if (offset + size > memory.size()) return {nullptr, 0};
    return {memory.data() + offset, size};
}

TDrawnFrom::Bytes ColoursSpan(const VideoSnapshot& s, int palette) {
    // palette & 1 keeps the index to the two palettes.
    const auto& colours = s.colours[static_cast<size_t>(palette & 1)];
    return {colours.data(), sizeof(colours)};
}

// The label is made the box's buddy, so its & mnemonic moves focus to the box; both go into the
// Options row in call order.
QComboBox* AddChoice(TViewerForm* form, const QString& label, const QString& name, const QStringList& items) {
    auto* caption = new QLabel(label, form);
    form->Options->addWidget(caption);
    auto* box = new QComboBox(form);
    box->setObjectName(name);
    box->addItems(items);
    caption->setBuddy(box);
    form->Options->addWidget(box);
    return box;
}

// Format() casts the combo index straight to TileFormat, and Redraw sets the index from the enum's
// value, so this order must match the enum's numbering.
QStringList FormatNames() {
    QStringList names;
    for (TileFormat f : {TileFormat::Legacy, TileFormat::Extended16, TileFormat::Extended8})
        names << QString::fromLatin1(video_inspect::TileFormatName(f));
    return names;
}

int TileSize(TileFormat format) { return video_format::LayoutOf(format).size; }

// Black or white, whichever reads better on the colour.
QColor TextColourOn(QRgb colour) { return qGray(colour) >= 128 ? QColor(Qt::black) : QColor(Qt::white); }

// The playfield the picture shows (or shows at the bottom, with two).
int ShownPlayfield(const VideoRegisterView& r) { return r.playfieldSwap ? 1 : 0; }

}  // namespace

// ---- TTilesViewer ---------------------------------------------------------------

TTilesViewer::TTilesViewer(QWidget* parent)
    : TViewerForm(QStringLiteral("Tiles"), QStringLiteral("TilesViewer"), QStringLiteral("kuvo-tiles.png"), 2,
                  parent) {
    resize(720, 560);
    FormatBox = AddChoice(this, QStringLiteral("&Format:"), QStringLiteral("FormatBox"), FormatNames());
    BankBox = AddChoice(this, QStringLiteral("&Bank:"), QStringLiteral("BankBox"),
                        {QStringLiteral("Lower"), QStringLiteral("Upper")});
    PaletteBox = AddChoice(this, QStringLiteral("&Palette:"), QStringLiteral("PaletteBox"),
                           {QStringLiteral("0"), QStringLiteral("1")});
    ColumnsBox = AddChoice(this, QStringLiteral("&Columns:"), QStringLiteral("ColumnsBox"),
                           {QStringLiteral("8"), QStringLiteral("16"), QStringLiteral("32")});
    // Starts at 16 columns.
    ColumnsBox->setCurrentIndex(1);

    // The sheet on the left, the chosen tile enlarged beside it.
    Body->removeWidget(Scroll);
    auto* row = new QHBoxLayout;
    row->addWidget(Scroll, 1);
    auto* side = new QVBoxLayout;
    TileCaption = new QLabel(QStringLiteral("Click a tile to see its pixels."), this);
    TileCaption->setObjectName(QStringLiteral("TileCaption"));
    TileCaption->setFont(uifonts::Mono(12));
    side->addWidget(TileCaption);
    TilePixels = new QTableWidget(this);
    TilePixels->setObjectName(QStringLiteral("TilePixels"));
    TilePixels->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TilePixels->setSelectionMode(QAbstractItemView::NoSelection);
    TilePixels->setFocusPolicy(Qt::NoFocus);
    TilePixels->horizontalHeader()->setVisible(false);
    TilePixels->verticalHeader()->setVisible(false);
    TilePixels->horizontalHeader()->setMinimumSectionSize(8);
    TilePixels->verticalHeader()->setMinimumSectionSize(8);
    TilePixels->setFont(uifonts::Mono(8));
    TilePixels->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TilePixels->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A starting size only; ShowSelectedTile sets the real size once it knows the tile size.
    TilePixels->setFixedSize(16 * 22 + 4, 16 * 22 + 4);
    side->addWidget(TilePixels);
    side->addStretch(1);
    row->addLayout(side);
    Body->addLayout(row, 1);

    View->onHover = [this](QPoint p) { HoverAt(p); };
    View->onClick = [this](QPoint p) { SelectTile(TileAt(p)); };
    // All four choices go through OptionChanged, which uses sender() to tell them apart.
    for (QComboBox* box : {FormatBox, BankBox, PaletteBox, ColumnsBox})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { OptionChanged(); });
}

TileFormat TTilesViewer::Format() const { return static_cast<TileFormat>(FormatBox->currentIndex()); }
bool TTilesViewer::UpperBank() const { return BankBox->currentIndex() == 1; }
int TTilesViewer::PaletteChoice() const { return PaletteBox->currentIndex(); }
// Parses the item text, giving 8, 16 or 32.
int TTilesViewer::Columns() const { return ColumnsBox->currentText().toInt(); }

// With 16 columns and 8-pixel tiles, (20, 9) is row 1, column 2, tile 18. Points left of or above
// the sheet, or right of its width, give -1, as do numbers past TileCount in a last row that is
// only partly filled.
int TTilesViewer::TileAt(QPoint p) const {
    const int k = TileSize(Format());
    if (p.x() < 0 || p.y() < 0 || p.x() >= Columns() * k) return -1;
    const int tile = p.y() / k * Columns() + p.x() / k;
    return static_cast<uint32_t>(tile) < video_inspect::TileCount(Format(), UpperBank()) ? tile : -1;
}

// Only the column count leaves register following on, since the registers do not choose it.
void TTilesViewer::OptionChanged() {
    if (settingDefaults_) return;
    if (sender() != ColumnsBox) followRegisters_ = false;
    if (sender() == FormatBox || sender() == BankBox) selected_ = -1;  // another tile under the number
    if (isVisible() && Snapshot() != nullptr) Redraw();
}

// When following, format, bank and palette are taken from the registers; a change of format or
// bank drops the selection.
void TTilesViewer::Redraw() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr) return;
    ShowSourceOf(*s);
    if (followRegisters_) {
        // The tiles as the registers use them, until the user chooses.
        const VideoRegisterView& r = s->registers;
        settingDefaults_ = true;
        const int format = static_cast<int>(video_inspect::CurrentTileFormat(r));
        const int bank = r.tileBankSelect[static_cast<size_t>(ShownPlayfield(r))] ? 1 : 0;
        if (format != FormatBox->currentIndex() || bank != BankBox->currentIndex()) selected_ = -1;
        FormatBox->setCurrentIndex(format);
        BankBox->setCurrentIndex(bank);
        PaletteBox->setCurrentIndex(r.livePalette & 1);
        settingDefaults_ = false;
    }
    const TileFormat format = Format();
    const bool upper = UpperBank();
    const int palette = PaletteChoice();
    const uint32_t first = video_inspect::TileAddress(format, upper, 0);
    // The bytes of every tile in the bank, clipped to the end of video memory.
    const uint32_t bytes = std::min<uint32_t>(
        video_inspect::TileCount(format, upper) * video_format::LayoutOf(format).TileBytes(),
        kVramSize - first);
    // Keyed on format, bank, palette and columns plus the tile bytes and colours; ShowSelectedTile
    // runs either way, so the pixel table tracks memory even when the sheet is reused.
    if (drawn_.Changed({static_cast<int>(format), upper, palette, Columns()},
                       {Span(s->vram, first, bytes), ColoursSpan(*s, palette)}))
        View->SetImage(ViewerImage(video_inspect::DrawTileSheet(*s, format, upper, palette, Columns())));
    ShowSelectedTile();
}

void TTilesViewer::HoverAt(QPoint p) {
    const VideoSnapshot* s = Snapshot();
    const int tile = TileAt(p);
    if (s == nullptr || tile < 0) {
        SetHoverText({});
        return;
    }
    // Offsets inside the tile by remainder of the tile size.
    const int k = TileSize(Format());
    const int x = p.x() % k;
    const int y = p.y() % k;
    const auto t = static_cast<uint32_t>(tile);
    SetHoverText(QStringLiteral("Tile %1 at %2; pixel (%3, %4) = %5")
                     .arg(HexText(t, 4), HexText(video_inspect::TileAddress(Format(), UpperBank(), t), 5))
                     .arg(x)
                     .arg(y)
                     .arg(HexText(video_inspect::TilePixel(*s, Format(), UpperBank(), t, x, y), 2)));
}

// -1 clears the pixel table through ShowSelectedTile's invalid case.
void TTilesViewer::SelectTile(int tile) {
    selected_ = tile;
    ShowSelectedTile();
}

// A selection that no longer names a tile of this format and bank is reset to -1 and the table
// emptied.
void TTilesViewer::ShowSelectedTile() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr || selected_ < 0 ||
        static_cast<uint32_t>(selected_) >= video_inspect::TileCount(Format(), UpperBank())) {
        selected_ = -1;
        TilePixels->setRowCount(0);
        TilePixels->setColumnCount(0);
        TileCaption->setText(QStringLiteral("Click a tile to see its pixels."));
        return;
    }
    const TileFormat format = Format();
    const bool upper = UpperBank();
    const auto tile = static_cast<uint32_t>(selected_);
    const int k = TileSize(format);
    TileCaption->setText(
        QStringLiteral("Tile %1 at %2")
            .arg(HexText(tile, 4), HexText(video_inspect::TileAddress(format, upper, tile), 5)));
    // 8 × 32 = 256 and 16 × 22 = 352 pixels, so both tile sizes give a table of similar size.
    const int cell = k == 8 ? 32 : 22;  // the tile enlarged 32 or 22 times
    // Rows, columns and fixed size are rebuilt only when the tile size differs from the last tile
    // shown.
    if (TilePixels->rowCount() != k) {
        TilePixels->setRowCount(k);
        TilePixels->setColumnCount(k);
        for (int i = 0; i < k; ++i) {
            TilePixels->setRowHeight(i, cell);
            TilePixels->setColumnWidth(i, cell);
        }
        const int side = k * cell + 2 * TilePixels->frameWidth();
        TilePixels->setFixedSize(side, side);
    }
    const auto& colours = s->colours[static_cast<size_t>(PaletteChoice() & 1)];
    for (int y = 0; y < k; ++y) {
        for (int x = 0; x < k; ++x) {
            const uint8_t value = video_inspect::TilePixel(*s, format, upper, tile, x, y);
            const QString text = QString::number(value, 16).rightJustified(2, QLatin1Char('0')).toUpper();
            const QColor colour = QColor::fromRgb(colours[value]);
            QTableWidgetItem* item = TilePixels->item(y, x);
            // Items are created on first use and kept after that, so later refreshes only update
            // text and colours.
            if (item == nullptr) {
                item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignCenter);
                TilePixels->setItem(y, x, item);
            }
            // Only what changed: a refresh of an unchanged tile costs nothing.
            if (item->text() != text) item->setText(text);
            // The text colour is set together with the background so it stays readable on it.
            if (item->background().color() != colour) {
                item->setBackground(colour);
                item->setForeground(TextColourOn(colour.rgb()));
            }
        }
    }
}

// ---- TTilemapsViewer ------------------------------------------------------------

TTilemapsViewer::TTilemapsViewer(QWidget* parent)
    : TViewerForm(QStringLiteral("Tilemaps"), QStringLiteral("TilemapsViewer"),
                  QStringLiteral("kuvo-tilemaps.png"), 1, parent) {
    resize(640, 480);
    PlayfieldBox = AddChoice(this, QStringLiteral("P&layfield:"), QStringLiteral("PlayfieldBox"),
                             {QStringLiteral("0"), QStringLiteral("1")});
    BufferBox = AddChoice(this, QStringLiteral("B&uffer:"), QStringLiteral("BufferBox"),
                          {QStringLiteral("A"), QStringLiteral("B")});
    FormatBox = AddChoice(this, QStringLiteral("&Format:"), QStringLiteral("FormatBox"), FormatNames());
    BankBox = AddChoice(this, QStringLiteral("&Bank:"), QStringLiteral("BankBox"),
                        {QStringLiteral("Lower"), QStringLiteral("Upper")});
    PaletteBox = AddChoice(this, QStringLiteral("&Palette:"), QStringLiteral("PaletteBox"),
                           {QStringLiteral("0"), QStringLiteral("1")});

    // Inserted at the top of Body, above the map.
    WindowText = new QLabel(this);
    WindowText->setObjectName(QStringLiteral("WindowText"));
    Body->insertWidget(0, WindowText);

    View->onHover = [this](QPoint p) { HoverAt(p); };
    // The visible window is drawn from the image's origin at its width and height, in a two-pixel
    // cosmetic yellow pen; nothing is drawn while either size is zero or less.
    View->onOverlay = [this](QPainter& painter) {
        if (window_.width <= 0 || window_.height <= 0) return;
        QPen pen(QColor(255, 255, 0));
        pen.setCosmetic(true);
        pen.setWidth(2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(0, 0, window_.width, window_.height));
    };
    for (QComboBox* box : {PlayfieldBox, BufferBox, FormatBox, BankBox, PaletteBox})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { OptionChanged(); });
}

TileFormat TTilemapsViewer::Format() const { return static_cast<TileFormat>(FormatBox->currentIndex()); }
int TTilemapsViewer::Playfield() const { return PlayfieldBox->currentIndex(); }
bool TTilemapsViewer::BufferB() const { return BufferBox->currentIndex() == 1; }
bool TTilemapsViewer::UpperBank() const { return BankBox->currentIndex() == 1; }
int TTilemapsViewer::PaletteChoice() const { return PaletteBox->currentIndex(); }

// Buffer and bank are taken for the playfield currently in the box; the guard keeps OptionChanged
// from treating these changes as the user's.
void TTilemapsViewer::FollowRegisters(const VideoRegisterView& r) {
    const auto p = static_cast<size_t>(Playfield());
    settingDefaults_ = true;
    BufferBox->setCurrentIndex(r.mapBufferSelect[p] ? 1 : 0);
    BankBox->setCurrentIndex(r.tileBankSelect[p] ? 1 : 0);
    settingDefaults_ = false;
}

// Any choice made by the user ends following; choosing a playfield still loads that playfield's
// buffer and bank from the registers.
void TTilemapsViewer::OptionChanged() {
    if (settingDefaults_) return;
    followRegisters_ = false;
    const VideoSnapshot* s = Snapshot();
    // Another playfield: its buffer and bank as the registers choose them.
    if (sender() == PlayfieldBox && s != nullptr) FollowRegisters(s->registers);
    if (isVisible() && s != nullptr) Redraw();
}

void TTilemapsViewer::Redraw() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr) return;
    ShowSourceOf(*s);
    const VideoRegisterView& r = s->registers;
    if (followRegisters_) {
        // The map the picture shows, as the registers choose it, until the
        // user chooses.
        settingDefaults_ = true;
        // The playfield is set before FollowRegisters runs, so it reads the registers of the
        // playfield now chosen.
        PlayfieldBox->setCurrentIndex(ShownPlayfield(r));
        FormatBox->setCurrentIndex(static_cast<int>(video_inspect::CurrentTileFormat(r)));
        PaletteBox->setCurrentIndex(r.livePalette & 1);
        settingDefaults_ = false;
        FollowRegisters(r);
    }
    const video_inspect::MapWindow window = video_inspect::VisibleMapWindow(r);
    // Left and top are shown clamped at 0; the Y scroll is reported for the chosen playfield.
    WindowText->setText(QStringLiteral("Window %1 x %2 at (%3, %4); Y scroll %5 (stored, not applied)")
                            .arg(window.width)
                            .arg(window.height)
                            .arg(std::max(r.windowLeft, 0))
                            .arg(std::max(r.windowTop, 0))
                            .arg(r.yScroll[static_cast<size_t>(Playfield())]));
    // Only the size counts, because the overlay draws nothing but the window's size; a new size
    // needs a repaint even when the map image is reused.
    const bool windowMoved = window.width != window_.width || window.height != window_.height;
    window_ = window;
    // A map entry may name any tile, so the whole of video memory counts.
    const int palette = PaletteChoice();
    if (drawn_.Changed({static_cast<int>(Format()), Playfield(), BufferB(), UpperBank(), palette},
                       {Span(s->vram, 0, kVramSize), ColoursSpan(*s, palette)}))
        View->SetImage(ViewerImage(
            video_inspect::DrawTileMap(*s, Format(), Playfield(), BufferB(), UpperBank(), palette)));
    else if (windowMoved)
        View->update();
}

void TTilemapsViewer::HoverAt(QPoint p) {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr || p.x() < 0) {
        SetHoverText({});
        return;
    }
    const TileFormat format = Format();
    const int k = TileSize(format);
    const auto column = static_cast<uint32_t>(p.x() / k);
    const auto row = static_cast<uint32_t>(p.y() / k);
    const video_inspect::MapCell cell =
        video_inspect::MapCellAt(*s, format, Playfield(), BufferB(), column, row);
    // Extended formats show entries and tile numbers with four hex digits, the legacy format with
    // two.
    const bool extended = format != TileFormat::Legacy;
    QString text = QStringLiteral("Map (%1, %2) at %3: entry %4, tile %5")
                       .arg(column)
                       .arg(row)
                       .arg(HexText(cell.address, 5), HexText(cell.entry.raw, extended ? 4 : 2),
                            HexText(cell.entry.tile, extended ? 4 : 2));
    if (cell.entry.hflip) text += QStringLiteral(", H flip");
    if (cell.entry.vflip) text += QStringLiteral(", V flip");
    // The board's entries carry no palette bits: bits that neither flip nor
    // number the tile are named, as the hardware ignores them.
    QStringList bits;
    // Listed from bit 15 down: unusedBits 0x0300 gives ", bits 9, 8 set".
    for (int bit = 15; bit >= 0; --bit)
        if (cell.entry.unusedBits & (1u << bit)) bits << QString::number(bit);
    if (bits.size() == 1) text += QStringLiteral(", bit %1 set").arg(bits.front());
    if (bits.size() > 1) text += QStringLiteral(", bits %1 set").arg(bits.join(QStringLiteral(", ")));
    SetHoverText(text);
}

TViewerForm* MakeTilesViewer(QWidget* parent) { return new TTilesViewer(parent); }

TViewerForm* MakeTilemapsViewer(QWidget* parent) { return new TTilemapsViewer(parent); }

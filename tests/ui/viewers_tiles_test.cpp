// The Tiles, Tilemaps, Sprites and Palettes viewers on the demo, in the
// windowed program on Qt's offscreen platform: each opened from the Debug
// menu and checked against the video memory the demo made (its font tiles,
// its banner in the map, its four balls, its LineCop colour bars); hover
// texts, the enlarged tile, map entries written while the processor stands
// still, the sprite outlines on the main picture, a picture left alone while
// nothing it shows changes, Save PNG, the feed off with every viewer closed,
// and the debugger's stop shown as such.
#include "ui/viewers_tiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "machine/z80_thread.h"
#include "ui/debug_form.h"
#include "ui/machine_hold.h"
#include "ui/startup.h"
#include "ui/video_viewers.h"
#include "ui/viewer_test_support.h"
#include "ui/viewers_sprites.h"
#include "video/video_inspect.h"

namespace {

using namespace viewer_test;

int CountPixels(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) ++n;
    return n;
}

QImage ScreenGrab(TMainForm& form) {
    return form.Screen->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The demo's font: character c of colour set s is tile s x 128 + c, 64 bytes
// at tile x 64, the set's colour index s + 1 where the character has ink.
constexpr uint32_t kTileA = 0x41;
constexpr int kBannerRow = 1, kBannerColumn = 12;  // "KUVO Z80 BOARD", in yellow (set 1)
constexpr uint32_t kMap = 0x70000;                 // extended 8x8: 64 entries a row, high bytes 0x800 on

}  // namespace

class ViewersTilesTest : public QObject {
    Q_OBJECT
private slots:
    void tilesShowTheFontInItsColours();
    void tilesKeepTheUsersChoiceAndRedrawOnlyOnChange();
    void tilemapsShowTheBannerAndTheWindow();
    void tilemapsNameFlipsAndUnusedBits();
    void spritesListAndDrawTheBalls();
    void spriteOutlinesOnTheMainPicture();
    void palettesShowTheLineCopsBars();
    void savePngWritesThePicture();
    void closedViewersCostTheEmulationNothing();
    void aDebuggerStopIsShownAsSuch();
};

void ViewersTilesTest::tilesShowTheFontInItsColours() {
    DemoWindow w;
    QVERIFY(w.WaitReady(VideoViewer::Palettes));
    auto* tiles = w.Open<TTilesViewer>(VideoViewer::Tiles);
    QVERIFY(tiles->isVisible());
    QVERIFY(w.WaitFor(DemoReady));
    tiles->Redraw();
    const VideoSnapshot& s = *w.Current();

    // The first snapshot chose the format the registers select.
    QCOMPARE(tiles->FormatBox->currentText(), QStringLiteral("Extended 8x8"));
    QCOMPARE(tiles->BankBox->currentIndex(), 0);
    QCOMPARE(tiles->PaletteBox->currentIndex(), 0);
    QCOMPARE(tiles->Columns(), 16);
    const QImage& sheet = tiles->View->Image();
    QCOMPARE(sheet.size(), QSize(16 * 8, 8192 / 16 * 8));

    // 'A' in white: tile 0x41 at column 1, row 4 of the sheet, drawn in
    // palette 0's colours from the bytes at 0x01040.
    const QPoint origin(8, 32);
    int ink = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t value = s.vram[0x1040 + static_cast<size_t>(y * 8 + x)];
            QVERIFY(value == 0 || value == 1);
            ink += value;
            QCOMPARE(sheet.pixel(origin + QPoint(x, y)), s.colours[0][value]);
        }
    QVERIFY(ink > 8);

    // Hover: the tile, its address and the pixel under the pointer.
    MoveTo(tiles->View, origin + QPoint(3, 5));
    QCOMPARE(
        tiles->HoverText(),
        QStringLiteral("Tile 0x0041 at 0x01040; pixel (3, 5) = %1").arg(Hex(s.vram[0x1040 + 5 * 8 + 3], 2)));
    MoveTo(tiles->View, {-1, -1});

    // A click shows the tile's values cell by cell, in their colours.
    ClickAt(tiles->View, origin + QPoint(6, 1));
    QCOMPARE(tiles->SelectedTile(), static_cast<int>(kTileA));
    QCOMPARE(tiles->TileCaption->text(), QStringLiteral("Tile 0x0041 at 0x01040"));
    QCOMPARE(tiles->TilePixels->rowCount(), 8);
    QCOMPARE(tiles->TilePixels->columnCount(), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t value = s.vram[0x1040 + static_cast<size_t>(y * 8 + x)];
            const QTableWidgetItem* cell = tiles->TilePixels->item(y, x);
            QCOMPARE(cell->text(), Hex(value, 2).mid(2));
            QCOMPARE(cell->background().color().rgb(), s.colours[0][value]);
        }
}

void ViewersTilesTest::tilesKeepTheUsersChoiceAndRedrawOnlyOnChange() {
    DemoWindow w;
    auto* tiles = w.Open<TTilesViewer>(VideoViewer::Tiles);
    QVERIFY(w.WaitFor(DemoReady));

    // Legacy 16x16, lower bank: 256 tiles of 256 bytes, the font's bytes
    // among them. The choice stays over the snapshots that follow.
    tiles->FormatBox->setCurrentIndex(0);
    tiles->ColumnsBox->setCurrentIndex(0);  // 8
    QCOMPARE(tiles->View->Image().size(), QSize(8 * 16, 32 * 16));
    QVERIFY(w.WaitNextFrame());
    QCOMPARE(tiles->FormatBox->currentIndex(), 0);
    QCOMPARE(tiles->View->Image().size(), QSize(8 * 16, 32 * 16));
    // Legacy tile 0x10 holds the bytes 0x1000-0x10FF, extended 8x8 tiles 0x40-0x43.
    MoveTo(tiles->View, {16 * 0 + 2, 16 * 2 + 9});
    QCOMPARE(tiles->HoverText().left(22), QStringLiteral("Tile 0x0010 at 0x01000"));

    // Nothing in the bank changes from frame to frame: the picture is not
    // decoded again (the same image data) until an option changes.
    const qint64 drawn = tiles->View->Image().cacheKey();
    QVERIFY(w.WaitNextFrame());
    QVERIFY(w.WaitNextFrame());
    QCOMPARE(tiles->View->Image().cacheKey(), drawn);
    // A byte of a tile changed while the processor stands still: drawn again.
    {
        MachineHold hold(*KUVOBoard);
        QVERIFY(hold);
        KUVOBoard->GetVideo().VramData()[0x1000 + 16 * 3 + 5] = 4;
        KUVOBoard->CaptureVideoForViewers();
        QVERIFY(w.form->Viewers->Refresh());
    }
    QVERIFY(tiles->View->Image().cacheKey() != drawn);
    QCOMPARE(tiles->View->Image().pixel(0 * 16 + 5, 2 * 16 + 3), w.Current()->colours[0][4]);
    const qint64 written = tiles->View->Image().cacheKey();
    tiles->PaletteBox->setCurrentIndex(1);
    QVERIFY(tiles->View->Image().cacheKey() != written);

    // A format whose tile is not there clears the enlarged tile.
    ClickAt(tiles->View, {20, 40});
    QCOMPARE(tiles->SelectedTile(), 2 * 8 + 1);
    QCOMPARE(tiles->TilePixels->rowCount(), 16);
    tiles->FormatBox->setCurrentIndex(1);
    QCOMPARE(tiles->SelectedTile(), -1);
    QCOMPARE(tiles->TilePixels->rowCount(), 0);
}

void ViewersTilesTest::tilemapsShowTheBannerAndTheWindow() {
    DemoWindow w;
    QVERIFY(w.WaitReady(VideoViewer::Palettes));
    auto* maps = w.Open<TTilemapsViewer>(VideoViewer::Tilemaps);
    QVERIFY(w.WaitFor(DemoReady));
    maps->Redraw();
    const VideoSnapshot& s = *w.Current();
    QCOMPARE(maps->Playfield(), 0);
    QCOMPARE(maps->BufferB(), false);
    QCOMPARE(maps->FormatBox->currentText(), QStringLiteral("Extended 8x8"));
    QCOMPARE(maps->View->Image().size(), QSize(64 * 8, 35 * 8));
    QCOMPARE(maps->WindowText->text(),
             QStringLiteral("Window 400 x 240 at (96, 16); Y scroll 0 (stored, not applied)"));

    // The banner's 'K' in yellow: tile 0x80 + 'K' in the map's row 1, column 12.
    const uint32_t entry = kMap + kBannerRow * 64 + kBannerColumn;
    QCOMPARE(s.vram[entry], uint8_t{0xCB});
    QCOMPARE(s.vram[entry + 0x800], uint8_t{0x00});
    const QPoint cell(kBannerColumn * 8, kBannerRow * 8);
    MoveTo(maps->View, cell + QPoint(2, 2));
    QCOMPARE(maps->HoverText(), QStringLiteral("Map (12, 1) at 0x7004C: entry 0x00CB, tile 0x00CB"));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            QCOMPARE(maps->View->Image().pixel(cell + QPoint(x, y)),
                     s.colours[0][s.vram[0xCB * 64 + static_cast<size_t>(y * 8 + x)]]);

    // The window's 400 x 240 drawn over the map from its top left.
    QCOMPARE(maps->Window().width, 400);
    QCOMPARE(maps->Window().height, 240);
    const QImage shown = maps->View->grab().toImage();
    const QRgb frame = qRgb(255, 255, 0);
    QCOMPARE(shown.pixel(200, 0), frame);
    QCOMPARE(shown.pixel(399, 100), frame);
    QCOMPARE(shown.pixel(200, 239), frame);
    QVERIFY(shown.pixel(450, 100) != frame);
}

void ViewersTilesTest::tilemapsNameFlipsAndUnusedBits() {
    DemoWindow w;
    auto* maps = w.Open<TTilemapsViewer>(VideoViewer::Tilemaps);
    QVERIFY(w.WaitFor(DemoReady));
    // Entries beyond the window's 50 columns, written while the processor stands still.
    struct Case {
        uint32_t column, row;
        uint16_t raw;
        const char* hover;
    };
    const Case cases[] = {
        {60, 2, 0x4041, "Map (60, 2) at 0x700BC: entry 0x4041, tile 0x0041, H flip"},
        {61, 2, 0xC041, "Map (61, 2) at 0x700BD: entry 0xC041, tile 0x0041, H flip, V flip"},
        {62, 2, 0x2041, "Map (62, 2) at 0x700BE: entry 0x2041, tile 0x0041, bit 13 set"},
    };
    {
        MachineHold hold(*KUVOBoard);
        QVERIFY(hold);
        uint8_t* vram = KUVOBoard->GetVideo().VramData();
        for (const Case& c : cases) {
            const uint32_t at = kMap + c.row * 64 + c.column;
            vram[at] = static_cast<uint8_t>(c.raw);
            vram[at + 0x800] = static_cast<uint8_t>(c.raw >> 8);
        }
        KUVOBoard->CaptureVideoForViewers();
        QVERIFY(w.form->Viewers->Refresh());
        const VideoSnapshot& s = *w.Current();
        QVERIFY(maps->SourceText().startsWith(QStringLiteral("Stopped at line ")));
        const QImage& map = maps->View->Image();
        for (const Case& c : cases) {
            MoveTo(maps->View, QPoint(static_cast<int>(c.column) * 8 + 4, static_cast<int>(c.row) * 8 + 4));
            QCOMPARE(maps->HoverText(), QString::fromLatin1(c.hover));
            const bool h = (c.raw & 0x4000) != 0, v = (c.raw & 0x8000) != 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int tx = h ? 7 - x : x, ty = v ? 7 - y : y;
                    QCOMPARE(map.pixel(static_cast<int>(c.column) * 8 + x, static_cast<int>(c.row) * 8 + y),
                             s.colours[0][s.vram[kTileA * 64 + static_cast<size_t>(ty * 8 + tx)]]);
                }
        }
    }
}

void ViewersTilesTest::spritesListAndDrawTheBalls() {
    DemoWindow w;
    auto* sprites = w.Open<TSpritesViewer>(VideoViewer::Sprites);
    QVERIFY(w.WaitFor(DemoReady));
    sprites->Redraw();
    const VideoSnapshot& s = *w.Current();

    // Four balls on screen, in the playground along the bottom; the other
    // entries are empty.
    int shown = 0;
    for (int n = 0; n < 128; ++n) {
        const VideoSpriteView& e = s.sprites[static_cast<size_t>(n)];
        const QTableWidget* t = sprites->Table;
        QCOMPARE(t->item(n, 0)->text(), QString::number(n));
        QCOMPARE(t->item(n, 1)->text(), QString::number(e.x));
        QCOMPARE(t->item(n, 2)->text(), QString::number(e.y));
        QCOMPARE(t->item(n, 3)->text(), QString::number(e.height));
        const bool onScreen = t->item(n, 7)->text() == QStringLiteral("yes");
        shown += onScreen;
        if (n >= 4) continue;
        QVERIFY(onScreen);
        QCOMPARE(t->item(n, 4)->text(), Hex(static_cast<uint32_t>(n), 3));
        QCOMPARE(t->item(n, 5)->text(), Hex(static_cast<uint32_t>(n) * 256, 5));
        QCOMPARE(t->item(n, 6)->text(), QStringLiteral("yes"));
        QCOMPARE(e.height, uint8_t{16});
        QVERIFY(e.x >= 96 && e.x <= 480);
        QVERIFY(e.y >= 16 + 8 * 25 - 1 && e.y <= 241);
    }
    QCOMPARE(shown, 4);

    // Each ball drawn from its definition in sprite memory, index 0 grey.
    const QImage& strip = sprites->View->Image();
    for (int n = 0; n < 4; ++n) {
        const QRect at = sprites->SpriteRect(n);
        QCOMPARE(at.size(), QSize(16, 16));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t value = s.spriteMemory[static_cast<size_t>(n * 256 + y * 16 + x)];
                QCOMPARE(strip.pixel(at.topLeft() + QPoint(x, y)),
                         value == 0 ? 0xFF404040u : s.colours[0][value]);
            }
    }

    // Hover names the sprite; a click selects its row.
    const QRect ball2 = sprites->SpriteRect(2);
    MoveTo(sprites->View, ball2.topLeft() + QPoint(7, 8));
    QVERIFY2(
        sprites->HoverText().startsWith(
            QStringLiteral("Sprite 2 at (%1, %2), 16 lines, definition 0x002 at 0x00200; pixel (7, 8) = ")
                .arg(s.sprites[2].x)
                .arg(s.sprites[2].y)),
        qPrintable(sprites->HoverText()));
    ClickAt(sprites->View, ball2.center());
    QCOMPARE(sprites->SelectedSprite(), 2);
}

void ViewersTilesTest::spriteOutlinesOnTheMainPicture() {
    DemoWindow w;
    auto* sprites = w.Open<TSpritesViewer>(VideoViewer::Sprites);
    QVERIFY(w.WaitFor(DemoReady));
    QCOMPARE(CountPixels(ScreenGrab(*w.form), TSpritesViewer::kOutline), 0);

    QSignalSpy repaint(w.form->Viewers, &TVideoViewers::PictureOverlayChanged);
    sprites->OutlineBox->setChecked(true);
    QCOMPARE(repaint.count(), 1);
    sprites->Table->selectRow(1);

    // A rectangle on each ball's outermost pixels, in the picture's scale;
    // the selected one in its own colour.
    const QImage screen = ScreenGrab(*w.form);
    const QRect picture = w.form->Screen->PictureRect();
    const double sx = picture.width() / 400.0, sy = picture.height() / 240.0;
    for (const video_inspect::SpriteInfo& info : sprites->Sprites()) {
        if (!info.onScreen) continue;
        const video_inspect::Rect r = video_inspect::SpriteOnPicture(info.entry);
        const QRgb colour = info.index == 1 ? TSpritesViewer::kSelectedOutline : TSpritesViewer::kOutline;
        const int left = picture.x() + static_cast<int>(r.x * sx);
        const int top = picture.y() + static_cast<int>(r.y * sy);
        const int bottom = picture.y() + static_cast<int>((r.y + r.height) * sy) - 1;
        if (top < picture.y() || bottom >= picture.bottom()) continue;  // clipped at the picture's edge
        // Another ball's outline may cross this one's; the selected one is drawn last.
        auto outlined = [&](QPoint at) {
            const QRgb found = screen.pixel(at);
            return info.index == 1
                       ? found == colour
                       : found == TSpritesViewer::kOutline || found == TSpritesViewer::kSelectedOutline;
        };
        QVERIFY2(outlined({left + 4, top}) && outlined({left, (top + bottom) / 2}),
                 qPrintable(QStringLiteral("sprite %1 at (%2, %3)").arg(info.index).arg(left).arg(top)));
    }
    QVERIFY(CountPixels(screen, TSpritesViewer::kSelectedOutline) > 0);

    // Unticked, or with the window closed, the picture has no outlines.
    sprites->OutlineBox->setChecked(false);
    QCOMPARE(CountPixels(ScreenGrab(*w.form), TSpritesViewer::kOutline), 0);
    sprites->OutlineBox->setChecked(true);
    QVERIFY(CountPixels(ScreenGrab(*w.form), TSpritesViewer::kOutline) > 0);
    sprites->close();
    QCOMPARE(CountPixels(ScreenGrab(*w.form), TSpritesViewer::kOutline), 0);
}

void ViewersTilesTest::palettesShowTheLineCopsBars() {
    DemoWindow w;
    auto* palettes = w.Open<TPalettesViewer>(VideoViewer::Palettes);
    QVERIFY(w.WaitFor(DemoReady));
    QVERIFY(w.WaitNextFrame());  // a frame drawn whole with the bars
    palettes->Redraw();
    const VideoSnapshot& s = *w.Current();

    // The swatches: palette 0's white, entry 1.
    const QImage& swatches = palettes->View->Image();
    QCOMPARE(swatches.pixel(TPalettesViewer::SwatchRect(0, 1).center()), 0xFFF0F0F0u);
    QCOMPARE(swatches.pixel(TPalettesViewer::SwatchRect(1, 0x1F).center()), s.colours[1][0x1F]);
    MoveTo(palettes->View, TPalettesViewer::SwatchRect(0, 1).center());
    QCOMPARE(palettes->HoverText(), QStringLiteral("Palette 0 entry 0x01: 0x0FFF"));
    MoveTo(palettes->View, TPalettesViewer::SwatchRect(1, 0x1F).center());
    QCOMPARE(palettes->HoverText(), QStringLiteral("Palette 1 entry 0x1F: 0x0000"));

    // The LineCop's program at 0x71000: per bar WAIT line, POINTER 0, the
    // green-blue byte and the red one; sixteen bars two lines apart from
    // line 16, then the background back from line 48. Each write shows from
    // its wait line on. The demo moves the colours one bar on after the
    // picture's last line, so bar b was drawn in what bar b - 1 holds now.
    auto word = [&s](uint32_t offset) {
        return static_cast<uint16_t>(s.lineCopProgram[offset] | s.lineCopProgram[offset + 1] << 8);
    };
    auto barColour = [&word](int bar) {
        const uint32_t at = 0x1000 + static_cast<uint32_t>(bar) * 8;
        return static_cast<uint16_t>((word(at + 6) & 0x0F) << 8 | (word(at + 4) & 0xFF));
    };
    QCOMPARE(barColour(16), uint16_t{0x013});  // the background
    QStringList expected;
    uint16_t above = video_inspect::PaletteValueOf(s.lineColours[0][0]);  // bar 0, from the frame before
    for (int bar = 1; bar <= 16; ++bar) {
        const int line = 16 + 2 * bar;
        QCOMPARE(word(0x1000 + static_cast<uint32_t>(bar) * 8), static_cast<uint16_t>(0xC000 + line));
        const uint16_t colour = bar == 16 ? barColour(16) : barColour(bar - 1);
        for (int y : {line, line + 1}) {
            MoveTo(palettes->LinesView, QPoint(0, y - 16));
            QCOMPARE(palettes->HoverText(),
                     QStringLiteral("Line %1, entry 0x00: %2").arg(y).arg(Hex(colour, 4)));
        }
        if (colour != above) expected << QStringLiteral("Line %1: entry 0x00 changed").arg(line);
        above = colour;
    }
    QVERIFY(expected.size() >= 8);
    QStringList listed;
    for (int i = 0; i < palettes->ChangesList->count(); ++i) listed << palettes->ChangesList->item(i)->text();
    QCOMPARE(listed, expected);
}

void ViewersTilesTest::savePngWritesThePicture() {
    DemoWindow w;
    QTemporaryDir out;
    for (VideoViewer v :
         {VideoViewer::Tiles, VideoViewer::Tilemaps, VideoViewer::Sprites, VideoViewer::Palettes}) {
        TViewerForm* viewer = w.Open<TViewerForm>(v);
        QVERIFY(w.WaitFor(DemoReady));
        viewer->Redraw();
        const QString file = out.filePath(viewer->objectName() + QStringLiteral(".png"));
        QVERIFY(viewer->SavePng(file));
        QImage saved;
        QVERIFY(saved.load(file));
        QCOMPARE(saved.convertToFormat(QImage::Format_ARGB32),
                 viewer->PictureToSave().convertToFormat(QImage::Format_ARGB32));
        viewer->close();
    }
    // Sprites: the strip above the table.
    auto* sprites = w.Open<TSpritesViewer>(VideoViewer::Sprites);
    QVERIFY(sprites->PictureToSave().height() > sprites->View->Image().height() + 128 * 8);
}

void ViewersTilesTest::closedViewersCostTheEmulationNothing() {
    DemoWindow w;
    VideoViewerFeed& feed = KUVOBoard->GetVideo().Viewers();
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
    const uint64_t published = feed.Published();
    const auto run = KUVOBoard->Statistics().executedTStates.load();
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > run + 2'000'000);
    QVERIFY(!feed.Wanted());
    QCOMPARE(feed.Published(), published);

    auto* tiles = w.Open<TTilesViewer>(VideoViewer::Tiles);
    QVERIFY(feed.Wanted());
    QTRY_VERIFY(feed.Published() > published + 2);
    tiles->close();
    QVERIFY(!feed.Wanted());
    QVERIFY(!feed.EventsWanted());
}

void ViewersTilesTest::aDebuggerStopIsShownAsSuch() {
    DemoWindow w;
    auto* maps = w.Open<TTilemapsViewer>(VideoViewer::Tilemaps);
    auto* palettes = w.Open<TPalettesViewer>(VideoViewer::Palettes);
    QVERIFY(w.WaitFor(DemoReady));
    QVERIFY(maps->SourceText().startsWith(QStringLiteral("Frame ")));
    TDebugForm& debug = *w.windows->debug;
    debug.show();
    debug.BtnRun->click();  // stopped: the window holds the processor
    QVERIFY(!debug.Running());
    QTRY_VERIFY(maps->SourceText().startsWith(QStringLiteral("Stopped at line ")));
    QVERIFY(palettes->SourceText().startsWith(QStringLiteral("Stopped at line ")));
    QVERIFY(w.Current()->midFrame);
    // Each step shows the machine as it is after it.
    const uint64_t published = KUVOBoard->GetVideo().Viewers().Published();
    debug.BtnStep->click();
    QTRY_VERIFY(KUVOBoard->GetVideo().Viewers().Published() > published);
    debug.BtnRun->click();
    QTRY_VERIFY(maps->SourceText().startsWith(QStringLiteral("Frame ")));
}

QTEST_MAIN(ViewersTilesTest)
#include "viewers_tiles_test.moc"

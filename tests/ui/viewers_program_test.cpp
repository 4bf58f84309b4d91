// The Bitmap, LineCop and Events viewers on the demo, in the windowed
// program on Qt's offscreen platform: each opened from the Debug menu;
// Bitmap's fields from the registers, a planar picture of bytes written
// while the processor stands still, and bad field values; LineCop's listing
// of the demo's colour bars, with the word it reads next marked at a stop;
// Events' LineCop palette writes and raster interrupt at their lines, its
// hover text, and recording ending with the window; Save PNG of each.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "machine/z80_thread.h"
#include "ui/machine_hold.h"
#include "ui/startup.h"
#include "ui/video_viewers.h"
#include "ui/viewer_test_support.h"
#include "ui/viewers_bitmap.h"
#include "ui/viewers_events.h"
#include "video/video_inspect.h"

using namespace viewer_test;

class ViewersProgramTest : public QObject {
    Q_OBJECT
private slots:
    void bitmapStartsFromTheRegisters();
    void bitmapShowsPlanesWrittenWhileStopped();
    void bitmapKeepsItsPictureOnBadFields();
    void lineCopListsTheDemosProgram();
    void lineCopMarksTheCurrentWordAtAStop();
    void eventsShowTheDemosWritesAndInterrupts();
};

void ViewersProgramTest::bitmapStartsFromTheRegisters() {
    DemoWindow w;
    QVERIFY(w.WaitReady(VideoViewer::LineCop));
    auto* viewer = static_cast<TBitmapViewer*>(w.Open(VideoViewer::Bitmap));
    QVERIFY(viewer->isVisible());
    QTRY_VERIFY(!viewer->View->Image().isNull());
    const VideoSnapshot& s = *w.Current();
    const video_inspect::BitmapView regs = video_inspect::BitmapFromRegisters(s.registers);
    // The first snapshot fills the fields once: the demo's window is 400 x 240.
    QCOMPARE(viewer->EditWidth->text(), QString::number(regs.width));
    QCOMPARE(viewer->EditHeight->text(), QString::number(regs.height));
    QCOMPARE(regs.width, 400);
    QCOMPARE(regs.height, 240);
    QCOMPARE(viewer->PlanesBox->value(), regs.planes);
    QCOMPARE(viewer->EditModulo->text(), QString::number(regs.modulo));
    QVERIFY(viewer->CheckPlanesFromRegisters->isChecked());
    QCOMPARE(viewer->View->Image().size(), QSize(400, 240));

    // Changed by hand, then From Registers puts them back.
    viewer->ModeBox->setCurrentIndex(1);
    viewer->EditWidth->setText(QStringLiteral("64"));
    viewer->EditModulo->setText(QStringLiteral("7"));
    viewer->PlanesBox->setValue(3);
    QCOMPARE(viewer->View->Image().width(), 64);
    viewer->BtnFromRegisters->click();
    QCOMPARE(viewer->ModeBox->currentIndex(), regs.chunky ? 1 : 0);
    QCOMPARE(viewer->EditWidth->text(), QStringLiteral("400"));
    QCOMPARE(viewer->EditModulo->text(), QString::number(regs.modulo));
    QCOMPARE(viewer->PlanesBox->value(), regs.planes);
    QCOMPARE(viewer->View->Image().width(), 400);

    // Save PNG: the picture at its own size.
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("bitmap.png"));
    QVERIFY(viewer->SavePng(file));
    QCOMPARE(LoadPng(file).size(), QSize(400, 240));
    QVERIFY(!viewer->SavePng(out.filePath(QStringLiteral("missing/bitmap.png"))));
    QVERIFY(viewer->HoverText().startsWith(QStringLiteral("Cannot write")));
}

void ViewersProgramTest::bitmapShowsPlanesWrittenWhileStopped() {
    DemoWindow w;
    auto* viewer = static_cast<TBitmapViewer*>(w.Open(VideoViewer::Bitmap));
    QVERIFY(w.WaitSettled());
    // Two planes of 16 x 2 pixels, 0x100 apart, at an address the demo leaves alone.
    viewer->ModeBox->setCurrentIndex(0);
    viewer->CheckPlanesFromRegisters->setChecked(false);
    viewer->EditAddress->setText(QStringLiteral("60000"));
    viewer->EditPlaneSize->setText(QStringLiteral("0x100"));
    viewer->PlanesBox->setValue(2);
    viewer->EditWidth->setText(QStringLiteral("16"));
    viewer->EditHeight->setText(QStringLiteral("2"));
    viewer->EditModulo->setText(QStringLiteral("1"));  // a byte skipped after each line
    viewer->PaletteBox->setCurrentIndex(0);
    {
        MachineHold hold(*KUVOBoard);
        QVERIFY(hold);
        uint8_t* vram = KUVOBoard->GetVideo().VramData();
        // Line 0: bytes 0x60000-1; the modulo skips 0x60002; line 1: 0x60003-4.
        const uint8_t plane0[5] = {0xF0, 0x0F, 0xFF, 0xAA, 0x00};
        const uint8_t plane1[5] = {0xCC, 0x00, 0xFF, 0x00, 0x81};
        for (int i = 0; i < 5; ++i) {
            vram[0x60000 + i] = plane0[i];
            vram[0x60100 + i] = plane1[i];
        }
        KUVOBoard->CaptureVideoForViewers();
        QVERIFY(w.form->Viewers->Refresh());
        const VideoSnapshot& s = *w.Current();
        QVERIFY(s.midFrame);
        const QImage& image = viewer->View->Image();
        QCOMPARE(image.size(), QSize(16, 2));
        // Index = plane0 bit | plane1 bit << 1, leftmost pixel in bit 7.
        const struct {
            int x, y, index;
        } cases[] = {{0, 0, 3},  {1, 0, 3}, {2, 0, 1}, {3, 0, 1}, {4, 0, 2},  {6, 0, 0},
                     {12, 0, 1}, {0, 1, 1}, {1, 1, 0}, {8, 1, 2}, {15, 1, 2}, {9, 1, 0}};
        for (const auto& c : cases)
            QVERIFY2(image.pixel(c.x, c.y) == s.colours[0][static_cast<size_t>(c.index)],
                     qPrintable(QStringLiteral("(%1, %2) = %3, not index %4")
                                    .arg(c.x)
                                    .arg(c.y)
                                    .arg(image.pixel(c.x, c.y), 8, 16)
                                    .arg(c.index)));
        // Hover names the value, plane 0's byte and the bit.
        viewer->View->onHover(QPoint(2, 0));
        QCOMPARE(viewer->HoverText(), QStringLiteral("(2, 0) = 0x01 at 0x60000 bit 5"));
        viewer->View->onHover(QPoint(15, 1));
        QCOMPARE(viewer->HoverText(), QStringLiteral("(15, 1) = 0x02 at 0x60004 bit 0"));
        // Chunky: one byte a pixel from the address.
        viewer->ModeBox->setCurrentIndex(1);
        QCOMPARE(viewer->View->Image().size(), QSize(16, 2));
        QCOMPARE(viewer->View->Image().pixel(3, 0), s.colours[0][0xAA]);  // 0x60003
        QCOMPARE(viewer->View->Image().pixel(0, 1), s.colours[0][s.vram[0x60011]]);
        viewer->View->onHover(QPoint(3, 0));
        QCOMPARE(viewer->HoverText(), QStringLiteral("(3, 0) = 0xAA at 0x60003"));
        viewer->View->onHover(QPoint(-1, -1));
        QCOMPARE(viewer->HoverText(), QString());
        // Put back what the demo had there.
        std::fill(vram + 0x60000, vram + 0x60005, uint8_t{0});
        std::fill(vram + 0x60100, vram + 0x60105, uint8_t{0});
    }
}

void ViewersProgramTest::bitmapKeepsItsPictureOnBadFields() {
    DemoWindow w;
    auto* viewer = static_cast<TBitmapViewer*>(w.Open(VideoViewer::Bitmap));
    QVERIFY(w.WaitSettled());
    QTRY_VERIFY(!viewer->View->Image().isNull());
    const QSize good = viewer->View->Image().size();
    const struct {
        QLineEdit* field;
        const char* text;
        const char* message;
    } cases[] = {
        {viewer->EditWidth, "abc", "Width: "},
        {viewer->EditWidth, "0", "Width: "},
        {viewer->EditWidth, "99999999999999999999", "Width: "},
        {viewer->EditHeight, "-3", "Height: "},
        {viewer->EditModulo, "256", "Modulo: "},
        {viewer->EditModulo, "", "Modulo: "},
    };
    for (const auto& c : cases) {
        const QString before = c.field->text();
        c.field->setText(QString::fromLatin1(c.text));
        QVERIFY2(viewer->HoverText().startsWith(QString::fromLatin1(c.message)), c.text);
        QCOMPARE(viewer->View->Image().size(), good);
        // Frames go on; the message and the picture stay.
        const uint64_t frame = w.Current()->frame;
        QVERIFY(w.WaitFor([frame](const VideoSnapshot& s) { return s.frame > frame; }));
        QVERIFY2(viewer->HoverText().startsWith(QString::fromLatin1(c.message)), c.text);
        viewer->View->onHover(QPoint(1, 1));
        QVERIFY2(viewer->HoverText().startsWith(QString::fromLatin1(c.message)), c.text);
        c.field->setText(before);
        QCOMPARE(viewer->HoverText(), QString());
    }
    // Addresses are checked where they are typed.
    viewer->CheckPlanesFromRegisters->setChecked(false);
    viewer->EditAddress->setText(QStringLiteral("80000"));
    QVERIFY(viewer->HoverText().startsWith(QStringLiteral("Address: ")));
    viewer->EditAddress->setText(QStringLiteral("0x7FFFF"));
    viewer->EditPlaneSize->setText(QStringLiteral("xyz"));
    QVERIFY(viewer->HoverText().startsWith(QStringLiteral("Plane size: ")));
    // A view that runs off the end of video memory wraps round.
    viewer->EditPlaneSize->setText(QStringLiteral("7FFFF"));
    viewer->PlanesBox->setValue(8);
    viewer->EditWidth->setText(QStringLiteral("2048"));
    viewer->EditHeight->setText(QStringLiteral("2048"));
    QCOMPARE(viewer->HoverText(), QString());
    QCOMPARE(viewer->View->Image().size(), QSize(2048, 2048));
}

void ViewersProgramTest::lineCopListsTheDemosProgram() {
    DemoWindow w;
    auto* viewer = static_cast<TLineCopViewer*>(w.Open(VideoViewer::LineCop));
    QVERIFY(w.WaitSettled());
    // At a frame's end the wrap has sent it back to the start with wait line
    // 0: its first word is the next it reads.
    QTRY_COMPARE(
        viewer->State->text(),
        QStringLiteral("Start 0x71000, PC 0x71000, pointer 0x001 (palette 0x001), wait line 0, running"));
    QTRY_COMPARE(viewer->Table->rowCount(), 16 * 4 + 5);
    // Sixteen bars: WAIT, POINTER, two WRITEs each from line 16, two lines
    // apart; then the tail's five words.
    const auto cell = [viewer](int row, int column) { return viewer->Table->item(row, column)->text(); };
    QCOMPARE(cell(0, TLineCopViewer::ColOffset), QStringLiteral("0x71000"));
    for (int bar = 0; bar < 16; ++bar) {
        const int row = bar * 4;
        const QString line = QString::number(16 + 2 * bar);
        QCOMPARE(cell(row, TLineCopViewer::ColInstruction), QStringLiteral("WAIT %1").arg(line));
        QCOMPARE(cell(row, TLineCopViewer::ColLine),
                 bar == 0 ? QStringLiteral("0") : QString::number(14 + 2 * bar));
        QVERIFY(cell(row + 1, TLineCopViewer::ColInstruction).startsWith(QStringLiteral("POINTER 0x000")));
        QCOMPARE(cell(row + 1, TLineCopViewer::ColLine), line);
        QCOMPARE(cell(row + 2, TLineCopViewer::ColLine), line);
        QCOMPARE(cell(row + 2, TLineCopViewer::ColWrites), QStringLiteral("palette 0x000"));
        QCOMPARE(cell(row + 3, TLineCopViewer::ColWrites), QStringLiteral("palette 0x001"));
    }
    QCOMPARE(cell(68, TLineCopViewer::ColInstruction), QStringLiteral("WAIT 511"));
    QCOMPARE(cell(68, TLineCopViewer::ColLine), QStringLiteral("48"));
    QCOMPARE(cell(68, TLineCopViewer::ColOffset), QStringLiteral("0x71088"));
    QCOMPARE(viewer->CurrentRow(), 0);
    QCOMPARE(cell(0, TLineCopViewer::ColMark), QStringLiteral(">"));
    QCOMPARE(cell(1, TLineCopViewer::ColMark), QString());

    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("linecop.png"));
    QVERIFY(viewer->SavePng(file));
    const QImage saved = LoadPng(file);
    QVERIFY(saved.height() > 69 * 10);
    QVERIFY(saved.width() > 300);
}

void ViewersProgramTest::lineCopMarksTheCurrentWordAtAStop() {
    DemoWindow w;
    QVERIFY(w.WaitReady(VideoViewer::Bitmap));
    MachineHold hold(*KUVOBoard);
    QVERIFY(hold);
    // Stopped inside the bars: the LineCop has run for lines 0-19.
    TKUVOVideo& video = KUVOBoard->GetVideo();
    for (int i = 0; i < 200000 && video.CurrentLine() != 20; ++i) KUVOBoard->Step();
    QCOMPARE(video.CurrentLine(), 20);
    // Opened while stopped, it shows the machine as it stands.
    auto* viewer = static_cast<TLineCopViewer*>(w.Open(VideoViewer::LineCop));
    const VideoSnapshot* s = w.Current();
    QVERIFY(s != nullptr && s->midFrame);
    QVERIFY(viewer->SourceText().startsWith(QStringLiteral("Stopped at line 20")));
    const int row = viewer->CurrentRow();
    QCOMPARE(row, 9);  // the third bar's POINTER, after its WAIT 20
    QCOMPARE(viewer->Table->item(row, TLineCopViewer::ColMark)->text(), QStringLiteral(">"));
    QVERIFY(viewer->Table->item(row, TLineCopViewer::ColInstruction)->font().bold());
    QVERIFY(!viewer->Table->item(row - 1, TLineCopViewer::ColInstruction)->font().bold());
    QCOMPARE(viewer->Table->item(row, TLineCopViewer::ColOffset)->text(),
             QStringLiteral("0x") + QString::number(0x70000 + s->registers.lineCopPC, 16).toUpper());
    QCOMPARE(viewer->Table->item(row, TLineCopViewer::ColLine)->text(), QStringLiteral("20"));
    // Each stop is shown at once, however soon after the last.
    while (video.CurrentLine() != 22) KUVOBoard->Step();
    QVERIFY(w.form->Viewers->Refresh());
    QVERIFY(viewer->SourceText().startsWith(QStringLiteral("Stopped at line 22")));
    QCOMPARE(viewer->CurrentRow(), 13);
    QCOMPARE(viewer->Table->item(9, TLineCopViewer::ColMark)->text(), QString());
    viewer->close();
}

void ViewersProgramTest::eventsShowTheDemosWritesAndInterrupts() {
    DemoWindow w;
    auto* viewer = static_cast<TEventsViewer*>(w.Open(VideoViewer::Events));
    QVERIFY(viewer->WantsEvents());
    QVERIFY(w.WaitSettled());
    QVERIFY(w.WaitFor([](const VideoSnapshot& s) { return s.eventsRecorded && !s.midFrame; }));
    // The listing of the same snapshot says where each LineCop word acts.
    const VideoSnapshot& s = *w.Current();
    const std::vector<video_inspect::LineCopLine> listing = video_inspect::ListLineCop(s);
    int lineCopPalette = 0, raised = 0, acknowledged = 0;
    int raisedLine = -1;
    const VideoEvent* anyLineCop = nullptr;
    for (const VideoEvent& e : s.events) {
        if (e.source == VideoEvent::Source::LineCop && e.kind == VideoEvent::Kind::Palette) {
            ++lineCopPalette;
            anyLineCop = &e;
            QCOMPARE(TEventsViewer::MarkOf(e), TEventsViewer::Mark::LineCop);
            const auto word =
                std::find_if(listing.begin(), listing.end(),
                             [&e](const video_inspect::LineCopLine& l) { return l.offset == e.pc; });
            QVERIFY(word != listing.end());
            QCOMPARE(word->line, static_cast<int>(e.line));
            QVERIFY(e.line >= 16 && e.line <= 48);
        }
        if (e.kind == VideoEvent::Kind::RasterRaised) {
            ++raised;
            raisedLine = e.line;
            QCOMPARE(e.source, VideoEvent::Source::Beam);
        }
        if (e.kind == VideoEvent::Kind::RasterAcknowledged) {
            ++acknowledged;
            QCOMPARE(e.source, VideoEvent::Source::Processor);
            QCOMPARE(TEventsViewer::MarkOf(e), TEventsViewer::Mark::RasterAcknowledged);
        }
    }
    // Two palette bytes for each of 16 bars and two for the background.
    QCOMPARE(lineCopPalette, 34);
    // The demo's raster interrupt is at line 257, acknowledged by its handler.
    QCOMPARE(raised, 1);
    QCOMPARE(raisedLine, 257);
    QCOMPARE(acknowledged, 1);
    // The window draws a settled frame too.
    QTRY_VERIFY(viewer->Counts->text().contains(QStringLiteral("LineCop write 34")));
    QVERIFY(viewer->Counts->text().contains(QStringLiteral("Raster raised 1")));
    anyLineCop = nullptr;
    for (const VideoEvent& e : viewer->DrawnEvents())
        if (TEventsViewer::MarkOf(e) == TEventsViewer::Mark::LineCop) anyLineCop = &e;

    // Each drawn in its colour where it happened; the hover names it.
    const QImage& picture = viewer->View->Image();
    QCOMPARE(picture.size(), QSize(512, 624));
    QVERIFY(anyLineCop != nullptr);
    const QPoint at = TEventsViewer::MarkPoint(*anyLineCop);
    QCOMPARE(at, QPoint(0, anyLineCop->line * 2 + 1));
    viewer->View->onHover(at);
    const QString hover = viewer->HoverText();
    QVERIFY2(hover.contains(QStringLiteral(": LineCop wrote 0x")), qPrintable(hover));
    QVERIFY2(hover.startsWith(QStringLiteral("line %1 cycle 0:").arg(anyLineCop->line)), qPrintable(hover));
    // Away from every mark: where the pointer is.
    for (const QPoint p : {QPoint(300, 601), QPoint(200, 401), QPoint(450, 101)}) {
        if (viewer->EventAt(p) >= 0) continue;
        viewer->View->onHover(p);
        QCOMPARE(viewer->HoverText(), QStringLiteral("line %1, cycle %2").arg(p.y() / 2).arg(p.x() * 2));
    }

    // A kind unticked is neither drawn nor found.
    viewer->MarkBoxes[static_cast<size_t>(TEventsViewer::Mark::LineCop)]->setChecked(false);
    const QImage filtered = viewer->View->Image();
    QVERIFY(filtered.pixel(at) != TEventsViewer::MarkColour(TEventsViewer::Mark::LineCop));
    viewer->View->onHover(at);
    QVERIFY(!viewer->HoverText().contains(QStringLiteral("LineCop wrote")));
    viewer->MarkBoxes[static_cast<size_t>(TEventsViewer::Mark::LineCop)]->setChecked(true);

    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("events.png"));
    QVERIFY(viewer->SavePng(file));
    const QImage saved = LoadPng(file);
    QCOMPARE(saved.width(), 512);
    QVERIFY(saved.height() > 624);

    // Closed, recording stops: another viewer's next snapshots have none.
    TViewerForm* bitmap = w.Open(VideoViewer::Bitmap);
    viewer->close();
    QVERIFY(!KUVOBoard->GetVideo().Viewers().EventsWanted());
    QVERIFY(w.WaitFor([](const VideoSnapshot& now) { return !now.eventsRecorded && now.events.empty(); }));
    bitmap->close();
    QVERIFY(!KUVOBoard->GetVideo().Viewers().Wanted());
}

QTEST_MAIN(ViewersProgramTest)
#include "viewers_program_test.moc"

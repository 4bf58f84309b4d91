// The windowed front end on Qt's offscreen platform: the main window's menu,
// status bar and keyboard, the requests that worker threads make of it, the
// SD card prompts and lamps, start-up and closing, and the diagnostics
// monitor.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "ui/key_map.h"
#include "ui/startup.h"
#include "window_test_support.h"

namespace {

using namespace window_test;

// A program that never stops writing video registers and a port: vidctrl and
// the display window with a changing value, then port 0x3E.
const Bytes kBusyProgram = {0x21, 0x01, 0x02,  // ld hl,0x0201
                            0x3E, 0x01,        // ld a,1
                            0x77,              // loop: ld (hl),a   vreg_vidctrl
                            0x23,              // inc hl
                            0x77,              // ld (hl),a         vreg_window
                            0x2B,              // dec hl
                            0xD3, 0x3E,        // out (0x3E),a
                            0x3C,              // inc a
                            0x18, 0xF7};       // jr loop
}  // namespace

// Each private slot below is a QtTest case, run in declaration order by QTEST_MAIN. Each case
// makes its own WorkDir and its own windows. Several cases then check that the globals MainForm,
// KUVOBoard, DiagForm and DebugForm are null again once their windows are gone, so a case that
// leaked a window or board would show up in the cases after it.
class WindowsTest : public QObject {
    Q_OBJECT

private slots:
    void mainWindowLayoutAndMenu();
    void statusBarPanels();
    void keysReachTheEmulatedKeyboard();
    void keysHeldWhenTheFocusLeavesAreReleased();
    void menuKeysNeverLeaveKeysDownOnTheBoard();
    void physicalKeysGiveTheirPositionsScanCodes();
    void workerRequestsReachTheWindow();
    void sdLampsFollowTheCardsActivity();
    // QtTest pairs this slot with exitPromptWithWriteEnable by name and runs that case once for
    // each row added here, with the row's values read back through QFETCH.
    void exitPromptWithWriteEnable_data();
    void exitPromptWithWriteEnable();
    void resetPromptCancelLeavesTheBoardRunning();
    void fatalConfigurationNeverShowsTheWindow();
    void logFileThatCannotBeCreatedEndsTheProgram();
    void resetWithoutConfigurationEndsTheProgram();
    void closingWhileRunningNeverHangs();
    void monitorLayoutAndFilters();
    void monitorListKeeps32768NewestRows();
    void monitorCopyAllAndExportAll();
    void monitorClearCloseAndReopen();
    void monitorStaysResponsiveUnderAFlood();
};

// Built with startThreads false, so no CPU thread runs. The constructor itself must publish
// MainForm and create KUVOBoard, since both are checked before the window is shown.
void WindowsTest::mainWindowLayoutAndMenu() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    QCOMPARE(MainForm, &form);
    QVERIFY(KUVOBoard != nullptr);
    QCOMPARE(form.windowTitle(), QStringLiteral("KUVO Z80 Board Emulator"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The central widget is the screen plus the status bar stacked with no gap: 408 + 19 = 427
    // rows, with the status bar starting at y 408 where the screen ends.
    QCOMPARE(form.centralWidget()->size(), QSize(600, 427));
    QCOMPARE(form.Screen->geometry(), QRect(0, 0, 600, 408));
    QCOMPARE(form.StatusBar->geometry(), QRect(0, 408, 600, 19));
    QCOMPARE(form.font().pixelSize(), 11);

    struct Item {
        // A caption of "-" marks a separator; for those rows the text is not compared, only
        // isSeparator and isEnabled.
        QString caption;  // "-" for a separator
        bool enabled;
    };
    struct Menu {
        QString title;
        std::vector<Item> items;
    };
    // The board's own items, with the window's everyday commands between
    // them (File) or after them (Control), and the View menu beside File.
    const std::vector<Menu> expected = {
        {"&File",
         {{"&Load", true},
          {"-", true},
          {"&Open Folder...", true},
          {"Recent &Folders", true},
          {"-", true},
          {"Save &Screenshot...", true},
          {"Save &Window Picture...", true},
          {"&Record Sound...", true},
          {"-", true},
          {"Sa&ve State", true},
          {"Loa&d State", true},
          {"S&tate Slot", true},
          {"-", true},
          {"E&xit", true}}},
        {"&View",
         {{"&Original (600 x 408)", true},
          {"&1x (400 x 240)", true},
          {"&2x (800 x 480)", true},
          {"&3x (1200 x 720)", true},
          {"&4x (1600 x 960)", true},
          {"-", true},
          {"&Full Screen", true},
          {"S&mooth Scaling", true}}},
        {"&Control",
         {{"&Reset (Cold Boot)", true},
          {"&NMI (Warm Boot)", true},
          {"-", true},
          {"&Options...", true},
          {"-", true},
          {"&Pause Emulation", false},
          {"Resu&me Emulation", false},
          {"-", true},
          {"P&ause", true},
          {"&Frame Advance", false},
          {"Re&wind\tCtrl+Alt+B", true},
          {"&Speed", true},
          {"&Volume", true}}},
        {"&Debug",
         {{"&Debug Screen", true},
          {"&I/O Monitor", true},
          {"-", true},
          {"&Tiles", true},
          {"Tile&maps", true},
          {"&Sprites", true},
          {"&Palettes", true},
          {"&Bitmap", true},
          {"&LineCop", true},
          {"&Events", true}}},
        {"&Help", {{"&About", true}}},
    };
    const QList<QAction*> menus = form.menuBar()->actions();
    // The counts must match exactly at both levels, so an added, removed or reordered menu or item
    // fails here rather than shifting the later comparisons.
    QCOMPARE(menus.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t m = 0; m < expected.size(); ++m) {
        QAction* menu = menus[static_cast<qsizetype>(m)];
        QCOMPARE(menu->text(), expected[m].title);
        const QList<QAction*> items = menu->menu()->actions();
        QCOMPARE(items.size(), static_cast<qsizetype>(expected[m].items.size()));
        for (std::size_t i = 0; i < expected[m].items.size(); ++i) {
            const Item& want = expected[m].items[i];
            QAction* item = items[static_cast<qsizetype>(i)];
            // This checks both ways: a "-" row must be a separator, and every other row must not
            // be one.
            QCOMPARE(item->isSeparator(), want.caption == "-");
            if (want.caption != "-") QCOMPARE(item->text(), want.caption);
            QCOMPARE(item->isEnabled(), want.enabled);
        }
    }
    // Load is a submenu of its own and is not covered by the table above. With the idle program
    // and no threads, both of its entries are expected to be disabled.
    const QList<QAction*> load = form.MenuFileLoad->actions();
    QCOMPARE(load.size(), 2);
    QCOMPARE(load[0]->text(), QStringLiteral("&KBX Binary..."));
    QCOMPARE(load[1]->text(), QStringLiteral("&Raw Binary..."));
    QVERIFY(!load[0]->isEnabled());
    QVERIFY(!load[1]->isEnabled());
}

// Eighteen panels in order. Blank panels 10 wide and flat sit between the groups. The two SD lamp
// panels, RD and WR, are the only owner-drawn ones, which is what lets
// sdLampsFollowTheCardsActivity read their colours.
void WindowsTest::statusBarPanels() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    using A = TStatusPanels::Align;
    struct Row {
        QString text;
        int width;
        A align;
        bool flat, owner;
    };
    const Row rows[] = {
        {"IDLE", 30, A::Centre, true, false},
        {"", 55, A::Centre, false, false},
        {"", 50, A::Centre, false, false},
        {"", 10, A::Left, true, false},
        {"SD/MMC", 50, A::Centre, true, false},
        {"RD", 25, A::Left, false, true},
        {"WR", 25, A::Left, false, true},
        {"", 10, A::Left, true, false},
        {"RS232", 40, A::Centre, true, false},
        {"N/R", 50, A::Centre, false, false},
        {"", 10, A::Left, true, false},
        {"VMODE", 45, A::Right, true, false},
        {"", 55, A::Centre, false, false},
        {"", 10, A::Left, true, false},
        {"LINECOP", 50, A::Right, true, false},
        {"IDLE", 50, A::Centre, false, false},
        {"", 50, A::Left, true, false},
        {"", 260, A::Left, true, false},  // the window's own: pause, speed, mouse capture
    };
    // The count is checked first so the loop's fixed bound of 18 never reads past rows.
    QCOMPARE(form.StatusBar->PanelCount(), 18);
    for (int i = 0; i < 18; ++i) {
        const auto& panel = form.StatusBar->PanelAt(i);
        QCOMPARE(panel.text, rows[i].text);
        QCOMPARE(panel.width, rows[i].width);
        QVERIFY(panel.align == rows[i].align);
        QCOMPARE(panel.flat, rows[i].flat);
        QCOMPARE(panel.ownerDrawn, rows[i].owner);
    }
}

void WindowsTest::keysReachTheEmulatedKeyboard() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    // The extra button is the only other focus target. If Tab moved focus instead of reaching the
    // board, it would land here, which the check after the loop catches.
    auto* other = new QPushButton(QStringLiteral("focus"), form.centralWidget());  // Tab must not reach it
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.setFocus();
    // Empties whatever showing and focusing queued, so the first comparison sees only the bytes
    // for A.
    TakeKeyboardBytes();

    struct Row {
        Qt::Key key;
        Bytes press, release;
    };
    // Break codes are the make code with an F0 prefix. For extended keys the E0 comes first, then
    // F0: Right sends E0 74 on press and E0 F0 74 on release. Tab and F10 are included because the
    // host would otherwise use them for focus moves and the menu bar.
    const Row rows[] = {
        {Qt::Key_A, {0x1C}, {0xF0, 0x1C}},      {Qt::Key_Right, {0xE0, 0x74}, {0xE0, 0xF0, 0x74}},
        {Qt::Key_Tab, {0x0D}, {0xF0, 0x0D}},    {Qt::Key_F10, {0x09}, {0xF0, 0x09}},
        {Qt::Key_Escape, {0x76}, {0xF0, 0x76}},
    };
    for (const Row& row : rows) {
        QTest::keyPress(&form, row.key);
        QCOMPARE(TakeKeyboardBytes(), row.press);
        QTest::keyRelease(&form, row.key);
        QCOMPARE(TakeKeyboardBytes(), row.release);
    }
    QVERIFY(!other->hasFocus());
    QVERIFY(QApplication::activePopupWidget() == nullptr);  // F10 opened no menu

    // A held key: every host repeat sends the make code again, the release
    // one break code.
    for (int i = 0; i < 3; ++i) {
        // The first press is real and the next two carry the autorepeat flag, each followed by the
        // repeat release a host sends. Each repeat press adds another 1C, but the repeat releases
        // add nothing. So three presses and the real release give 1C 1C 1C F0 1C, not three make
        // and break pairs.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), i > 0);
        QApplication::sendEvent(&form, &press);
        if (i > 0) {
            QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
            QApplication::sendEvent(&form, &repeatRelease);
        }
    }
    QTest::keyRelease(&form, Qt::Key_A);
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x1C, 0x1C, 0x1C, 0xF0, 0x1C}));

    // A key the keyboard has no scan code for changes nothing.
    QTest::keyClick(&form, Qt::Key_F13);
    // F13 has no scan code, so neither its press nor its release queues a byte.
    QCOMPARE(TakeKeyboardBytes(), Bytes{});
}

// Shift held in the main window, released while another window has the
// keyboard: the board must not go on seeing capitals.
void WindowsTest::keysHeldWhenTheFocusLeavesAreReleased() {
    // ShowWithTheKeyboard fails if the window never becomes active, and it leaves the keyboard
    // queue empty, so the byte counts that follow start from zero.
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    QVERIFY(ShowWithTheKeyboard(form));

    QTest::keyPress(&form, Qt::Key_Shift);
    QTest::keyPress(&form, Qt::Key_Right);
    // Shift's make code is 12 and Right's is E0 74, queued in the order the keys went down.
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x12, 0xE0, 0x74}));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Activating another window is enough to make the main window send a break for each key still
    // held, in the order they were pressed: F0 12 for Shift, then E0 F0 74 for Right.
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0xF0, 0x12, 0xE0, 0xF0, 0x74}));  // released as the focus left
    // This release goes to the other window, so the board gets nothing for it.
    QTest::keyRelease(&other, Qt::Key_Shift);

    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.setFocus();
    // Right's break was already sent when the focus left, so this release must add nothing. Only
    // A's click, 1C F0 1C, follows.
    QTest::keyRelease(&form, Qt::Key_Right, Qt::ShiftModifier);  // its break code went already
    QTest::keyClick(&form, Qt::Key_A);
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x1C, 0xF0, 0x1C}));
}

// Alt+F opens the File menu and Escape closes it: the board hears Alt go
// down and up, never an Escape it did not hear pressed, and the keys typed
// next reach it instead of opening menus.
void WindowsTest::menuKeysNeverLeaveKeysDownOnTheBoard() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    QVERIFY(ShowWithTheKeyboard(form));

    // QTest presses Alt before F. The board sees Alt's make 11, then its break F0 11 when the menu
    // popup takes the keyboard. F itself never reaches the board.
    QTest::keyPress(&form, Qt::Key_F, Qt::AltModifier);  // Alt goes down first
    QTRY_VERIFY(QApplication::activePopupWidget() == form.MenuFile);
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x11, 0xF0, 0x11}));  // Alt released as the menu took the keyboard
    // The releases are sent to the menu because it holds the keyboard now. Neither release may add
    // bytes.
    QTest::keyRelease(form.MenuFile, Qt::Key_F, Qt::AltModifier);  // and comes up last
    QTest::keyPress(form.MenuFile, Qt::Key_Escape);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    // Escape's press went to the menu, so the board never heard it. Its release, delivered to
    // whatever has focus after the popup closes, must not produce a break code; the empty queue
    // below checks this.
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(TakeKeyboardBytes(), Bytes{});

    // The window system gives the window back its activation (offscreen
    // leaves it with the closed menu), and with it the keyboard.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_VERIFY(form.hasFocus());
    // Sent to whichever widget has focus. If the menu bar still had keyboard navigation these
    // letters would open Control and Debug. Instead the bytes below, 21 and 23 with their breaks,
    // show they reached the board.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C);  // in the menu bar these open Control
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D);  // and Debug
    QVERIFY(QApplication::activePopupWidget() == nullptr);
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x21, 0xF0, 0x21, 0x23, 0xF0, 0x23}));
}

// Each row goes through keymap::FromEvdev and then TKUVOKeyboard::ScanCode. Extended codes are
// written as one 16-bit value with E0 in the high byte. For example evdev 106 must give 0xE074,
// the same bytes E0 74 that Qt::Key_Right produced in keysReachTheEmulatedKeyboard.
void WindowsTest::physicalKeysGiveTheirPositionsScanCodes() {
    // evdev code of a key position and the set 2 make code of that position.
    struct Row {
        uint32_t evdev;
        uint16_t scan;
    };
    const Row rows[] = {
        {30, 0x1C},    {16, 0x15},    {44, 0x1A},    {11, 0x45},    {2, 0x16},     {1, 0x76},
        {12, 0x4E},    {13, 0x55},    {26, 0x54},    {27, 0x5B},    {39, 0x4C},    {40, 0x52},
        {41, 0x0E},    {43, 0x5D},    {86, 0x61},    {51, 0x41},    {52, 0x49},    {53, 0x4A},
        {57, 0x29},    {15, 0x0D},    {28, 0x5A},    {14, 0x66},    {42, 0x12},    {29, 0x14},
        {56, 0x11},    {58, 0x58},    {59, 0x05},    {68, 0x09},    {87, 0x78},    {88, 0x07},
        {103, 0xE075}, {105, 0xE06B}, {106, 0xE074}, {108, 0xE072}, {102, 0xE06C}, {107, 0xE069},
        {104, 0xE07D}, {109, 0xE07A}, {110, 0xE070}, {111, 0xE071}, {71, 0x6C},    {82, 0x70},
        {55, 0x7C},    {78, 0x79},    {74, 0x7B},    {98, 0xE04A},  {69, 0x77},    {127, 0xE027},
    };
    // QVERIFY2 names the failing evdev code, since the table has many rows and plain QVERIFY would
    // not say which one failed.
    for (const Row& row : rows)
        QVERIFY2(TKUVOKeyboard::ScanCode(keymap::FromEvdev(row.evdev)) == row.scan,
                 qPrintable(QStringLiteral("evdev %1").arg(row.evdev)));

    // On a French layout the key right of Tab types A; the position wins
    // where the platform reports it, the meaning elsewhere.
    QKeyEvent azertyA(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 16 + 8, 0, 0, QStringLiteral("a"));
    // The event's native scan code is 16 + 8: X11 keycodes are evdev codes plus 8, so this is
    // evdev 16, the 0x15 row of the table. With positions on, VirtualKey answers 'Q' for that
    // position; with positions off, it answers 'A' from the key Qt reported.
    QCOMPARE(keymap::VirtualKey(azertyA, true), uint16_t{'Q'});
    QCOMPARE(keymap::VirtualKey(azertyA, false), uint16_t{'A'});
    QKeyEvent noScanCode(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // This event has no native scan code, so even in position mode VirtualKey falls back to the
    // key's meaning: Right gives 0x27.
    QCOMPARE(keymap::VirtualKey(noScanCode, true), uint16_t{0x27});
    // Shift, Control and Alt held together must give 7.
    QCOMPARE(keymap::ShiftState(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier), 7);
}

// The worker thread writes the registers directly through KUVOBoard, with no window calls, 4002
// writes in all. It is joined before the QTRY waits, so every request is already queued. The
// status bar must then settle on the last values written, not on some earlier one.
void WindowsTest::workerRequestsReachTheWindow() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    // The requests come from another thread, thousands at a time.
    std::thread worker([] {
        for (int i = 0; i < 2000; ++i) {
            KUVOBoard->WriteMemory(0x0201, 0x00);  // vreg_vidctrl: planar
            KUVOBoard->WriteMemory(0x0202, 0x12);  // vreg_window: top and bottom
        }
        KUVOBoard->WriteMemory(0x0201, 0x01);  // legacy tiles
        KUVOBoard->WriteMemory(0x020D, 0x01);  // LineCop on
    });
    worker.join();
    // QTRY keeps running the event loop until the queued requests reach the window. A plain
    // QCOMPARE here could read the status bar before they had been delivered.
    QTRY_COMPARE(form.StatusBar->PanelAt(TMainForm::kPanelVideoMode).text, QStringLiteral("LEGACY"));
    QCOMPARE(form.StatusBar->PanelAt(TMainForm::kPanelLineCop).text, QStringLiteral("RUN"));
    // The title shows the display window register as the worker left it, and is compared as exact
    // text.
    QCOMPARE(form.windowTitle(), QStringLiteral("Origin: 0, 8, Dims: 0 x 168"));
}

// Threads are on here, so the sdcard.bin ROM runs against a 4096-byte card image filled with 0x11.
// The sequence below shows that LampColour reports the colour a lamp panel was last painted with.
// Painting a lamp both shows the card activity and clears it, so the lamps are lit on one full
// repaint and dark on the next.
void WindowsTest::sdLampsFollowTheCardsActivity() {
    WorkDir dir(RomFile("sdcard.bin"), "sdcard 0 card.img\n");
    WriteFile(dir.Path("card.img"), Bytes(4096, 0x11));
    TMainForm form(Options(dir, true));
    const QColor face = form.palette().color(QPalette::Button);
    QTRY_VERIFY(KUVOBoard->GetSDCard().HasUncommittedWrites());  // the program has read and written
    // This gives the program time to finish, so no new card activity relights the lamps between
    // the grabs below.
    QTest::qWait(50);                                            // and finished
    // Repainting another panel (a new video mode text) leaves the lamps' flags.
    QPixmap part(form.StatusBar->size());
    form.StatusBar->render(&part, QPoint(), QRegion(form.StatusBar->PanelRect(TMainForm::kPanelVideoMode)));
    // Rendering only the video mode panel must not paint or clear the lamps, so the read lamp
    // still reports the button face colour.
    QCOMPARE(form.LampColour(TMainForm::kPanelSDRead), face);
    form.StatusBar->grab();
    // The first full grab paints the lamps with the activity seen so far: green for read and red
    // for write.
    QCOMPARE(form.LampColour(TMainForm::kPanelSDRead), QColor(0, 255, 0));
    QCOMPARE(form.LampColour(TMainForm::kPanelSDWrite), QColor(255, 0, 0));
    const QImage lit = form.StatusBar->grab().toImage();
    form.StatusBar->grab();
    QCOMPARE(form.LampColour(TMainForm::kPanelSDRead), face);
    QCOMPARE(form.LampColour(TMainForm::kPanelSDWrite), face);
    // What the panels show is the lamp colour.
    const QImage dark = form.StatusBar->grab().toImage();
    const qreal ratio = dark.devicePixelRatio();
    // The grabbed image is in device pixels, so the panel centre, given in widget coordinates, is
    // scaled by devicePixelRatio before reading the pixel.
    const QPoint read = form.StatusBar->PanelRect(TMainForm::kPanelSDRead).center() * ratio;
    QCOMPARE(dark.pixelColor(read), face);
    Q_UNUSED(lit);
}

void WindowsTest::exitPromptWithWriteEnable_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("committed");
    // Cancel keeps the window and writes nothing. No closes the window and drops the writes. Yes
    // closes it and commits them to card.img.
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false << false;
    QTest::newRow("No") << int(QMessageBox::No) << true << false;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true << true;
}

// writeenable lets the program's writes be held as uncommitted, which is what makes close ask the
// question.
void WindowsTest::exitPromptWithWriteEnable() {
    QFETCH(int, button);
    QFETCH(bool, closes);
    QFETCH(bool, committed);
    WorkDir dir(RomFile("sdcard.bin"), "sdcard 0 card.img\nwriteenable\n");
    const Bytes image(4096, 0x11);
    WriteFile(dir.Path("card.img"), image);
    TMainForm form(Options(dir, true));
    QSignalSpy closed(&form, &TMainForm::Closed);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(KUVOBoard->GetSDCard().HasUncommittedWrites());

    ShownBox shown;
    // The answer must be armed before close(), because the modal box runs inside close and only
    // the 5 ms polling timer can press its button.
    AnswerNextBox(static_cast<QMessageBox::StandardButton>(button), &shown);
    form.close();
    QVERIFY(shown.seen);
    QCOMPARE(shown.caption, QStringLiteral("Unwritten SD Card Changes"));
    QCOMPARE(shown.text, QStringLiteral("There are writes to the SD Card which have not\n"
                                        "yet been committed to disk. Should these be\n"
                                        "written before quitting?\n"
                                        "(NOTE: If you select NO, uncommitted writes\n"
                                        "will be discarded!!)"));
    QCOMPARE(shown.icon, QMessageBox::Question);
    QCOMPARE(shown.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);

    QCOMPARE(form.isVisible(), !closes);
    QCOMPARE(closed.count(), closes ? 1 : 0);
    // Closing the window is what destroys the board, so KUVOBoard is null exactly when the window
    // closed.
    QCOMPARE(KUVOBoard == nullptr, closes);
    if (!closes) {
        // The emulation goes on: the CPU thread still counts T-states.
        KUVOBoard->Statistics().executedTStates.store(0);
        QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
        QVERIFY(KUVOBoard->GetCpuThread() != nullptr);
    }
    Bytes expected = image;
    if (committed)
        for (int i = 0; i < 512; ++i)
            expected[static_cast<std::size_t>(0x400 + i)] = static_cast<uint8_t>(0x5A + 7 * i);
    QCOMPARE(ReadFile(dir.Path("card.img")), expected);
}

void WindowsTest::resetPromptCancelLeavesTheBoardRunning() {
    WorkDir dir(RomFile("sdcard.bin"), "sdcard 0 card.img\nwriteenable\n");
    WriteFile(dir.Path("card.img"), Bytes(4096, 0x11));
    TMainForm form(Options(dir, true));
    QTRY_VERIFY(KUVOBoard->GetSDCard().HasUncommittedWrites());
    ShownBox shown;
    AnswerNextBox(QMessageBox::Cancel, &shown);
    // A cold boot with uncommitted writes asks first. Cancel must leave the writes pending and the
    // processor running, as the next lines show.
    form.IPLColdBoot1->trigger();
    QVERIFY(shown.seen);
    QCOMPARE(shown.caption, QStringLiteral("Unwritten SD Card Changes"));
    QVERIFY(shown.text.contains(QStringLiteral("written before a reset is performed?")));
    // Nothing was reset: the writes are still waiting and the processor runs.
    QVERIFY(KUVOBoard->GetSDCard().HasUncommittedWrites());
    KUVOBoard->Statistics().executedTStates.store(0);
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
}

void WindowsTest::fatalConfigurationNeverShowsTheWindow() {
    WorkDir dir;  // no config.txt
    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    StartOptions options;
    options.workDir = dir.Path();
    bool shownWindow = false;
    // RunApplication runs its own event loop. This 1 ms timer polls inside it, so a main window
    // that was ever visible, even briefly, would be caught.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&shownWindow] {
        if (MainForm != nullptr && MainForm->isVisible()) shownWindow = true;
    });
    watch.start(1);
    // A missing config.txt still counts as a normal end: RunApplication returns 0 after the fatal
    // box, and afterwards every global form and the board are null.
    QCOMPARE(RunApplication(*qApp, options), 0);
    QVERIFY(shown.seen);
    QCOMPARE(shown.caption, QStringLiteral("Fatal Configuration Error"));
    QCOMPARE(shown.text, QStringLiteral("Configuration file not found"));
    QCOMPARE(shown.icon, QMessageBox::Critical);
    QVERIFY(!shownWindow);
    QVERIFY(MainForm == nullptr);
    QVERIFY(KUVOBoard == nullptr);
    QVERIFY(DiagForm == nullptr);
}

void WindowsTest::logFileThatCannotBeCreatedEndsTheProgram() {
    WorkDir dir(kBusyProgram);
    // A directory takes the log file's name, so the log file cannot be created there at all,
    // whatever the permissions.
    fs::create_directory(dir.Path("kuvoemu.log"));  // not even root can open a folder as a file
    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    StartOptions options;
    options.workDir = dir.Path();
    QCOMPARE(RunApplication(*qApp, options), 0);
    QVERIFY(shown.seen);
    QCOMPARE(shown.icon, QMessageBox::Critical);
    QVERIFY2(shown.text.contains(QStringLiteral("kuvoemu.log")), qPrintable(shown.text));
    // The board, already running, was stopped and freed with the windows.
    QVERIFY(KUVOBoard == nullptr);
    QVERIFY(MainForm == nullptr && DiagForm == nullptr && DebugForm == nullptr);
}

void WindowsTest::resetWithoutConfigurationEndsTheProgram() {
    WorkDir dir(kBusyProgram);
    StartOptions options;
    options.workDir = dir.Path();
    ShownBox shown;
    bool wasShown = false;
    // Once the window is up: config.txt goes, then "Reset (Cold Boot)".
    QTimer::singleShot(200, [&] {
        wasShown = MainForm != nullptr && MainForm->isVisible();
        fs::remove(dir.Path("config.txt"));
        AnswerNextBox(QMessageBox::Ok, &shown);
        if (MainForm != nullptr) MainForm->IPLColdBoot1->trigger();
    });
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the program never ends, this watchdog exits the loop with 1 after 20 s and sets hung. A
    // hang then fails the case instead of blocking the whole run.
    QObject::connect(&watchdog, &QTimer::timeout, [&hung] {
        hung = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(20000);
    QCOMPARE(RunApplication(*qApp, options), 0);
    QVERIFY(!hung);
    QVERIFY(wasShown);
    QVERIFY(shown.seen);
    QCOMPARE(shown.caption, QStringLiteral("Fatal Configuration Error"));
    QVERIFY(KUVOBoard == nullptr && MainForm == nullptr);
}

void WindowsTest::closingWhileRunningNeverHangs() {
    // Four rounds of create, run and close in one process. These show that the globals are set up
    // and torn down cleanly each time, not just once.
    for (int round = 0; round < 4; ++round) {
        WorkDir dir(kBusyProgram);
        StartOptions options;
        options.workDir = dir.Path();
        std::unique_ptr<AppWindows> windows = CreateWindows(options);
        QVERIFY(MainForm == windows->main.get() && AboutForm == windows->about.get() &&
                DebugForm == windows->debug.get() && DiagForm == windows->diag.get() &&
                OptionsForm == windows->options.get());
        QVERIFY(KUVOBoard != nullptr);
        for (QCheckBox* box : windows->diag->categoryBoxes) box->setChecked(true);
        windows->main->show();
        windows->diag->show();
        // Waiting for more than 100 rows ensures the busy program is flooding the monitor when the
        // close happens, the situation a hang would need.
        QTRY_VERIFY(windows->diag->Model().rowCount() > 100);
        QVERIFY(DebugForm->Running());  // the first show pressed Run
        windows->main->close();
        // Closing the main window alone frees the board. The other windows' globals are only
        // checked as cleared after the AppWindows object itself is reset.
        QVERIFY(KUVOBoard == nullptr);
        windows.reset();
        QVERIFY(MainForm == nullptr && DiagForm == nullptr);
    }
}

void WindowsTest::monitorLayoutAndFilters() {
    WorkDir dir(kIdleProgram);
    TMainForm main(Options(dir, false));
    TDiagForm form(dir.Path("kuvoemu.log"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Device Diagnostics Monitor"));
    QCOMPARE(form.size(), QSize(444, 551));
    QCOMPARE(form.GrpFilters->title(), QStringLiteral(" Messages to Display "));
    const char* captions[] = {"CPU",   "PIC/EEPROM", "Timer",      "Audio",  "KUVO Misc", "Palette",
                              "Video", "KB/Mouse",   "Maths Unit", "SD/MMC", "RS232",     "Unused"};
    // Every category starts unchecked and disabled in the channel. Each box's Tag property equals
    // its index, which matches the DiagCategory order.
    for (int i = 0; i < kDiagCategoryCount; ++i) {
        QCheckBox* box = form.categoryBoxes[static_cast<std::size_t>(i)];
        QCOMPARE(box->text(), QString::fromLatin1(captions[i]));
        QCOMPARE(box->property("Tag").toInt(), i);
        QVERIFY(!box->isChecked());
        QVERIFY(!form.Channel().IsEnabled(static_cast<DiagCategory>(i)));
    }
    QCOMPARE(form.ChkMathsUnit->geometry(), QRect(12, 63, 97, 17));
    QCOMPARE(form.ListMessages->geometry(), QRect(8, 139, 425, 372));
    QCOMPARE(form.Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Type"));
    QCOMPARE(form.Model().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Diagnostic Message"));
    QCOMPARE(form.ListMessages->horizontalHeader()->sectionSize(0), 60);
    QCOMPARE(form.ListMessages->horizontalHeader()->sectionSize(1), 340);
    QCOMPARE(form.BtnExport->text(), QStringLiteral("Export All..."));

    // The monitor hands its channel to the board: a device's message with
    // its category checked reaches the list under the "Type" text.
    const DiagLink& link = KUVOBoard->Diagnostics();
    form.ChkSDMMC->setChecked(true);
    form.ChkPIC->setChecked(true);
    QVERIFY(form.Channel().IsEnabled(DiagCategory::SDMMC));
    QVERIFY(!form.Channel().IsEnabled(DiagCategory::Video));
    // Post takes a printf-style format. With 10 it must show in the list as "card 0x0A". The Video
    // message is dropped because its box is unchecked, so two rows remain.
    link.Post(DiagCategory::SDMMC, "card 0x%2.2x", 10);
    link.Post(DiagCategory::Video, "not shown");
    link.Post(DiagCategory::PIC, "pic");
    form.Drain();
    QCOMPARE(form.Model().rowCount(), 2);
    QCOMPARE(form.Model().data(form.Model().index(0, 0), Qt::DisplayRole).toString(),
             QStringLiteral("SD/MMC"));
    QCOMPARE(form.Model().data(form.Model().index(0, 1), Qt::DisplayRole).toString(),
             QStringLiteral("card 0x0A"));
    QCOMPARE(form.Model().data(form.Model().index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("PIC"));

    // Unchecking stops the category; logging everything fills only the file.
    form.ChkSDMMC->setChecked(false);
    form.ChkPIC->setChecked(false);
    // Log to file enables every category in the channel, yet the list still shows only the checked
    // ones: the Video message reaches the file but the row count stays 2. The file uses the type
    // text, a tab and CRLF for each line, with its own type names such as VIDEO.
    form.ChkLogToFile->setChecked(true);
    for (int i = 0; i < kDiagCategoryCount; ++i)
        QVERIFY(form.Channel().IsEnabled(static_cast<DiagCategory>(i)));
    link.Post(DiagCategory::Video, "logged only");
    form.Drain();
    QCOMPARE(form.Model().rowCount(), 2);
    const Bytes log = ReadFile(dir.Path("kuvoemu.log"));
    const std::string expected = "SD/MMC\tcard 0x0A\r\nPIC\tpic\r\nVIDEO\tlogged only\r\n";
    QCOMPARE(std::string(log.begin(), log.end()), expected);
}

void WindowsTest::monitorListKeeps32768NewestRows() {
    WorkDir dir(kIdleProgram);
    TDiagForm form(dir.Path("kuvoemu.log"));
    form.show();
    form.ChkVideo->setChecked(true);
    // Some rows taken on the way, then more than a whole list at once.
    for (int i = 0; i < 100; ++i) form.Channel().AddMessage(DiagCategory::Video, std::to_string(i));
    form.Drain();
    for (int i = 100; i < 32769; ++i) form.Channel().AddMessage(DiagCategory::Video, std::to_string(i));
    form.Drain();
    QCOMPARE(form.Model().rowCount(), 32768);
    QCOMPARE(form.Model().Row(0).text, std::string("1"));
    QCOMPARE(form.Model().Row(32767).text, std::string("32768"));
    // The newest row is in view at the bottom.
    QScrollBar* bar = form.ListMessages->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    // One more message at the limit drops "1", so row 0 becomes "2", and the view follows the new
    // bottom row.
    form.Channel().AddMessage(DiagCategory::Video, "newest");
    form.Drain();
    QCOMPARE(form.Model().rowCount(), 32768);
    QCOMPARE(form.Model().Row(0).text, std::string("2"));
    QCOMPARE(form.Model().Row(32767).text, std::string("newest"));
    QTRY_COMPARE(bar->value(), bar->maximum());
}

void WindowsTest::monitorCopyAllAndExportAll() {
    WorkDir dir(kIdleProgram);
    TDiagForm form(dir.Path("kuvoemu.log"));
    // Empty list: an empty text, a file of one zero byte.
    form.BtnCopy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    QVERIFY(form.ExportTo(QString::fromStdString(dir.Path("empty.txt").string())));
    QCOMPARE(ReadFile(dir.Path("empty.txt")), Bytes{0});

    form.ChkSDMMC->setChecked(true);
    form.ChkMathsUnit->setChecked(true);
    form.Channel().AddMessage(DiagCategory::SDMMC, "CMD17 read");
    form.Channel().AddMessage(DiagCategory::MathsUnit, "result");
    form.BtnCopy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("SD/MMC\tCMD17 read\r\nMATHS\tresult\r\n"));

    // Export through the dialog: its title, filter and default extension.
    QString title, suffix;
    QStringList filters;
    QTimer poll;
    poll.setInterval(5);
    // The save dialog runs modally inside BtnExport's click, so a timer polls for it. It reads its
    // settings, types a name with no extension, and accepts it. defaultSuffix then turns "export"
    // into export.txt.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dialog = form.SaveDialog;
        if (dialog == nullptr || !dialog->isVisible()) return;
        poll.stop();
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        // Typed into the dialog's file name box, as a user would.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name != nullptr);
        name->setText(QString::fromStdString(dir.Path("export").string()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    poll.start();
    form.BtnExport->click();
    QVERIFY(!form.SaveDialog->isVisible());
    QCOMPARE(title, QStringLiteral("Export Diagnostic Messages"));
    QCOMPARE(filters, QStringList{QStringLiteral("Text Files (*.txt)")});
    QCOMPARE(suffix, QStringLiteral("txt"));
    const std::string text = "SD/MMC\tCMD17 read\r\nMATHS\tresult\r\n";
    Bytes expected(text.begin(), text.end());
    expected.push_back(0);
    QCOMPARE(ReadFile(dir.Path("export.txt")), expected);

    // A file that cannot be written: an error box, and the list is kept.
    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    // The folder does not exist, so ExportTo returns false and shows a critical box naming the
    // file. The rows are untouched.
    QVERIFY(!form.ExportTo(QString::fromStdString(dir.Path("missing/folder/x.txt").string())));
    QVERIFY(shown.seen);
    QCOMPARE(shown.icon, QMessageBox::Critical);
    QVERIFY(shown.text.contains(QStringLiteral("x.txt")));
    form.Drain();
    QCOMPARE(form.Model().rowCount(), 2);
}

void WindowsTest::monitorClearCloseAndReopen() {
    WorkDir dir(kIdleProgram);
    TDiagForm form(dir.Path("kuvoemu.log"));
    form.show();
    form.ChkTimer->setChecked(true);
    form.Channel().AddMessage(DiagCategory::Timer, "one");
    form.Channel().AddMessage(DiagCategory::Timer, "two");
    form.Drain();
    // Close only hides the monitor. Messages that arrive while it is hidden are still kept, and
    // the checkbox state survives reopening.
    form.BtnClose->click();
    QVERIFY(!form.isVisible());
    form.Channel().AddMessage(DiagCategory::Timer, "while hidden");
    form.show();
    form.Drain();
    QCOMPARE(form.Model().rowCount(), 3);
    QVERIFY(form.ChkTimer->isChecked());

    // Clear empties the list only. The log file keeps every message, including the ones sent
    // before the clear.
    form.BtnClear->click();
    QCOMPARE(form.Model().rowCount(), 0);
    form.Channel().AddMessage(DiagCategory::Timer, "after");
    form.Drain();
    QCOMPARE(form.Model().rowCount(), 1);
    const Bytes log = ReadFile(dir.Path("kuvoemu.log"));
    QCOMPARE(std::string(log.begin(), log.end()),
             std::string("TIMER\tone\r\nTIMER\ttwo\r\nTIMER\twhile hidden\r\nTIMER\tafter\r\n"));
}

void WindowsTest::monitorStaysResponsiveUnderAFlood() {
    WorkDir dir(kBusyProgram);
    StartOptions options;
    options.workDir = dir.Path();
    std::unique_ptr<AppWindows> windows = CreateWindows(options);
    for (QCheckBox* box : windows->diag->categoryBoxes) box->setChecked(true);
    windows->main->show();
    windows->diag->show();
    // The list fills to its limit while events keep being handled.
    QTRY_VERIFY_WITH_TIMEOUT(windows->diag->Model().rowCount() == 32768, 20000);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    // Ten ticks of a 10 ms timer show the event loop still runs timers while messages flood in.
    tick.start(10);
    QTRY_VERIFY(ticks >= 10);
    windows->diag->BtnClear->click();
    // After Clear, rows reappear because the flood continues, and the view stays scrolled to the
    // newest row.
    QTRY_VERIFY(windows->diag->Model().rowCount() > 0);  // still flowing
    QScrollBar* bar = windows->diag->ListMessages->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    windows->main->close();
    windows.reset();
}

QTEST_MAIN(WindowsTest)
#include "windows_test.moc"

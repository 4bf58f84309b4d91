// The debugger window on Qt's offscreen platform: the breakpoint field, Step
// Into and Step Over, runs that stop at the breakpoint with the CPU thread
// held, the memory grid, the listing's paging rule and the speed figures.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <functional>
#include <utility>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "machine/z80_thread.h"
#include "ui/startup.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// di; ld sp,0x8000; then at 0x0004 a loop: nop; nop; inc a; jp 0x0004.
const Bytes kLoopProgram = {0xF3, 0x31, 0x00, 0x80, 0x00, 0x00, 0x3C, 0xC3, 0x04, 0x00};

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A working directory with config.txt and the boot ROM.
class WorkDir {
public:
    explicit WorkDir(const Bytes& rom) {
        WriteFile(Path("boot.bin"), rom);
        const std::string config = "bootrom boot.bin\n";
        WriteFile(Path("config.txt"), Bytes(config.begin(), config.end()));
    }
    fs::path Path(const std::string& name = {}) const {
        const fs::path dir = dir_.path().toStdString();
        return name.empty() ? dir : dir / name;
    }

private:
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/kuvo_dbg_XXXXXX")};
};

BoardOptions NoThreads(const WorkDir& dir) {
    BoardOptions options;
    options.workDir = dir.Path();
    options.startThreads = false;
    return options;
}

// The whole program with its CPU thread, the main window shown (which
// presses Run).
std::unique_ptr<AppWindows> StartProgram(const WorkDir& dir) {
    StartOptions options;
    options.workDir = dir.Path();
    std::unique_ptr<AppWindows> windows = CreateWindows(options);
    windows->main->show();
    return windows;
}

QString Panel(int index) { return MainForm->StatusBar->PanelAt(index).text; }

void TypeBreakpoint(TDebugForm& form, const QString& text) {
    form.EditBP->setFocus();
    form.EditBP->clear();
    QTest::keyClicks(form.EditBP, text);
}

QString Line(const TDebugForm& form, int row) { return form.SourceList->item(row)->text(); }

}  // namespace

class DebuggerTest : public QObject {
    Q_OBJECT

private slots:
    void layoutAndCaptions();
    void breakpointField_data();
    void breakpointField();
    void typingInTheFieldDisarmsTheBreakpoint();
    void typingReplacesTheAddress_data();
    void typingReplacesTheAddress();
    void runAndStopSwitchTheWindow();
    void stepIntoRunsOneInstruction();
    void stepOverSetsTheBreakpointPastTheCall();
    void runStopsAtTheBreakpointWithTheThreadHeld();
    void stepOverRunsToTheReturnAddress();
    void resetWhileStoppedKeepsTheProcessorHeld();
    void menuResetWhileStoppedShowsTheResetProcessor();
    void closingTheWindowLetsTheBoardRun();
    void registersAndFlags();
    void memoryGridRows();
    void listingFollowsPaging_data();
    void listingFollowsPaging();
    void listingIsRebuiltOnlyWhenPCChanges();
    void listingBringsPCBackIntoView();
    void speedFigures_data();
    void speedFigures();
    void statisticsWithTheWindowHidden();
};

void DebuggerTest::layoutAndCaptions() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    QCOMPARE(DebugForm, &form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Z80 Debugger"));
    QCOMPARE(form.size(), QSize(550, 464));
    QCOMPARE(form.GrpSource->title(), QStringLiteral(" Disassembly Listing "));
    QCOMPARE(form.GrpRegs->title(), QStringLiteral(" Registers "));
    QCOMPARE(form.GrpFlags->title(), QStringLiteral(" Flags "));
    QCOMPARE(form.GrpMem->title(), QStringLiteral(" Memory "));
    QCOMPARE(form.GrpControl->title(), QStringLiteral(" Control "));
    QCOMPARE(form.BtnStep->text(), QStringLiteral("Step Into"));
    QCOMPARE(form.BtnRun->text(), QStringLiteral("Run"));
    QCOMPARE(form.BtnStepOver->text(), QStringLiteral("Step Over"));
    QCOMPARE(form.BtnReset->text(), QStringLiteral("Reset"));
    QCOMPARE(form.BtnTrace->text(), QStringLiteral("Trace"));
    QCOMPARE(form.TagSourceTrace->text(), QStringLiteral("Follow PC in Source Listing"));
    QCOMPARE(form.MemoryGrid->columnCount(), 10);
    QCOMPARE(form.MemoryGrid->rowCount(), 8);
    QCOMPARE(form.MemoryScroll->maximum(), 8184);
    QCOMPARE(form.MemoryScroll->pageStep(), 8);
    QVERIFY(!form.EditIM->isEnabled());
    QCOMPARE(form.CPUTimer->interval(), 5);
    QVERIFY(!form.Running());
}

void DebuggerTest::breakpointField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("breakpoint");
    QTest::newRow("not hexadecimal") << "12G0" << -1;
    QTest::newRow("vector") << "0038" << 0x0038;
    QTest::newRow("lower case") << "ab1f" << 0xAB1F;
    QTest::newRow("top") << "FFFF" << 0xFFFF;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("five digits kept to four") << "12345" << 0x1234;
}

void DebuggerTest::breakpointField() {
    QFETCH(QString, typed);
    QFETCH(int, breakpoint);
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    TypeBreakpoint(form, typed);
    form.ChkBP->click();
    QVERIFY(form.ChkBP->isChecked());
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), breakpoint);
    form.ChkBP->click();
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), -1);
}

void DebuggerTest::typingInTheFieldDisarmsTheBreakpoint() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x10000);  // none until armed
    TypeBreakpoint(form, QStringLiteral("0038"));
    form.ChkBP->click();
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x0038);
    QTest::keyClick(form.EditBP, Qt::Key_Backspace);
    QVERIFY(!form.ChkBP->isChecked());
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), -1);
    // Checking the box again arms the address now in the field.
    TypeBreakpoint(form, QStringLiteral("0100"));
    form.ChkBP->click();
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x0100);
}

// However the field got the keyboard, typing an address replaces the one
// shown (the field is always full, so typed digits had nowhere to go).
void DebuggerTest::typingReplacesTheAddress_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("clicked after its text") << 0;
    QTest::newRow("tabbed into") << 1;
    QTest::newRow("clicked after its text again") << 2;
    QTest::newRow("cursor on the second digit") << 3;
}

void DebuggerTest::typingReplacesTheAddress() {
    QFETCH(int, how);
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.EditBP->text(), QStringLiteral("FFFF"));
    QLineEdit* edit = form.EditBP;
    if (how == 1) {
        edit->setFocus(Qt::TabFocusReason);
    } else {
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 3, edit->height() / 2));
    }
    QTest::qWait(1);  // the selection made when the field takes the focus
    QVERIFY(edit->hasFocus());
    QString typed = QStringLiteral("0038"), expected = QStringLiteral("0038");
    if (how == 2) {
        edit->setCursorPosition(1);
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 3, edit->height() / 2));
        QTest::qWait(1);
    } else if (how == 3) {
        edit->setCursorPosition(1);
        typed = QStringLiteral("12");
        expected = QStringLiteral("F12F");
    }
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), expected);
    form.ChkBP->click();
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), expected.toInt(nullptr, 16));
}

void DebuggerTest::runAndStopSwitchTheWindow() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    QVERIFY(!form.Running());
    form.BtnRunClick();
    QVERIFY(form.Running());
    QCOMPARE(Panel(0), QStringLiteral("RUN"));
    QCOMPARE(form.BtnRun->text(), QStringLiteral("Stop"));
    for (QPushButton* b : {form.BtnStep, form.BtnStepOver, form.BtnReset}) QVERIFY(!b->isEnabled());
    form.BtnRunClick();
    QVERIFY(!form.Running());
    QCOMPARE(Panel(0), QStringLiteral("IDLE"));
    QCOMPARE(form.BtnRun->text(), QStringLiteral("Run"));
    for (QPushButton* b : {form.BtnStep, form.BtnStepOver, form.BtnReset}) QVERIFY(b->isEnabled());
    QVERIFY(!form.BtnTrace->isEnabled());
}

void DebuggerTest::stepIntoRunsOneInstruction() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    const uint64_t before = KUVOBoard->TotalTStates();
    const uint32_t expected[] = {0x0001, 0x0004, 0x0005, 0x0006, 0x0007, 0x0004};
    for (uint32_t pc : expected) {
        form.BtnStep->click();
        QCOMPARE(KUVOBoard->GetPC(), pc);
        QCOMPARE(form.EditPC->text(), QString::asprintf("%04X", pc));
        QVERIFY(Line(form, 0).startsWith(QString::asprintf("%04x: ", pc)));
    }
    QCOMPARE(KUVOBoard->Registers().SP, 0x8000u);
    QCOMPARE(KUVOBoard->Registers().AF >> 8, 1u);  // one inc a
    // di 4, ld sp 10, nop 4, nop 4, inc a 4, jp 10.
    QCOMPARE(KUVOBoard->TotalTStates() - before, uint64_t{36});
    // Running, the step buttons do nothing.
    form.BtnRunClick();
    form.BtnStepClick();
    form.BtnStepOverClick();
    QCOMPARE(KUVOBoard->GetPC(), 0x0004u);
}

void DebuggerTest::stepOverSetsTheBreakpointPastTheCall() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    TypeBreakpoint(form, QStringLiteral("0200"));
    const uint8_t call[] = {0xCD, 0x00, 0x20};  // call 0x2000
    std::copy(std::begin(call), std::end(call), KUVOBoard->Ram() + 0x1000);
    KUVOBoard->Registers().PC = 0x1000;
    form.BtnStepOver->click();
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x1003);
    QVERIFY(form.Running());
    QCOMPARE(Panel(0), QStringLiteral("RUN"));
    QCOMPARE(form.EditBP->text(), QStringLiteral("0200"));  // the field and the box are left alone
    QVERIFY(!form.ChkBP->isChecked());
    QCOMPARE(KUVOBoard->GetPC(), 0x1000u);  // nothing ran on this thread
}

void DebuggerTest::runStopsAtTheBreakpointWithTheThreadHeld() {
    WorkDir dir(kLoopProgram);
    std::unique_ptr<AppWindows> windows = StartProgram(dir);
    TDebugForm& form = *windows->debug;
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    QVERIFY(thread != nullptr);
    QVERIFY(form.Running());  // the main window's first show pressed Run
    form.show();
    // Running, the view follows the program from what the CPU thread hands over.
    QTRY_VERIFY(QStringList({"0004", "0005", "0006", "0007"}).contains(form.EditPC->text()));
    QTRY_VERIFY(Line(form, 0).startsWith(QStringLiteral("000")));
    // The memory rows are read by the CPU thread between its slices.
    QTRY_COMPARE(form.MemoryGrid->item(0, 1)->text(), QStringLiteral("f3"));
    form.MemoryScroll->setValue(1);
    QTRY_COMPARE(form.MemoryGrid->item(0, 0)->text(), QStringLiteral("0008"));
    QCOMPARE(form.MemoryGrid->item(0, 1)->text(), QStringLiteral("04"));  // jp 0x0004's low byte

    for (int round = 0; round < 3; ++round) {
        TypeBreakpoint(form, QStringLiteral("0006"));
        form.ChkBP->click();
        QTRY_VERIFY(!form.Running());
        QCOMPARE(Panel(0), QStringLiteral("IDLE"));
        QCOMPARE(form.BtnRun->text(), QStringLiteral("Run"));
        QVERIFY(form.BtnStep->isEnabled());
        QVERIFY(thread->IsHeld());
        QCOMPARE(KUVOBoard->GetPC(), 0x0006u);
        QCOMPARE(form.EditPC->text(), QStringLiteral("0006"));
        QCOMPARE(Line(form, 0), QStringLiteral("0006: inc    a"));
        // Held: nothing else moves the processor.
        const uint64_t total = KUVOBoard->TotalTStates();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        QCOMPARE(KUVOBoard->TotalTStates(), total);
        const uint32_t a = KUVOBoard->Registers().AF >> 8;
        form.BtnStep->click();
        QCOMPARE(KUVOBoard->GetPC(), 0x0007u);
        QCOMPARE(KUVOBoard->Registers().AF >> 8, (a + 1) & 0xFF);
        QCOMPARE(KUVOBoard->TotalTStates(), total + 4);
        form.BtnStep->click();
        QCOMPARE(KUVOBoard->GetPC(), 0x0004u);
        // Run releases the thread; the breakpoint is still set, so the loop
        // stops there again.
        form.BtnRun->click();
        QTRY_VERIFY(!form.Running());
        QCOMPARE(KUVOBoard->GetPC(), 0x0006u);
        // Disarm and run on.
        form.ChkBP->click();
        QCOMPARE(KUVOBoard->BreakpointAddress.load(), -1);
        form.BtnRun->click();
        QVERIFY(form.Running());
        const QString r = form.EditR->text();
        QTRY_VERIFY(form.EditR->text() != r);
    }
    windows->main->close();
    QVERIFY(KUVOBoard == nullptr);
}

void DebuggerTest::stepOverRunsToTheReturnAddress() {
    WorkDir dir({0xF3, 0x31, 0x00, 0x80, 0x18, 0xFE});  // di; ld sp,0x8000; jr $
    std::unique_ptr<AppWindows> windows = StartProgram(dir);
    TDebugForm& form = *windows->debug;
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates > 0);
    form.BtnRun->click();  // Stop: the CPU thread holds
    QVERIFY(!form.Running());
    QVERIFY(KUVOBoard->GetCpuThread()->IsHeld());
    const uint8_t caller[] = {0xCD, 0x00, 0x20, 0x18, 0xFE};  // call 0x2000; jr $
    std::copy(std::begin(caller), std::end(caller), KUVOBoard->Ram() + 0x1000);
    KUVOBoard->Ram()[0x2000] = 0x3C;  // inc a
    KUVOBoard->Ram()[0x2001] = 0xC9;  // ret
    KUVOBoard->Registers().PC = 0x1000;
    KUVOBoard->Registers().AF = 0;
    form.BtnStepOver->click();
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x1003);
    QTRY_VERIFY(!form.Running());
    QCOMPARE(KUVOBoard->GetPC(), 0x1003u);
    QCOMPARE(KUVOBoard->Registers().SP, 0x8000u);
    QCOMPARE(KUVOBoard->Registers().AF >> 8, 1u);
    QCOMPARE(Panel(0), QStringLiteral("IDLE"));
}

void DebuggerTest::resetWhileStoppedKeepsTheProcessorHeld() {
    WorkDir dir(kLoopProgram);
    std::unique_ptr<AppWindows> windows = StartProgram(dir);
    TDebugForm& form = *windows->debug;
    form.show();
    QTRY_VERIFY(QStringList({"0004", "0005", "0006", "0007"}).contains(form.EditPC->text()));
    form.BtnRun->click();
    QVERIFY(KUVOBoard->GetCpuThread()->IsHeld());
    form.BtnReset->click();
    QCOMPARE(KUVOBoard->GetPC(), 0x0000u);
    QCOMPARE(form.EditPC->text(), QStringLiteral("0000"));
    QCOMPARE(Line(form, 0), QStringLiteral("0000: di"));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    QVERIFY(KUVOBoard->GetCpuThread()->IsHeld());
    QCOMPARE(KUVOBoard->GetPC(), 0x0000u);
    form.BtnStep->click();
    QCOMPARE(KUVOBoard->GetPC(), 0x0001u);
}

// Control > Reset (Cold Boot) while the debugger is stopped: the window shows
// the processor held at 0000 at once, not the state before the reset.
void DebuggerTest::menuResetWhileStoppedShowsTheResetProcessor() {
    WorkDir dir(kLoopProgram);
    std::unique_ptr<AppWindows> windows = StartProgram(dir);
    TDebugForm& form = *windows->debug;
    form.show();
    QTRY_VERIFY(QStringList({"0004", "0005", "0006", "0007"}).contains(form.EditPC->text()));
    form.BtnRun->click();
    QVERIFY(KUVOBoard->GetCpuThread()->IsHeld());
    QVERIFY(form.EditSP->text() == QStringLiteral("8000"));
    windows->main->IPLColdBoot1->trigger();
    QVERIFY(!form.Running());
    QVERIFY(KUVOBoard->GetCpuThread()->IsHeld());
    QCOMPARE(KUVOBoard->GetPC(), 0x0000u);
    QCOMPARE(form.EditPC->text(), QStringLiteral("0000"));
    QCOMPARE(form.EditSP->text().toLower(), QStringLiteral("%1").arg(KUVOBoard->Registers().SP, 4, 16, QChar(u'0')));
    QCOMPARE(Line(form, 0), QStringLiteral("0000: di"));
    QCOMPARE(form.SourceList->verticalScrollBar()->value(), 0);
}

void DebuggerTest::closingTheWindowLetsTheBoardRun() {
    WorkDir dir(kLoopProgram);
    std::unique_ptr<AppWindows> windows = StartProgram(dir);
    TDebugForm& form = *windows->debug;
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    form.show();
    QTRY_VERIFY(QStringList({"0004", "0005", "0006", "0007"}).contains(form.EditPC->text()));
    form.BtnRun->click();  // stopped: held
    QVERIFY(thread->IsHeld());
    TypeBreakpoint(form, QStringLiteral("0006"));
    form.ChkBP->click();
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x0006);

    // Closed while stopped, with the breakpoint armed: the board runs on,
    // the breakpoint only ending each slice that reaches it.
    form.close();
    QVERIFY(form.Running());
    QCOMPARE(Panel(0), QStringLiteral("RUN"));
    const uint64_t total = KUVOBoard->TotalTStates();
    QTRY_VERIFY(KUVOBoard->TotalTStates() > total + 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QCoreApplication::processEvents();
    QVERIFY(form.Running());
    QVERIFY(!thread->IsHeld());
    form.ChkBP->click();  // disarmed: full speed
    const uint64_t later = KUVOBoard->TotalTStates();
    QTRY_VERIFY(KUVOBoard->TotalTStates() > later + 1000000);
    form.ChkBP->click();  // armed again

    // Shown again, the breakpoint holds the board as before.
    form.show();
    QTRY_VERIFY(!form.Running());
    QVERIFY(thread->IsHeld());
    QCOMPARE(KUVOBoard->GetPC(), 0x0006u);
    windows->main->close();
}

void DebuggerTest::registersAndFlags() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    Z80Registers& r = KUVOBoard->Registers();
    r.AF = 0x12A5;  // S, 5, P, C
    r.AF_ = 0x345A;  // Z, H, 3, N
    r.BC = 0xBEEF;
    r.IX = 0x0102;
    r.SP = 0xFFFE;
    r.HL_ = 0x00AB;
    r.I = 0x3F;
    r.IM = 2;
    r.R = 0x0001F2A3;
    form.show();
    QCOMPARE(form.EditAF->text(), QStringLiteral("12A5"));
    QCOMPARE(form.EditBC->text(), QStringLiteral("BEEF"));
    QCOMPARE(form.EditIX->text(), QStringLiteral("0102"));
    QCOMPARE(form.EditSP->text(), QStringLiteral("FFFE"));
    QCOMPARE(form.EditAAF->text(), QStringLiteral("345A"));
    QCOMPARE(form.EditAHL->text(), QStringLiteral("00AB"));
    QCOMPARE(form.EditI->text(), QStringLiteral("3F"));
    QCOMPARE(form.EditIM->text(), QStringLiteral("02"));
    QCOMPARE(form.EditR->text(), QStringLiteral("0001F2A3"));
    const bool pri[] = {true, false, true, false, false, true, false, true};
    const bool alt[] = {false, true, false, true, true, false, true, false};
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(form.FlagsPri[static_cast<std::size_t>(i)]->isChecked(), pri[i]);
        QCOMPARE(form.FlagsAlt[static_cast<std::size_t>(i)]->isChecked(), alt[i]);
    }
}

void DebuggerTest::memoryGridRows() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    uint8_t* ram = KUVOBoard->Ram();
    for (int i = 0; i < 64; ++i) ram[0x0700 + i] = static_cast<uint8_t>(0x40 + i);
    form.show();
    form.MemoryScroll->setValue(224);
    for (int row = 0; row < 8; ++row)
        QCOMPARE(form.MemoryGrid->item(row, 0)->text(), QString::asprintf("%04x", 0x0700 + row * 8));
    QCOMPARE(form.MemoryGrid->item(7, 8)->text(), QStringLiteral("7f"));  // 0x073F
    QCOMPARE(form.MemoryGrid->item(1, 1)->text(), QStringLiteral("48"));  // 0x0708
    QCOMPARE(form.MemoryGrid->item(1, 9)->text(), QStringLiteral("HIJKLMNO"));
    QCOMPARE(form.MemoryGrid->item(7, 9)->text(), QStringLiteral("xyz{|}~\x7f"));

    // Characters: only 0x20-0x7F show as themselves.
    const uint8_t bytes[] = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF};
    std::copy(std::begin(bytes), std::end(bytes), ram + 0x1000);
    form.MemoryScroll->setValue(0x200);
    QCOMPARE(form.MemoryGrid->item(0, 0)->text(), QStringLiteral("1000"));
    QCOMPARE(form.MemoryGrid->item(0, 9)->text(), QStringLiteral(".. A~\x7f.."));
    QCOMPARE(form.MemoryGrid->item(0, 8)->text(), QStringLiteral("ff"));

    // The last position shows 0xFFC0-0xFFFF.
    form.MemoryScroll->setValue(form.MemoryScroll->maximum());
    QCOMPARE(form.MemoryScroll->maximum(), 8184);
    QCOMPARE(form.MemoryGrid->item(0, 0)->text(), QStringLiteral("ffc0"));
    QCOMPARE(form.MemoryGrid->item(7, 0)->text(), QStringLiteral("fff8"));

    // Memory written since is shown only when the position changes or the
    // window is shown again.
    form.MemoryScroll->setValue(0x200);
    ram[0x1000] = 0x41;
    form.RefreshView();
    QCOMPARE(form.MemoryGrid->item(0, 1)->text(), QStringLiteral("00"));
    form.hide();
    form.show();
    QCOMPARE(form.MemoryGrid->item(0, 1)->text(), QStringLiteral("41"));
    QCOMPARE(form.MemoryGrid->columnWidth(0), 40);
    QCOMPARE(form.MemoryGrid->columnWidth(9), 80);
}

void DebuggerTest::listingFollowsPaging_data() {
    QTest::addColumn<int>("memSelect");
    QTest::addColumn<int>("pc");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // RAM 0x8000: ld b,$11; RAM 0x18000: ld a,$42; RAM 0x7FFFE: jp and one
    // byte, the rest past the end of RAM; boot ROM 0x1FF: ld bc, its operand
    // from RAM 0x0000; RAM 0xFFFF: nop, then the lines past 0xFFFF.
    QTest::newRow("page 3") << 0x03 << 0x8000 << "8000: ld     a,$42" << "8002: nop";
    QTest::newRow("page 1") << 0x01 << 0x8000 << "8000: ld     b,$11" << "8002: nop";
    QTest::newRow("page 0") << 0x00 << 0x8000 << "8000: ld     b,$11" << "8002: nop";
    QTest::newRow("page 15 at the end of RAM") << 0x0F << 0xFFFE << "fffe: jp     $ff34" << "10001: nop";
    QTest::newRow("boot ROM into RAM") << 0x00 << 0x01FF << "01ff: ld     bc,$1234" << "0202: nop";
    QTest::newRow("past 0xFFFF") << 0x01 << 0xFFFF << "ffff: nop" << "10000: ld     b,$22";
}

void DebuggerTest::listingFollowsPaging() {
    QFETCH(int, memSelect);
    QFETCH(int, pc);
    QFETCH(QString, first);
    QFETCH(QString, second);
    Bytes rom(512, 0x00);
    rom[0x1FF] = 0x01;  // ld bc,nn
    WorkDir dir(rom);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    uint8_t* ram = KUVOBoard->Ram();
    ram[0x0000] = 0x34;
    ram[0x0001] = 0x12;
    ram[0x8000] = 0x06;  // ld b,$11
    ram[0x8001] = 0x11;
    ram[0x10000] = 0x06;  // ld b,$22
    ram[0x10001] = 0x22;
    ram[0x18000] = 0x3E;  // ld a,$42
    ram[0x18001] = 0x42;
    ram[0x7FFFE] = 0xC3;  // jp $ff34 (0xFF from past the end)
    ram[0x7FFFF] = 0x34;
    KUVOBoard->sys_mem_select = static_cast<uint8_t>(memSelect);
    KUVOBoard->Registers().PC = static_cast<uint32_t>(pc);
    form.show();
    QCOMPARE(form.SourceList->count(), 50);
    QCOMPARE(Line(form, 0), first);
    QCOMPARE(Line(form, 1), second);
}

void DebuggerTest::listingIsRebuiltOnlyWhenPCChanges() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    QCOMPARE(Line(form, 0), QStringLiteral("0000: di"));
    QCOMPARE(Line(form, 1), QStringLiteral("0001: ld     sp,$8000"));
    QCOMPARE(Line(form, 2), QStringLiteral("0004: nop"));
    KUVOBoard->Registers().PC = 0x1000;  // four nops in RAM
    form.RefreshView();
    QCOMPARE(Line(form, 0), QStringLiteral("1000: nop"));
    KUVOBoard->Ram()[0x1001] = 0x3C;  // inc a, not listed until PC moves
    form.RefreshView();
    QCOMPARE(Line(form, 1), QStringLiteral("1001: nop"));
    form.BtnStep->click();
    QCOMPARE(Line(form, 0), QStringLiteral("1001: inc    a"));
    // Not following PC, the listing stays as it is.
    form.TagSourceTrace->setChecked(false);
    form.BtnStep->click();
    QCOMPARE(Line(form, 0), QStringLiteral("1001: inc    a"));
    form.TagSourceTrace->setChecked(true);
    form.RefreshView();
    QCOMPARE(Line(form, 0), QStringLiteral("1002: nop"));
}

// The listing's first line is PC's and is marked; whatever the user scrolled
// to, a step, a stop or showing the window again brings it back into view.
void DebuggerTest::listingBringsPCBackIntoView() {
    WorkDir dir({0xF3, 0x31, 0x00, 0x80, 0x00, 0x18, 0xFE});  // di; ld sp,0x8000; nop; jr $
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar* scroll = form.SourceList->verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    const QListWidgetItem* pcLine = form.SourceList->item(0);
    const QListWidgetItem* next = form.SourceList->item(1);
    QVERIFY(pcLine->font().bold() && !next->font().bold());
    QVERIFY(pcLine->background() != next->background());

    const std::pair<const char*, std::function<void()>> actions[] = {
        {"step into", [&] { form.BtnStep->click(); }},
        {"step into at jr $, PC unchanged", [&] { form.BtnStep->click(); }},
        {"window shown again", [&] {
             form.close();
             form.BtnRunClick();  // closing ran the board on: stop again
             scroll->setValue(scroll->maximum());
             form.show();
         }},
        {"stop", [&] {
             form.BtnRunClick();
             form.BtnRunClick();
         }},
        {"reset", [&] { form.BtnReset->click(); }},
    };
    form.BtnStep->click();
    form.BtnStep->click();  // at the nop before jr $
    for (const auto& [what, action] : actions) {
        scroll->setValue(scroll->maximum());
        action();
        QVERIFY2(scroll->value() == 0, what);
        QVERIFY2(form.SourceList->item(0)->text().startsWith(form.EditPC->text()), what);
    }
}

void DebuggerTest::speedFigures_data() {
    QTest::addColumn<uint32_t>("tstates");
    QTest::addColumn<uint32_t>("frames");
    QTest::addColumn<uint32_t>("elapsed");
    QTest::addColumn<QString>("mhz");
    QTest::addColumn<QString>("fps");
    QTest::newRow("3.3 MHz") << 1650000u << 36u << 500u << " 3.3 MHz" << " 72 FPS";
    QTest::newRow("full speed") << 16650000u << 60u << 501u << "33.2 MHz" << "120 FPS";
    QTest::newRow("nothing") << 0u << 0u << 700u << " 0.0 MHz" << "  0 FPS";
    QTest::newRow("first tick after a day up") << 1650000u << 36u << 86400000u << " 0.0 MHz" << "  0 FPS";
}

void DebuggerTest::speedFigures() {
    QFETCH(uint32_t, tstates);
    QFETCH(uint32_t, frames);
    QFETCH(uint32_t, elapsed);
    QFETCH(QString, mhz);
    QFETCH(QString, fps);
    QCOMPARE(TDebugForm::SpeedText(tstates, elapsed), mhz);
    QCOMPARE(TDebugForm::FrameRateText(frames, elapsed), fps);
}

void DebuggerTest::statisticsWithTheWindowHidden() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    QVERIFY(!form.isVisible());
    BoardStatistics& stats = KUVOBoard->Statistics();
    stats.executedTStates = 1650000;
    stats.frames = 36;
    // The first tick measures from the start of the tick count, long ago.
    form.DoCPU();
    QCOMPARE(Panel(1), QStringLiteral(" 0.0 MHz"));
    QCOMPARE(Panel(2), QStringLiteral("  0 FPS"));
    QCOMPARE(stats.executedTStates.load(), 0u);
    QCOMPARE(stats.frames.load(), 0u);
    // Running, the timer updates the panels about twice a second.
    form.BtnRunClick();
    stats.executedTStates = 1650000;
    stats.frames = 36;
    QTRY_VERIFY_WITH_TIMEOUT(stats.frames.load() == 0, 2000);
    QVERIFY(Panel(1).endsWith(QStringLiteral(" MHz")));
    QVERIFY(Panel(1) != QStringLiteral(" 0.0 MHz"));
    QVERIFY(Panel(2).endsWith(QStringLiteral(" FPS")));
    QVERIFY(!form.isVisible());
}

QTEST_MAIN(DebuggerTest)
#include "debugger_test.moc"

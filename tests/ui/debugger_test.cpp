// The debugger window on Qt's offscreen platform: the breakpoint field, Step
// Into, Step Over and Step Out, Run to Cursor, runs that stop at the
// breakpoint with the CPU thread held, the memory grid, the listing's paging
// rule and symbols, register and memory edits, the keys and the speed
// figures; and its tools: the breakpoint list, the call stack and the trace.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "machine/z80_thread.h"
#include "ui/debug_tools_form.h"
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

void WriteText(const fs::path& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

// Puts code into system RAM (the lower half, as the processor sees it).
void Poke(uint32_t address, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), KUVOBoard->Ram() + address);
}

// The whole program, the debugger shown and then stopped with its CPU thread held.
std::unique_ptr<AppWindows> StartStopped(const WorkDir& dir) {
    std::unique_ptr<AppWindows> windows = StartProgram(dir);
    TDebugForm& form = *windows->debug;
    form.show();
    if (!QTest::qWaitFor([] { return KUVOBoard->Statistics().executedTStates > 0; })) return windows;
    form.BtnRun->click();
    return windows;
}

// From the stopped window: Run, and a while later the board still runs (no
// stop was left behind). The counter is read while the processor is held.
bool RunsOn(TDebugForm& form) {
    const uint64_t total = KUVOBoard->TotalTStates();
    form.BtnRun->click();
    QTest::qWait(150);
    const bool running = form.Running();
    form.BtnRun->click();
    return running && KUVOBoard->TotalTStates() > total + 100000;
}

// The listing's row with this address (its instruction, not a label), or -1.
int RowOf(const TDebugForm& form, uint32_t address) {
    for (int row = 0; row < form.SourceList->count(); ++row)
        if (form.ListingAddress(row) == static_cast<int>(address) && !Line(form, row).endsWith(u':'))
            return row;
    return -1;
}

// The message the window showed last, closed; empty when none.
QString TakeMessage(QWidget& window) {
    QString text;
    for (QMessageBox* box : window.findChildren<QMessageBox*>(QStringLiteral("DebuggerMessage"))) {
        if (box->isVisible()) text = box->text();
        box->close();
    }
    QCoreApplication::processEvents();
    return text;
}

// A program that writes a rising count to 0xC000: di; ld sp,0x8000; then at
// 0x0004: inc a; ld (0xC000),a; jr 0x0004.
const Bytes kStoreProgram = {0xF3, 0x31, 0x00, 0x80, 0x3C, 0x32, 0x00, 0xC0, 0x18, 0xFA};
// di; ld sp,0x8000; jr $
const Bytes kIdleProgram = {0xF3, 0x31, 0x00, 0x80, 0x18, 0xFE};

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
    void stepOverSetsATemporaryStopPastTheCall();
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
    void stepOverIsStepIntoOnOtherInstructions_data();
    void stepOverIsStepIntoOnOtherInstructions();
    void stepOutOfNestedCalls();
    void runToCursor();
    void conditionalBreakpointFromTheList();
    void watchpointStopsTheBoard();
    void listEditsAndErrors();
    void breakpointFieldIsTheListsFirstRow();
    void registerEdits();
    void memoryCellEdits();
    void memoryGridRefreshesAfterAStep();
    void listingShowsSymbols();
    void goToAddress();
    void shortcuts();
    void traceViewAndExport();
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
    for (QPushButton* b : {form.BtnStep, form.BtnStepOver, form.BtnStepOut, form.BtnReset})
        QVERIFY(!b->isEnabled());
    form.BtnRunClick();
    QVERIFY(!form.Running());
    QCOMPARE(Panel(0), QStringLiteral("IDLE"));
    QCOMPARE(form.BtnRun->text(), QStringLiteral("Run"));
    for (QPushButton* b : {form.BtnStep, form.BtnStepOver, form.BtnStepOut, form.BtnReset})
        QVERIFY(b->isEnabled());
    QVERIFY(form.BtnTrace->isEnabled());  // opens the breakpoint list, call stack and trace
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

// Step Over on a call runs to a temporary stop of the debugger past it; the
// user's breakpoint is not touched.
void DebuggerTest::stepOverSetsATemporaryStopPastTheCall() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    TypeBreakpoint(form, QStringLiteral("0200"));
    const uint8_t call[] = {0xCD, 0x00, 0x20};  // call 0x2000
    std::copy(std::begin(call), std::end(call), KUVOBoard->Ram() + 0x1000);
    KUVOBoard->Registers().PC = 0x1000;
    form.BtnStepOver->click();
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x10000);
    QVERIFY(KUVOBoard->Debugger().HasTemporaryStop());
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
    // Past di and ld sp (14 T-states): the stop may come right after the
    // first instruction handed to the devices.
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates > 14);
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
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x10000);  // the user's breakpoint is left alone
    QTRY_VERIFY(!form.Running());
    QCOMPARE(KUVOBoard->GetPC(), 0x1003u);
    QCOMPARE(KUVOBoard->Registers().SP, 0x8000u);
    QCOMPARE(KUVOBoard->Registers().AF >> 8, 1u);
    QCOMPARE(Panel(0), QStringLiteral("IDLE"));
    QCOMPARE(form.StopText(), QStringLiteral("Step"));
    // The step's stop is gone once reached: Run goes on at jr $.
    QVERIFY(RunsOn(form));
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x10000);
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
    QCOMPARE(form.EditSP->text().toLower(),
             QStringLiteral("%1").arg(KUVOBoard->Registers().SP, 4, 16, QChar(u'0')));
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
    r.AF = 0x12A5;   // S, 5, P, C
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
    QTest::newRow("page 3") << 0x03 << 0x8000 << "8000: ld     a,$42"
                            << "8002: nop";
    QTest::newRow("page 1") << 0x01 << 0x8000 << "8000: ld     b,$11"
                            << "8002: nop";
    QTest::newRow("page 0") << 0x00 << 0x8000 << "8000: ld     b,$11"
                            << "8002: nop";
    QTest::newRow("page 15 at the end of RAM") << 0x0F << 0xFFFE << "fffe: jp     $ff34"
                                               << "10001: nop";
    QTest::newRow("boot ROM into RAM") << 0x00 << 0x01FF << "01ff: ld     bc,$1234"
                                       << "0202: nop";
    QTest::newRow("past 0xFFFF") << 0x01 << 0xFFFF << "ffff: nop"
                                 << "10000: ld     b,$22";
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
        {"window shown again",
         [&] {
             form.close();
             form.BtnRunClick();  // closing ran the board on: stop again
             scroll->setValue(scroll->maximum());
             form.show();
         }},
        {"stop",
         [&] {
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
    QTest::newRow("3.3 MHz") << 1650000u << 36u << 500u << " 3.3 MHz"
                             << " 72 FPS";
    QTest::newRow("full speed") << 16650000u << 60u << 501u << "33.2 MHz"
                                << "120 FPS";
    QTest::newRow("nothing") << 0u << 0u << 700u << " 0.0 MHz"
                             << "  0 FPS";
    QTest::newRow("first tick after a day up") << 1650000u << 36u << 86400000u << " 0.0 MHz"
                                               << "  0 FPS";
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

// Only a call, a restart or a repeating block instruction is stepped over;
// anything else is one step into, and never runs away.
void DebuggerTest::stepOverIsStepIntoOnOtherInstructions_data() {
    QTest::addColumn<Bytes>("code");
    QTest::addColumn<uint32_t>("pc");
    QTest::newRow("jp") << Bytes{0xC3, 0x00, 0x30} << 0x3000u;
    QTest::newRow("jr") << Bytes{0x18, 0x10} << 0x1012u;
    QTest::newRow("ret") << Bytes{0xC9} << 0x2345u;
    QTest::newRow("inc a") << Bytes{0x3C} << 0x1001u;
}

void DebuggerTest::stepOverIsStepIntoOnOtherInstructions() {
    QFETCH(Bytes, code);
    QFETCH(uint32_t, pc);
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    Poke(0x1000, code);
    Poke(0x7FFE, {0x45, 0x23});  // ret's address
    KUVOBoard->Registers().PC = 0x1000;
    KUVOBoard->Registers().SP = 0x7FFE;
    form.BtnStepOver->click();
    QVERIFY(!form.Running());
    QCOMPARE(KUVOBoard->GetPC(), pc);
    QCOMPARE(form.EditPC->text(), QString::asprintf("%04X", pc));
    QVERIFY(!KUVOBoard->Debugger().HasTemporaryStop());
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x10000);
}

// Step Out from a routine called by a routine returns to each caller in turn;
// the call stack lists the frames, innermost first, and a double-click lists
// the code at a frame's return address.
void DebuggerTest::stepOutOfNestedCalls() {
    WorkDir dir(kIdleProgram);
    std::unique_ptr<AppWindows> windows = StartStopped(dir);
    TDebugForm& form = *windows->debug;
    Poke(0x1000, {0xCD, 0x00, 0x20, 0x18, 0xFE});  // call 0x2000; jr $
    Poke(0x2000, {0xCD, 0x00, 0x30, 0x3C, 0xC9});  // call 0x3000; inc a; ret
    Poke(0x3000, {0x04, 0x04, 0xC9});              // inc b; inc b; ret
    KUVOBoard->Registers().PC = 0x1000;
    KUVOBoard->Registers().SP = 0x8000;
    form.BtnTrace->click();
    for (int i = 0; i < 3; ++i) form.BtnStep->click();  // into both calls, then inc b
    QCOMPARE(KUVOBoard->GetPC(), 0x3001u);
    QTableWidget* stack = form.Tools->CallList;
    QCOMPARE(stack->rowCount(), 2);
    QCOMPARE(stack->item(0, TDebugToolsForm::ColReturn)->text(), QStringLiteral("2003"));
    QCOMPARE(stack->item(0, TDebugToolsForm::ColRoutine)->text(), QStringLiteral("3000"));
    QCOMPARE(stack->item(0, TDebugToolsForm::ColSp)->text(), QStringLiteral("7FFC"));
    QCOMPARE(stack->item(1, TDebugToolsForm::ColReturn)->text(), QStringLiteral("1003"));

    emit stack->cellDoubleClicked(1, 0);
    QCOMPARE(Line(form, 0), QStringLiteral("1003: jr     $1003"));
    QVERIFY(!form.TagSourceTrace->isChecked());

    form.BtnStepOut->click();
    QTRY_VERIFY(!form.Running());
    QCOMPARE(KUVOBoard->GetPC(), 0x2003u);
    QCOMPARE(KUVOBoard->Registers().SP, 0x7FFEu);
    QCOMPARE(KUVOBoard->Registers().BC >> 8, 2u);
    QCOMPARE(form.StopText(), QStringLiteral("Step Out"));
    QCOMPARE(form.Tools->StatusLine->text(), QStringLiteral("Step Out"));
    QCOMPARE(stack->rowCount(), 1);
    QVERIFY(form.TagSourceTrace->isChecked());  // the stop brings the listing back to PC
    QCOMPARE(Line(form, form.PcRow()), QStringLiteral("2003: inc    a"));

    form.BtnStepOut->click();
    QTRY_VERIFY(!form.Running());
    QCOMPARE(KUVOBoard->GetPC(), 0x1003u);
    QCOMPARE(KUVOBoard->Registers().SP, 0x8000u);
    QCOMPARE(stack->rowCount(), 0);
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x10000);
    windows->main->close();
}

void DebuggerTest::runToCursor() {
    WorkDir dir(kLoopProgram);
    std::unique_ptr<AppWindows> windows = StartStopped(dir);
    TDebugForm& form = *windows->debug;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(form.GoToAddress(QStringLiteral("4")));  // PC may be past 0x0006
        const int row = RowOf(form, 0x0006);
        QVERIFY(row >= 0);
        form.SourceList->setCurrentRow(row);
        form.ActRunToCursor->trigger();
        QTRY_VERIFY(!form.Running());
        QCOMPARE(KUVOBoard->GetPC(), 0x0006u);
        QCOMPARE(form.StopText(), QStringLiteral("Run to 0006"));
        QVERIFY(KUVOBoard->GetCpuThread()->IsHeld());
        form.BtnStep->click();  // away from the cursor, to run there again
    }
    // The run's stop is gone once reached.
    form.BtnRun->click();
    QTest::qWait(50);
    QVERIFY(form.Running());
    QVERIFY(KUVOBoard->Debugger().Breakpoints().empty());
    windows->main->close();
}

// A breakpoint added to the list while the board runs, with a condition,
// stops the board; the status line names it.
void DebuggerTest::conditionalBreakpointFromTheList() {
    WorkDir dir(kLoopProgram);
    std::unique_ptr<AppWindows> windows = StartProgram(dir);
    TDebugForm& form = *windows->debug;
    form.show();
    form.BtnTrace->click();
    QVERIFY(form.Running());
    QCOMPARE(form.Tools->StatusLine->text(), QStringLiteral("Running"));
    form.Tools->EditEntry->setText(QStringLiteral("0x0007 if a == 0x40"));
    QVERIFY(form.Tools->AddBreakpoint());
    for (int round = 0; round < 2; ++round) {
        QTRY_VERIFY(!form.Running());
        QCOMPARE(KUVOBoard->GetPC(), 0x0007u);
        QCOMPARE(KUVOBoard->Registers().AF >> 8, 0x40u);
        const int id = KUVOBoard->Debugger().Breakpoints().front().id;
        QCOMPARE(form.StopText(), QStringLiteral("Breakpoint %1 at 0007").arg(id));
        QCOMPARE(form.Tools->StatusLine->text(), form.StopText());
        QCOMPARE(form.Tools->BreakList->item(1, TDebugToolsForm::ColHits)->text(),
                 QString::number(round + 1));
        QVERIFY(form.SourceList->item(form.PcRow())->font().bold());
        form.BtnRun->click();
    }
    // Changed so that it never holds, then removed while running.
    QTRY_VERIFY(!form.Running());
    form.Tools->BreakList->item(1, TDebugToolsForm::ColCondition)
        ->setText(QStringLiteral("a == 0x40 && b == 7"));
    form.BtnRun->click();
    form.Tools->BreakList->setCurrentCell(1, 0);
    form.Tools->RemoveSelected();
    QCOMPARE(form.Tools->BreakList->rowCount(), 1);
    QTest::qWait(100);
    QVERIFY(form.Running());
    form.BtnRun->click();
    QVERIFY(KUVOBoard->Debugger().Breakpoints().empty());
    QCOMPARE(form.StopText(), QStringLiteral("Stopped"));
    QCOMPARE(form.Tools->StatusLine->text(), QStringLiteral("Stopped"));
    windows->main->close();
}

void DebuggerTest::watchpointStopsTheBoard() {
    WorkDir dir(kStoreProgram);
    std::unique_ptr<AppWindows> windows = StartProgram(dir);
    TDebugForm& form = *windows->debug;
    form.show();
    form.BtnTrace->click();
    form.Tools->EditEntry->setText(QStringLiteral("w:0xC000-0xC0FF if value == 0x20"));
    QVERIFY(form.Tools->AddWatchpoint());
    QTRY_VERIFY(!form.Running());
    const int id = KUVOBoard->Debugger().Watchpoints().front().id;
    QCOMPARE(form.StopText(), QStringLiteral("Watchpoint %1: write 0xC000 = 0x20 by 0x0005").arg(id));
    QCOMPARE(KUVOBoard->GetPC(), 0x0008u);  // after the storing instruction
    QCOMPARE(KUVOBoard->PeekMemory(0xC000), 0x20);
    QTableWidget* list = form.Tools->BreakList;
    QCOMPARE(list->item(1, TDebugToolsForm::ColKind)->text(), QStringLiteral("Watch w %1").arg(id));
    QCOMPARE(list->item(1, TDebugToolsForm::ColAddress)->text(), QStringLiteral("0xC000-0xC0FF"));
    QCOMPARE(list->item(1, TDebugToolsForm::ColCondition)->text(), QStringLiteral("value == 0x20"));
    // Disabled in the list: the program runs on.
    list->item(1, TDebugToolsForm::ColEnabled)->setCheckState(Qt::Unchecked);
    QVERIFY(!KUVOBoard->Debugger().Watchpoints().front().enabled);
    QVERIFY(RunsOn(form));
    windows->main->close();
}

// The list's entries edited in place; a bad entry is refused with the
// parser's message and the old settings stay.
void DebuggerTest::listEditsAndErrors() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    form.BtnTrace->click();
    TDebugToolsForm& tools = *form.Tools;
    DebugCore& core = KUVOBoard->Debugger();

    const std::pair<const char*, bool (TDebugToolsForm::*)()> refused[] = {
        {"0x10 if a ==", &TDebugToolsForm::AddBreakpoint},
        {"nowhere", &TDebugToolsForm::AddBreakpoint},
        {"x:0x8000", &TDebugToolsForm::AddWatchpoint},
        {"w:0x9000-0x8000", &TDebugToolsForm::AddWatchpoint},
    };
    for (const auto& [text, add] : refused) {
        tools.EditEntry->setText(QString::fromLatin1(text));
        QVERIFY2(!(tools.*add)(), text);
        QVERIFY2(TakeMessage(form).startsWith(QString::fromLatin1(text) + QStringLiteral(": ")), text);
    }
    QVERIFY(core.Breakpoints().empty() && core.Watchpoints().empty());

    tools.EditEntry->setText(QStringLiteral("0x0006"));
    QVERIFY(tools.AddBreakpoint());
    QCOMPARE(tools.BreakList->rowCount(), 2);
    QTableWidget* list = tools.BreakList;
    list->item(1, TDebugToolsForm::ColCondition)->setText(QStringLiteral("b == 2"));
    QCOMPARE(core.Breakpoints().front().condition, std::string("b == 2"));
    list->item(1, TDebugToolsForm::ColHitCount)->setText(QStringLiteral("3"));
    QCOMPARE(core.Breakpoints().front().hitCount, 3u);
    list->item(1, TDebugToolsForm::ColLog)->setText(QStringLiteral("a={a}"));
    QCOMPARE(core.Breakpoints().front().logMessage, std::string("a={a}"));
    list->item(1, TDebugToolsForm::ColEnabled)->setCheckState(Qt::Unchecked);
    QVERIFY(!core.Breakpoints().front().enabled);

    const std::pair<int, const char*> bad[] = {
        {TDebugToolsForm::ColCondition, "b =="},
        {TDebugToolsForm::ColHitCount, "three"},
        {TDebugToolsForm::ColLog, "{nosuchname}"},
        {TDebugToolsForm::ColAddress, "0x10000 +"},
    };
    for (const auto& [column, text] : bad) {
        list->item(1, column)->setText(QString::fromLatin1(text));
        QVERIFY2(!TakeMessage(form).isEmpty(), text);
    }
    const Breakpoint& kept = core.Breakpoints().front();
    QCOMPARE(kept.condition, std::string("b == 2"));
    QCOMPARE(kept.hitCount, 3u);
    QCOMPARE(kept.logMessage, std::string("a={a}"));
    QCOMPARE(kept.addressText, std::string("0x0006"));
    QCOMPARE(list->item(1, TDebugToolsForm::ColCondition)->text(), QStringLiteral("b == 2"));
}

// The breakpoint field and its box are the list's first row, both ways.
void DebuggerTest::breakpointFieldIsTheListsFirstRow() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    form.BtnTrace->click();
    QTableWidget* list = form.Tools->BreakList;
    QCOMPARE(list->item(0, TDebugToolsForm::ColKind)->text(), QStringLiteral("BP field"));
    TypeBreakpoint(form, QStringLiteral("0038"));
    form.ChkBP->click();
    QCOMPARE(list->item(0, TDebugToolsForm::ColAddress)->text(), QStringLiteral("0038"));
    QCOMPARE(list->item(0, TDebugToolsForm::ColEnabled)->checkState(), Qt::Checked);

    // Edited in the list: the field changes and, as typing there does, disarms.
    list->item(0, TDebugToolsForm::ColAddress)->setText(QStringLiteral("0100"));
    QCOMPARE(form.EditBP->text(), QStringLiteral("0100"));
    QVERIFY(!form.ChkBP->isChecked());
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), -1);
    QCOMPARE(list->item(0, TDebugToolsForm::ColEnabled)->checkState(), Qt::Unchecked);
    list->item(0, TDebugToolsForm::ColEnabled)->setCheckState(Qt::Checked);
    QVERIFY(form.ChkBP->isChecked());
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), 0x0100);
    // Remove on its row unticks it.
    list->setCurrentCell(0, 0);
    form.Tools->RemoveSelected();
    QVERIFY(!form.ChkBP->isChecked());
    QCOMPARE(KUVOBoard->BreakpointAddress.load(), -1);
    QCOMPARE(list->rowCount(), 1);
}

void DebuggerTest::registerEdits() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    Z80Registers& r = KUVOBoard->Registers();
    const auto type = [](QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    };
    struct Case {
        QLineEdit* edit;
        const char* typed;
        uint32_t Z80Registers::*cell;
        uint32_t value;
        const char* shown;
    };
    const Case cases[] = {
        {form.EditBC, "1234", &Z80Registers::BC, 0x1234, "1234"},
        {form.EditHL, "beef", &Z80Registers::HL, 0xBEEF, "BEEF"},
        {form.EditAAF, "ff", &Z80Registers::AF_, 0x00FF, "00FF"},
        {form.EditSP, "C000", &Z80Registers::SP, 0xC000, "C000"},
        {form.EditI, "3F", &Z80Registers::I, 0x3F, "3F"},
        {form.EditR, "00000085", &Z80Registers::R, 0x85, "00000085"},
        {form.EditPC, "0004", &Z80Registers::PC, 0x0004, "0004"},
    };
    for (const Case& c : cases) {
        type(c.edit, QString::fromLatin1(c.typed));
        QVERIFY2(r.*c.cell == c.value, c.typed);
        QCOMPARE(c.edit->text(), QString::fromLatin1(c.shown));
    }
    QCOMPARE(Line(form, 0), QStringLiteral("0004: nop"));  // the listing follows the new PC
    form.BtnStep->click();
    QCOMPARE(r.PC, 0x0005u);

    // Text that is not hexadecimal: the field shows the register again.
    type(form.EditBC, QStringLiteral("12G4"));
    QCOMPARE(r.BC, 0x1234u);
    QCOMPARE(form.EditBC->text(), QStringLiteral("1234"));

    // A flag box toggles its bit of F or F'.
    r.AF = 0x1200;
    r.AF_ = 0;
    form.RefreshView();
    form.FlagsPri[7]->click();  // C
    QCOMPARE(r.AF, 0x1201u);
    form.FlagsAlt[1]->click();  // Z' (bit 6)
    QCOMPARE(r.AF_ & 0x40, 0x40u);

    // Running, the fields only show.
    form.BtnRunClick();
    type(form.EditDE, QStringLiteral("5555"));
    QVERIFY(r.DE != 0x5555);
    form.FlagsPri[7]->click();
    QCOMPARE(r.AF, 0x1201u);
    QVERIFY(form.FlagsPri[7]->isChecked());
}

void DebuggerTest::memoryCellEdits() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.MemoryScroll->setValue(0x200);  // 0x1000
    QTableWidget* grid = form.MemoryGrid;
    QVERIFY(!(grid->item(0, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(!(grid->item(0, 9)->flags() & Qt::ItemIsEditable));
    // Typing into a byte cell.
    QTableWidgetItem* cell = grid->item(1, 3);  // 0x100A
    grid->setCurrentItem(cell);
    grid->editItem(cell);
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("4G1"));  // the G is refused
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(KUVOBoard->Ram()[0x100A], 0x41);  // the view commits after the key
    QCOMPARE(grid->item(1, 3)->text(), QStringLiteral("41"));
    QCOMPARE(grid->item(1, 9)->text(), QStringLiteral("..A....."));
    // A write goes through the memory map, as the processor's would.
    grid->item(0, 1)->setText(QStringLiteral("c3"));
    QCOMPARE(KUVOBoard->Ram()[0x1000], 0xC3);
    // Not hexadecimal, or running: memory is left alone and the cell shows it.
    grid->item(0, 2)->setText(QStringLiteral("zz"));
    QCOMPARE(KUVOBoard->Ram()[0x1001], 0x00);
    QCOMPARE(grid->item(0, 2)->text(), QStringLiteral("00"));
    form.BtnRunClick();
    grid->item(0, 2)->setText(QStringLiteral("77"));
    QCOMPARE(KUVOBoard->Ram()[0x1001], 0x00);
}

// Stopped, every step reads the grid again, not only a scroll.
void DebuggerTest::memoryGridRefreshesAfterAStep() {
    WorkDir dir(kStoreProgram);
    std::unique_ptr<AppWindows> windows = StartStopped(dir);
    TDebugForm& form = *windows->debug;
    KUVOBoard->Registers().PC = 0x0004;
    KUVOBoard->Registers().AF = 0x1000;
    form.MemoryScroll->setValue(0xC000 / 8);
    QCOMPARE(form.MemoryGrid->item(0, 0)->text(), QStringLiteral("c000"));
    form.BtnStep->click();  // inc a
    form.BtnStep->click();  // ld (0xC000),a
    QCOMPARE(form.MemoryGrid->item(0, 1)->text(), QStringLiteral("11"));
    form.BtnStep->click();
    form.BtnStep->click();
    form.BtnStep->click();
    QCOMPARE(form.MemoryGrid->item(0, 1)->text(), QStringLiteral("12"));
    windows->main->close();
}

// Labels get their own line, call and jump targets show by name, and the
// memory grid's addresses have their symbol as a tooltip.
void DebuggerTest::listingShowsSymbols() {
    WorkDir dir(kLoopProgram);
    WriteText(dir.Path("config.txt"), "bootrom boot.bin\nsymbols program.sym\n");
    WriteText(dir.Path("program.sym"), "start EQU 00000H\nloop EQU 00004H\ntarget EQU 01FF0H\n");
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    Poke(0x2000, {0xCD, 0xF4, 0x1F, 0xC3, 0x00, 0x50, 0x21, 0xF0, 0x1F});  // call, jp, ld hl
    form.show();
    QCOMPARE(KUVOBoard->Debugger().Symbols().Size(), 3u);
    const QStringList expected = {"start:",    "0000: di",  "0001: ld     sp,$8000", "loop:",
                                  "0004: nop", "0005: nop", "0006: inc    a",        "0007: jp     loop"};
    for (int row = 0; row < expected.size(); ++row) QCOMPARE(Line(form, row), expected[row]);
    QCOMPARE(form.PcRow(), 1);
    QVERIFY(form.SourceList->item(1)->font().bold());
    QVERIFY(!form.SourceList->item(0)->font().bold());
    QCOMPARE(form.SourceList->count(), 50 + 2);
    QCOMPARE(form.SourceList->verticalScrollBar()->value(), 0);  // the label above PC in view
    form.BtnStep->click();
    QCOMPARE(form.PcRow(), 0);
    QCOMPARE(Line(form, 0), QStringLiteral("0001: ld     sp,$8000"));

    // Near a symbol: name+offset; far from any (0x5000), or not a jump: hexadecimal.
    KUVOBoard->Registers().PC = 0x2000;
    form.RefreshView();
    QCOMPARE(Line(form, 0), QStringLiteral("2000: call   target+0x4"));
    QCOMPARE(Line(form, 1), QStringLiteral("2003: jp     $5000"));
    QCOMPARE(Line(form, 2), QStringLiteral("2006: ld     hl,$1ff0"));

    form.MemoryScroll->setValue(0);
    QCOMPARE(form.MemoryGrid->item(0, 0)->toolTip(), QStringLiteral("start"));
    QCOMPARE(form.MemoryGrid->item(1, 0)->toolTip(), QStringLiteral("loop+0x4"));
    QVERIFY(form.GoToMemory(QStringLiteral("target")));
    QCOMPARE(form.MemoryGrid->item(0, 0)->text(), QStringLiteral("1ff0"));
    QCOMPARE(form.MemoryGrid->item(0, 0)->toolTip(), QStringLiteral("target"));
}

void DebuggerTest::goToAddress() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    QVERIFY(form.GoToAddress(QStringLiteral("0x1000 + 2")));
    QCOMPARE(Line(form, 0), QStringLiteral("1002: nop"));
    QCOMPARE(form.PcRow(), -1);  // PC is not listed
    QVERIFY(!form.TagSourceTrace->isChecked());
    form.RefreshView();
    QCOMPARE(Line(form, 0), QStringLiteral("1002: nop"));
    // A step brings the listing back to PC.
    form.BtnStep->click();
    QVERIFY(form.TagSourceTrace->isChecked());
    QCOMPARE(Line(form, 0), QStringLiteral("0001: ld     sp,$8000"));
    // So does ticking Follow PC.
    QVERIFY(form.GoToAddress(QStringLiteral("$0004")));
    QCOMPARE(form.PcRow(), -1);
    form.TagSourceTrace->setChecked(true);
    QCOMPARE(Line(form, 0), QStringLiteral("0001: ld     sp,$8000"));
    QCOMPARE(form.PcRow(), 0);
    // Errors: the parser's message, and the listing and grid stay.
    QVERIFY(!form.GoToAddress(QStringLiteral("nosuch + 1")));
    const QString message = TakeMessage(form);
    QVERIFY2(message.contains(QStringLiteral("column")) && message.contains(QStringLiteral("nosuch")),
             qPrintable(message));
    QCOMPARE(Line(form, 0), QStringLiteral("0001: ld     sp,$8000"));
    form.MemoryScroll->setValue(3);
    QVERIFY(!form.GoToMemory(QStringLiteral("(1+")));
    QVERIFY(!TakeMessage(form).isEmpty());
    QCOMPARE(form.MemoryScroll->value(), 3);
    QVERIFY(form.GoToMemory(QStringLiteral("0xFFF8")));
    QCOMPARE(form.MemoryScroll->value(), 8184);
}

// The keys work while the debugger or its tools have the focus, and nowhere else.
void DebuggerTest::shortcuts() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F11);
    QCOMPARE(KUVOBoard->GetPC(), 0x0001u);
    QTest::keyClick(&form, Qt::Key_F10);  // ld sp: a step into
    QCOMPARE(KUVOBoard->GetPC(), 0x0004u);
    form.SourceList->setCurrentRow(RowOf(form, 0x0006));
    QTest::keyClick(&form, Qt::Key_F9);
    QCOMPARE(KUVOBoard->Debugger().Breakpoints().size(), std::size_t{1});
    QCOMPARE(KUVOBoard->Debugger().Breakpoints().front().address, 0x0006);
    QCOMPARE(form.SourceList->item(RowOf(form, 0x0006))->background().color(), QColor(255, 200, 200));
    QTest::keyClick(&form, Qt::Key_F9);
    QVERIFY(KUVOBoard->Debugger().Breakpoints().empty());
    QTest::keyClick(&form, Qt::Key_F5);
    QVERIFY(form.Running());
    QTest::keyClick(&form, Qt::Key_F5, Qt::ShiftModifier);
    QVERIFY(!form.Running());
    QTest::keyClick(&form, Qt::Key_F11, Qt::ShiftModifier);  // step out: runs
    QVERIFY(form.Running());
    QVERIFY(KUVOBoard->Debugger().HasTemporaryStop());
    QTest::keyClick(&form, Qt::Key_F5, Qt::ShiftModifier);
    QVERIFY(!KUVOBoard->Debugger().HasTemporaryStop());  // the user's stop ends it

    form.Tools->show();
    form.Tools->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.Tools));
    QTest::keyClick(form.Tools, Qt::Key_F11);
    QCOMPARE(KUVOBoard->GetPC(), 0x0005u);

    // The main window's keys go to the board.
    main.show();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    if (form.Running()) form.BtnRunClick();  // the main window's first show pressed Run
    QTest::keyClick(&main, Qt::Key_F11);
    QTest::keyClick(&main, Qt::Key_F5);
    QCOMPARE(KUVOBoard->GetPC(), 0x0005u);
    QVERIFY(!form.Running());
}

void DebuggerTest::traceViewAndExport() {
    WorkDir dir(kLoopProgram);
    TMainForm main(NoThreads(dir));
    TDebugForm form;
    form.show();
    for (int i = 0; i < 6; ++i) form.BtnStep->click();
    form.BtnTrace->click();
    QCOMPARE(form.Tools->Tabs->currentWidget(), form.Tools->TracePage);
    const QStringList shown = form.Tools->TraceView->toPlainText().split(u'\n');
    QCOMPARE(shown.size(), 6);
    QVERIFY(shown.front().startsWith(QStringLiteral("0000  di")));
    QVERIFY(shown.back().startsWith(QStringLiteral("0007  jp     $0004")));
    QVERIFY2(
        shown.back().contains(QStringLiteral("AF=01")) && shown.back().contains(QStringLiteral("SP=8000")),
        qPrintable(shown.back()));

    const QString path = QString::fromStdString(dir.Path("trace.txt").string());
    QString error;
    QVERIFY(form.Tools->ExportTraceTo(path, &error));
    std::ifstream in(path.toStdString());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    QCOMPARE(lines.size(), std::size_t{6});
    QVERIFY(lines[1].rfind("0001  ld     sp,$8000", 0) == 0);
    // A file that cannot be written: a message, not a crash.
    QVERIFY(!form.Tools->ExportTraceTo(QString::fromStdString(dir.Path().string()), &error));
    QVERIFY(error.startsWith(QStringLiteral("Cannot write")));
}

QTEST_MAIN(DebuggerTest)
#include "debugger_test.moc"

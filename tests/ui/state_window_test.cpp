// The main window's saved states and rewind on Qt's offscreen platform: the
// ten slots and their menus (thumbnail, time, "Empty"), Save State As and
// Load State From through their dialogs, bad files and another boot ROM
// leaving the machine as it was, the question about a changed SD card,
// Rewind held on its key and from the menu, the quick keys that never reach
// the board, the remembered slot; and the debugger's Step Back and Reverse
// Continue.
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/sound_mixer.h"
#include "machine/z80_thread.h"
#include "state/state_file.h"
#include "ui/sdl_sound.h"
#include "ui/settings.h"
#include "ui/startup.h"
#include "window_test_support.h"

namespace {

using namespace window_test;

// The same with the bytes of one instruction changed: another boot ROM.
const Bytes kOtherProgram = {0x3E, 0x01, 0x32, 0x00, 0x00, 0x32, 0x01, 0x00, 0x3C, 0x18, 0xF7};

// di; ld sp,0x8000; then at 0x0004 a loop: ld (0xC000),a; inc a; jp 0x0004.
const Bytes kCountProgram = {0xF3, 0x31, 0x00, 0x80, 0x32, 0x00, 0xC0, 0x3C, 0xC3, 0x04, 0x00};

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The whole machine as the board saves it into a file (the processor held),
// but for the audio channels' play positions: the host's sound output moves
// them on in host time, even while the processor stands still.
Bytes MachineBytes() {
    StateWriter writer;
    KUVOBoard->SaveState(writer, StateScope::File);
    const Bytes all = writer.Take();
    const StateChunks chunks = StateChunks::Parse(all);
    Bytes kept;
    for (const StateChunks::Entry& chunk : chunks.Entries()) {
        if (chunk.tag == StateTag("AUDI")) continue;
        kept.insert(kept.end(), chunk.tag.chars.begin(), chunk.tag.chars.end());
        kept.push_back(static_cast<uint8_t>(chunk.version));
        kept.insert(kept.end(), chunk.payload.begin(), chunk.payload.end());
    }
    return kept;
}

// The picture of the last completed frame, as the display thread shows it.
QImage Presented() {
    QImage image(ScreenBuffer::kImageWidth, ScreenBuffer::kImageHeight, QImage::Format_RGB32);
    KUVOBoard->GetVideo().Present(reinterpret_cast<uint32_t*>(image.bits()));
    return image;
}

void RunFrames(int frames) {
    for (int i = 0; i < frames; ++i) Z80Thread::RunToFrameEnd(*KUVOBoard);
}

// Holds the CPU thread as the windows do, for a test's look at the machine.
bool HoldThread() {
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    thread->Hold();
    KUVOBoard->StopRun();
    return QTest::qWaitFor([thread] { return thread->IsHeld(); }, 2000);
}

// Answers the next file dialog with the file (empty: cancels it), noting its
// name filters.
void AnswerNextFileDialog(const QString& file, QStringList* filters) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, file, filters] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        *filters = dialog->nameFilters();
        timer->stop();
        timer->deleteLater();
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept();  // as its Save or Open button does
    });
    timer->start();
}

// The board's bytes without the make and break codes of Shift, Ctrl and Alt.
Bytes WithoutModifiers(const Bytes& bytes) {
    Bytes rest;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto modifier = [](uint8_t b) { return b == 0x12 || b == 0x14 || b == 0x11; };
        if (modifier(bytes[i])) continue;
        if (bytes[i] == 0xF0 && i + 1 < bytes.size() && modifier(bytes[i + 1])) {
            ++i;
            continue;
        }
        rest.push_back(bytes[i]);
    }
    return rest;
}

// The StateError text a file's bytes give when decoded.
QString DecodeError(const Bytes& file) {
    try {
        DecodeStateFile(file);
    } catch (const StateError& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

// The message the debugger showed last, closed; empty when none.
QString TakeMessage(QWidget& window) {
    QString text;
    for (QMessageBox* box : window.findChildren<QMessageBox*>(QStringLiteral("DebuggerMessage"))) {
        if (box->isVisible()) text = box->text();
        box->close();
    }
    QCoreApplication::processEvents();
    return text;
}

}  // namespace

class StateWindowTest : public QObject {
    Q_OBJECT

private slots:
    void aSlotSavesAndLoadsTheWholeMachine();
    void slotMenusShowThumbnailTimeOrEmpty();
    void savingAndLoadingHoldTheRunningProcessor();
    void saveAsAndLoadFromGoThroughTheirDialogs();
    void badFilesLeaveTheMachineAsItWas_data();
    void badFilesLeaveTheMachineAsItWas();
    void anotherBootRomIsRefused();
    void aChangedCardIsAskedAbout();
    void rewindHeldGoesBackAndTheBoardContinuesFromThere();
    void rewindFromTheMenuHoldsTheThreadAndSilencesTheSound();
    void quickKeysNeverReachTheBoard();
    void theSlotIsRemembered();
    void slotsAreNeverInTheInstalledDemo();
    void debuggerStepsBackAndReverseContinues();
};

void StateWindowTest::aSlotSavesAndLoadsTheWholeMachine() {
    WorkDir dir(kPaletteProgram);
    TMainForm form(Options(dir, false));
    KUVOBoard->SetHistoryEnabled(true);  // as the window's running board has it
    RunFrames(30);
    Z80Thread::RunToFrameEnd(*KUVOBoard);
    KUVOBoard->RunFor(12345);  // mid-frame, mid-line
    const Bytes saved = MachineBytes();
    const QImage picture = Presented();

    QVERIFY(form.SaveStateSlot(3));
    QCOMPARE(form.Notice(), QStringLiteral("State saved to slot 3"));
    QVERIFY(form.Screen->Banner().contains(QStringLiteral("State saved to slot 3")));
    QVERIFY(form.StatusBar->PanelAt(TMainForm::kPanelState)
                .text.contains(QStringLiteral("State saved to slot 3")));
    QCOMPARE(form.SlotFile(3), Q(dir.Path("states") / "slot3.kuvostate"));
    QVERIFY(fs::is_regular_file(dir.Path("states") / "slot3.kuvostate"));
    QCOMPARE(form.StateSlot(), 3);
    QVERIFY(form.SlotChoiceItems[3]->isChecked());

    RunFrames(5);
    QVERIFY(MachineBytes() != saved);
    QVERIFY(Presented() != picture);

    QVERIFY(form.LoadStateSlot(3));
    QCOMPARE(form.Notice(), QStringLiteral("State loaded from slot 3"));
    QVERIFY(MachineBytes() == saved);
    QCOMPARE(Presented(), picture);

    // An empty slot loads nothing and says so.
    QVERIFY(!form.LoadStateSlot(8));
    QCOMPARE(form.Notice(), QStringLiteral("Slot 8 is empty"));
    QVERIFY(MachineBytes() == saved);
}

void StateWindowTest::slotMenusShowThumbnailTimeOrEmpty() {
    WorkDir dir(kPaletteProgram);
    TMainForm form(Options(dir, true));
    form.show();
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
    // Paused, the picture stands still: the thumbnail is that picture.
    form.SetPaused(true);
    QTRY_VERIFY(KUVOBoard->GetCpuThread()->IsPaused());
    const uint64_t serial = form.ScreenData().Serial();
    QTRY_VERIFY(form.ScreenData().Serial() > serial + 2);
    const QImage picture = form.Screen->BoardImage();

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(form.SaveStateSlot(1));
    QVERIFY(form.SaveStateSlot(4));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    WriteText(dir.Path("states") / "slot7.kuvostate", "not a state at all");

    emit form.MenuFileLoadState->aboutToShow();
    const StateInfo info = ReadStateInfo(dir.Path("states") / "slot1.kuvostate");
    QVERIFY(info.savedAt >= before && info.savedAt <= after);
    QVERIFY(QString::fromStdString(info.program).startsWith(QStringLiteral("kuvo ")));
    QImage thumbnail;
    QVERIFY(
        thumbnail.loadFromData(info.thumbnailPng.data(), static_cast<int>(info.thumbnailPng.size()), "PNG"));
    QCOMPARE(thumbnail.size(), QSize(160, 96));
    QCOMPARE(thumbnail.convertToFormat(QImage::Format_RGB32),
             picture.scaled(160, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 .convertToFormat(QImage::Format_RGB32));

    const QString time =
        QDateTime::fromSecsSinceEpoch(info.savedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    struct Row {
        int slot;
        QString text;
        bool icon, loadable;
    };
    // Slot 4 was used last: its items show the quick keys.
    const Row rows[] = {
        {0, QStringLiteral("Slot &0: Empty"), false, false},
        {1, QStringLiteral("Slot &1: ") + time, true, true},
        {4, QStringLiteral("Slot &4: "), true, true},
        {7, QStringLiteral("Slot &7: Unreadable"), false, true},
        {9, QStringLiteral("Slot &9: Empty"), false, false},
    };
    for (const Row& row : rows) {
        const auto i = static_cast<std::size_t>(row.slot);
        QString save = form.SaveSlotItems[i]->text();
        QString load = form.LoadSlotItems[i]->text();
        if (row.slot == 4) {
            QVERIFY2(save.endsWith(QStringLiteral("\tCtrl+Alt+Shift+S")), qPrintable(save));
            QVERIFY2(load.endsWith(QStringLiteral("\tCtrl+Alt+Shift+L")), qPrintable(load));
            save = save.section(QLatin1Char('\t'), 0, 0);
            load = load.section(QLatin1Char('\t'), 0, 0);
            QVERIFY(save.startsWith(row.text));
            QCOMPARE(load, save);
        } else {
            QCOMPARE(save, row.text);
            QCOMPARE(load, row.text);
        }
        QCOMPARE(form.LoadSlotItems[i]->icon().isNull(), !row.icon);
        QCOMPARE(form.LoadSlotItems[i]->isEnabled(), row.loadable);
        QVERIFY(form.SaveSlotItems[i]->isEnabled());
    }
    // The icon is the thumbnail.
    const QImage icon = form.LoadSlotItems[1]->icon().pixmap(QSize(160, 96)).toImage();
    QCOMPARE(icon.convertToFormat(QImage::Format_RGB32), thumbnail.convertToFormat(QImage::Format_RGB32));
    // The damaged slot's item names the problem; loading it shows it.
    QVERIFY(form.LoadSlotItems[7]->toolTip().contains(QStringLiteral("slot7.kuvostate")));
    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    QVERIFY(!form.LoadStateSlot(7));
    QVERIFY(shown.seen);
    QCOMPARE(shown.text, DecodeError(ReadFile(dir.Path("states") / "slot7.kuvostate")));
    QVERIFY(!shown.text.isEmpty());
    form.SetPaused(false);
}

void StateWindowTest::savingAndLoadingHoldTheRunningProcessor() {
    WorkDir dir(kCountProgram);
    TMainForm form(Options(dir, true));
    form.show();
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    QVERIFY(KUVOBoard->HistoryEnabled());  // the window keeps the history
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);

    QVERIFY(form.SaveStateSlot(0));
    QVERIFY(!thread->IsHeld());  // it runs on
    const StateInfo info = ReadStateInfo(dir.Path("states") / "slot0.kuvostate");
    QTest::qWait(100);
    QVERIFY(form.LoadStateSlot(0));
    QVERIFY(!thread->IsHeld());
    // The loaded machine runs on from the moment saved.
    QVERIFY(HoldThread());
    const Bytes loaded = MachineBytes();
    thread->Release();
    KUVOBoard->Statistics().executedTStates.store(0);
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
    QVERIFY(HoldThread());
    QVERIFY(MachineBytes() != loaded);
    thread->Release();
    QVERIFY(info.tstates > 0);
}

void StateWindowTest::saveAsAndLoadFromGoThroughTheirDialogs() {
    WorkDir dir(kPaletteProgram);
    TMainForm form(Options(dir, false));
    QVERIFY(ShowWithTheKeyboard(form));
    RunFrames(5);
    const Bytes saved = MachineBytes();

    // A name without a suffix gets ".kuvostate".
    QStringList filters;
    AnswerNextFileDialog(Q(dir.Path("mine")), &filters);
    form.MenuFileSaveStateAs->trigger();
    QCOMPARE(filters, QStringList{QStringLiteral("KUVO States (*.kuvostate)")});
    QVERIFY(fs::is_regular_file(dir.Path("mine.kuvostate")));
    QCOMPARE(form.Notice(), QStringLiteral("State saved to mine.kuvostate"));

    RunFrames(3);
    filters.clear();
    AnswerNextFileDialog(Q(dir.Path("mine.kuvostate")), &filters);
    form.MenuFileLoadStateFrom->trigger();
    QVERIFY(filters.contains(QStringLiteral("KUVO States (*.kuvostate)")));
    QCOMPARE(form.Notice(), QStringLiteral("State loaded from mine.kuvostate"));
    QVERIFY(MachineBytes() == saved);

    // Cancelled, nothing happens.
    RunFrames(1);
    const Bytes now = MachineBytes();
    AnswerNextFileDialog(QString(), &filters);
    form.MenuFileLoadStateFrom->trigger();
    QVERIFY(MachineBytes() == now);

    // A file that cannot be written: a message, and the older file is kept.
    fs::create_directory(dir.Path("locked"));
    QVERIFY(form.SaveStateFile(Q(dir.Path("locked") / "s.kuvostate")));
    const Bytes older = ReadFile(dir.Path("locked") / "s.kuvostate");
    fs::permissions(dir.Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(dir.Path("locked").c_str(), W_OK) != 0) {  // not when the tests run as root
        RunFrames(1);
        ShownBox shown;
        AnswerNextBox(QMessageBox::Ok, &shown);
        QVERIFY(!form.SaveStateFile(Q(dir.Path("locked") / "s.kuvostate")));
        QVERIFY(shown.seen);
        QCOMPARE(shown.icon, QMessageBox::Warning);
        QVERIFY(ReadFile(dir.Path("locked") / "s.kuvostate") == older);
    }
    fs::permissions(dir.Path("locked"), fs::perms::owner_all);
}

void StateWindowTest::badFilesLeaveTheMachineAsItWas_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("garbage") << QStringLiteral("garbage");
    QTest::newRow("truncated") << QStringLiteral("truncated");
    QTest::newRow("failed CRC") << QStringLiteral("crc");
    QTest::newRow("newer version") << QStringLiteral("version");
    QTest::newRow("empty") << QStringLiteral("empty");
}

void StateWindowTest::badFilesLeaveTheMachineAsItWas() {
    QFETCH(QString, damage);
    WorkDir dir(kPaletteProgram);
    TMainForm form(Options(dir, false));
    RunFrames(3);
    QVERIFY(form.SaveStateSlot(2));
    Bytes file = ReadFile(dir.Path("states") / "slot2.kuvostate");
    if (damage == QLatin1String("garbage"))
        file = Bytes(300, 0x5A);
    else if (damage == QLatin1String("truncated"))
        file.resize(file.size() * 2 / 3);
    else if (damage == QLatin1String("crc"))
        file[file.size() - 10] ^= 0x40;
    else if (damage == QLatin1String("version"))
        file[12] = 99;
    else
        file.clear();
    WriteFile(dir.Path("states") / "slot2.kuvostate", file);
    const QString expected = DecodeError(file);
    QVERIFY(!expected.isEmpty());

    RunFrames(2);
    const Bytes before = MachineBytes();
    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    QVERIFY(!form.LoadStateSlot(2));
    QVERIFY(shown.seen);
    QCOMPARE(shown.text, expected);
    QCOMPARE(shown.icon, QMessageBox::Warning);
    QVERIFY(MachineBytes() == before);
}

void StateWindowTest::anotherBootRomIsRefused() {
    WorkDir dir(kPaletteProgram);
    TMainForm form(Options(dir, true));
    form.show();
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
    QVERIFY(form.SaveStateSlot(5));
    WriteFile(dir.Path("boot.bin"), kOtherProgram);
    form.IPLColdBoot1Click();  // the new ROM is read

    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    QVERIFY(!form.LoadStateSlot(5));
    QVERIFY(shown.seen);
    QCOMPARE(shown.text, QStringLiteral("This state was saved with another boot ROM."));
    // The machine runs on as it was: the other program.
    QVERIFY(!thread->IsHeld());
    KUVOBoard->Statistics().executedTStates.store(0);
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
    QCOMPARE(KUVOBoard->BootRom()[0], kOtherProgram[0]);
}

void StateWindowTest::aChangedCardIsAskedAbout() {
    WorkDir dir(kPaletteProgram, "sdcard 0 card.img\n");
    WriteFile(dir.Path("card.img"), Bytes(64 * 1024, 0));
    TMainForm form(Options(dir, false));
    RunFrames(4);
    const Z80Registers savedRegs = KUVOBoard->Registers();
    const Bytes savedRam(KUVOBoard->Ram(), KUVOBoard->Ram() + TKUVOBoard::kRamSize);
    QVERIFY(form.SaveStateSlot(6));

    Bytes card(64 * 1024, 0);
    card[1000] = 0x42;
    WriteFile(dir.Path("card.img"), card);
    form.IPLColdBoot1Click();  // the board reads the changed card
    RunFrames(1);
    const Bytes before = MachineBytes();

    // No: everything stays as it is.
    ShownBox shown;
    AnswerNextBox(QMessageBox::No, &shown);
    QVERIFY(!form.LoadStateSlot(6));
    QVERIFY(shown.seen);
    QCOMPARE(shown.icon, QMessageBox::Question);
    QCOMPARE(shown.buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY2(shown.text.endsWith(QStringLiteral(" Load the state with the card as it is now?")),
             qPrintable(shown.text));
    QVERIFY(shown.text.contains(QStringLiteral("SD card")));
    QVERIFY(MachineBytes() == before);

    // Yes: the state is loaded with the card as it is now.
    shown = ShownBox();
    AnswerNextBox(QMessageBox::Yes, &shown);
    QVERIFY(form.LoadStateSlot(6));
    QVERIFY(shown.seen);
    QCOMPARE(KUVOBoard->Registers().PC, savedRegs.PC);
    QCOMPARE(KUVOBoard->Registers().AF, savedRegs.AF);
    QVERIFY(Bytes(KUVOBoard->Ram(), KUVOBoard->Ram() + TKUVOBoard::kRamSize) == savedRam);
    QCOMPARE(KUVOBoard->GetSDCard().Image()[1000], uint8_t{0x42});
}

void StateWindowTest::rewindHeldGoesBackAndTheBoardContinuesFromThere() {
    WorkDir dir(kPaletteProgram);
    TMainForm form(Options(dir, false));
    KUVOBoard->SetHistoryEnabled(true);
    QVERIFY(ShowWithTheKeyboard(form));
    constexpr int kFrames = 150;
    std::vector<QImage> frames;
    for (int i = 0; i < kFrames; ++i) {
        Z80Thread::RunToFrameEnd(*KUVOBoard);
        frames.push_back(Presented());
    }
    TakeKeyboardBytes();

    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier;
    QTest::keyPress(&form, Qt::Key_B, chord);
    QVERIFY(form.Rewinding());
    QVERIFY(form.MenuControlRewind->isChecked());
    QVERIFY(form.Screen->Banner().contains(QStringLiteral("REWIND")));
    // Its repeats change nothing.
    QTest::keyPress(&form, Qt::Key_B, chord, -1);
    QTRY_VERIFY(form.FramesRewound() >= 20);
    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_B, chord, QString(), true);
    QApplication::sendEvent(&form, &repeatUp);
    QVERIFY(form.Rewinding());
    QTest::keyRelease(&form, Qt::Key_B, chord);
    QVERIFY(!form.Rewinding());
    QVERIFY(!form.MenuControlRewind->isChecked());
    QVERIFY(!form.Screen->Banner().contains(QStringLiteral("REWIND")));
    QCOMPARE(WithoutModifiers(TakeKeyboardBytes()), Bytes{});

    // The picture is an earlier frame's, and the board goes on from there.
    const int back = form.FramesRewound();
    QVERIFY(back < kFrames - 1);
    const auto at = static_cast<std::size_t>(kFrames - 1 - back);
    QCOMPARE(Presented(), frames[at]);
    // The machine may stand after the frame's last shown line: running to
    // the frame's end then shows the same picture.
    Z80Thread::RunToFrameEnd(*KUVOBoard);
    if (Presented() == frames[at]) Z80Thread::RunToFrameEnd(*KUVOBoard);
    for (std::size_t i = at + 1; i < at + 4; ++i) {
        QCOMPARE(Presented(), frames[i]);
        Z80Thread::RunToFrameEnd(*KUVOBoard);
    }
}

void StateWindowTest::rewindFromTheMenuHoldsTheThreadAndSilencesTheSound() {
    WorkDir dir(kPaletteProgram);
    SoundMixer mixer(SoundMixer::Clock::HostTime);
    std::string error;
    std::unique_ptr<SdlSoundOutput> sound = SdlSoundOutput::Start(mixer, &error);
    QVERIFY2(sound != nullptr, error.c_str());
    BoardOptions options = Options(dir, true);
    options.sound = &mixer;
    TMainForm form(options);
    form.SetSoundDevice(sound.get());
    form.show();
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    QTest::qWait(1500);  // some history to go back through
    QVERIFY(!sound->Muted());

    form.MenuControlRewind->trigger();
    QVERIFY(form.Rewinding());
    QVERIFY(thread->IsHeld());
    QVERIFY(sound->Muted());
    QVERIFY(form.StatusBar->PanelAt(TMainForm::kPanelState).text.contains(QStringLiteral("REWIND")));
    const QImage first = form.Screen->BoardImage();
    QTRY_VERIFY(form.FramesRewound() >= 10);
    QTRY_VERIFY(form.Screen->BoardImage() != first);  // the picture runs backwards
    const uint64_t total = KUVOBoard->TotalTStates();
    QVERIFY(thread->IsHeld());

    form.MenuControlRewind->trigger();
    QVERIFY(!form.Rewinding());
    QVERIFY(!thread->IsHeld());
    QVERIFY(!sound->Muted());
    QTRY_VERIFY(KUVOBoard->TotalTStates() > total + 100000);  // it runs on
}

void StateWindowTest::quickKeysNeverReachTheBoard() {
    WorkDir dir(kPaletteProgram);
    TMainForm form(Options(dir, false));
    QVERIFY(ShowWithTheKeyboard(form));
    form.SetStateSlot(0);
    RunFrames(2);
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier;

    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool()> done;
    };
    // The registers and RAM at the save (the keyboard's queue holds what the
    // chords' Ctrl, Alt and Shift sent meanwhile).
    Z80Registers savedRegs{};
    Bytes savedRam;
    const Row rows[] = {
        {Qt::Key_PageDown, chord, [&] { return form.StateSlot() == 1; }},
        {Qt::Key_PageDown, chord, [&] { return form.StateSlot() == 2; }},
        {Qt::Key_PageUp, chord, [&] { return form.StateSlot() == 1; }},
        {Qt::Key_S, chord | Qt::ShiftModifier,
         [&] {
             savedRegs = KUVOBoard->Registers();
             savedRam.assign(KUVOBoard->Ram(), KUVOBoard->Ram() + TKUVOBoard::kRamSize);
             return fs::is_regular_file(dir.Path("states") / "slot1.kuvostate");
         }},
        {Qt::Key_L, chord | Qt::ShiftModifier, [&] { return form.Notice() == "State loaded from slot 1"; }},
    };
    for (const Row& row : rows) {
        TakeKeyboardBytes();
        QTest::keyClick(&form, row.key, row.modifiers);
        QVERIFY2(row.done(), qPrintable(QKeySequence(row.key | row.modifiers).toString()));
        QCOMPARE(WithoutModifiers(TakeKeyboardBytes()), Bytes{});
        if (row.key == Qt::Key_S) RunFrames(3);
    }
    QCOMPARE(KUVOBoard->Registers().PC, savedRegs.PC);
    QCOMPARE(KUVOBoard->Registers().AF, savedRegs.AF);
    QVERIFY(Bytes(KUVOBoard->Ram(), KUVOBoard->Ram() + TKUVOBoard::kRamSize) == savedRam);
    // Slot 0 going back wraps to 9.
    form.SetStateSlot(0);
    QTest::keyClick(&form, Qt::Key_PageUp, chord);
    QCOMPARE(form.StateSlot(), 9);

    // The menus show the keys.
    QCOMPARE(form.MenuFileNextSlot->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_PageDown));
    QCOMPARE(form.MenuFilePreviousSlot->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_PageUp));
    QVERIFY(form.MenuControlRewind->text().endsWith(QStringLiteral("\tCtrl+Alt+B")));
}

void StateWindowTest::theSlotIsRemembered() {
    QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("kuvo.ini"));
    WorkDir dir(kIdleProgram);
    {
        UiSettings settings(file);
        TMainForm form(Options(dir, false), &settings);
        QCOMPARE(form.StateSlot(), 0);
        form.SlotChoiceItems[6]->trigger();
        QCOMPARE(form.StateSlot(), 6);
        QCOMPARE(form.Notice(), QStringLiteral("State slot 6"));
    }
    {
        UiSettings settings(file);
        QCOMPARE(settings.Load().stateSlot, 6);
        TMainForm form(Options(dir, false), &settings);
        QCOMPARE(form.StateSlot(), 6);
        QVERIFY(form.SlotChoiceItems[6]->isChecked());
    }
    // A slot out of range is the default.
    WriteText(fs::path(file.toStdString()), "[state]\nslot=10\n");
    UiSettings settings(file);
    QCOMPARE(settings.Load().stateSlot, 0);
}

void StateWindowTest::slotsAreNeverInTheInstalledDemo() {
    WorkDir work(kIdleProgram);
    WorkDir installed(kIdleProgram);
    const QString userDemo = work.Folder() + QStringLiteral("/home/kuvoemu/demo");
    fs::create_directory_symlink(installed.Path(), work.Path("link"));
    const QString own = Q(work.Path("states"));
    const QString users = userDemo + QStringLiteral("/states");
    QCOMPARE(TMainForm::StateFolderOf(work.Folder(), installed.Folder(), userDemo), own);
    QCOMPARE(TMainForm::StateFolderOf(installed.Folder(), installed.Folder(), userDemo), users);
    QCOMPARE(
        TMainForm::StateFolderOf(Q(work.Path("link")), installed.Folder() + QStringLiteral("/."), userDemo),
        users);
    // No demo installed: the working folder's own.
    QCOMPARE(TMainForm::StateFolderOf(work.Folder(), work.Folder() + QStringLiteral("/none"), userDemo), own);
}

void StateWindowTest::debuggerStepsBackAndReverseContinues() {
    WorkDir dir(kCountProgram);
    StartOptions options;
    options.workDir = dir.Path();
    std::unique_ptr<AppWindows> windows = CreateWindows(options);
    windows->main->show();
    TDebugForm& debug = *windows->debug;
    debug.show();
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
    QTest::qWait(300);
    debug.BtnRun->click();  // stopped: the window holds the processor
    QVERIFY(!debug.Running());
    QVERIFY(debug.BtnStepBack->isEnabled());
    QVERIFY(debug.BtnReverseContinue->isEnabled());

    std::vector<Z80Registers> regs;
    std::vector<uint8_t> counts;
    for (int i = 0; i < 6; ++i) {
        regs.push_back(KUVOBoard->Registers());
        counts.push_back(KUVOBoard->Ram()[0xC000]);
        debug.BtnStep->click();
    }
    for (int i = 5; i >= 3; --i) {
        debug.BtnStepBack->click();
        const Z80Registers& now = KUVOBoard->Registers();
        QCOMPARE(now.PC, regs[static_cast<std::size_t>(i)].PC);
        QCOMPARE(now.AF, regs[static_cast<std::size_t>(i)].AF);
        QCOMPARE(KUVOBoard->Ram()[0xC000], counts[static_cast<std::size_t>(i)]);
        QCOMPARE(debug.EditPC->text(), QStringLiteral("%1").arg(now.PC, 4, 16, QLatin1Char('0')));
        QCOMPARE(debug.StopText(), QStringLiteral("Step Back"));
    }

    // Back to the last time the loop's store ran with a breakpoint there.
    std::string error;
    Breakpoint b;
    b.addressText = "0x0007";  // inc a
    const int id = KUVOBoard->Debugger().AddBreakpoint(b, &error);
    QVERIFY(id != 0);
    debug.BtnReverseContinue->click();
    QCOMPARE(KUVOBoard->Registers().PC, 0x0007u);
    QCOMPARE(debug.StopText(), QStringLiteral("Breakpoint %1 at 0007").arg(id));
    QCOMPARE(TakeMessage(debug), QString());

    // Without a breakpoint it goes back to the oldest moment kept, and says so.
    KUVOBoard->Debugger().Remove(id);
    debug.BtnReverseContinue->click();
    const QString oldest = TakeMessage(debug);
    QVERIFY2(oldest.contains(QStringLiteral("oldest moment kept")), qPrintable(oldest));
    QCOMPARE(debug.StopText(), oldest);

    // Without a history there is nothing to go back to: a message.
    KUVOBoard->SetHistoryEnabled(false);
    const Z80Registers before = KUVOBoard->Registers();
    debug.BtnStepBack->click();
    QCOMPARE(KUVOBoard->Registers().PC, before.PC);
    QVERIFY(TakeMessage(debug).startsWith(QStringLiteral("No history is kept")));
    debug.BtnReverseContinue->click();
    QVERIFY(TakeMessage(debug).startsWith(QStringLiteral("No history is kept")));
    // Running, the buttons rest.
    debug.BtnRun->click();
    QVERIFY(!debug.BtnStepBack->isEnabled());
    QVERIFY(!debug.BtnReverseContinue->isEnabled());
    windows->main->close();
}

QTEST_MAIN(StateWindowTest)
#include "state_window_test.moc"

// The main window's everyday commands on Qt's offscreen platform: picture
// scales and full screen, smooth scaling, pause and frame advance, speed,
// screenshots, sound recording, recent folders, opening and dropping
// folders, the remembered settings (and a damaged settings file), the mouse
// capture, and shortcuts that never reach the board's keyboard.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "devices/sound_mixer.h"
#include "machine/z80_thread.h"
#include "ui/sdl_sound.h"
#include "ui/settings.h"
#include "ui/start_folder.h"
#include "ui/startup.h"
#include "window_test_support.h"

namespace {

using namespace window_test;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Cancels the next file dialog, noting that it came.
void CancelNextFileDialog(bool* seen) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        *seen = true;
        timer->stop();
        timer->deleteLater();
        dialog->reject();
    });
    timer->start();
}

// The board's bytes without the make and break codes of Shift, Ctrl and Alt.
Bytes WithoutModifiers(const Bytes& bytes) {
    Bytes rest;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool modifier = bytes[i] == 0x12 || bytes[i] == 0x14 || bytes[i] == 0x11;
        if (modifier) continue;
        if (bytes[i] == 0xF0 && i + 1 < bytes.size() &&
            (bytes[i + 1] == 0x12 || bytes[i + 1] == 0x14 || bytes[i + 1] == 0x11)) {
            ++i;
            continue;
        }
        rest.push_back(bytes[i]);
    }
    return rest;
}

// Publishes a picture of its own into the window's screen buffer (no display
// thread runs in these tests): a pattern with hard edges, and its 600 x 408
// scaling.
void PublishPattern(ScreenBuffer& buffer) {
    uint32_t* image = buffer.BackImage();
    for (int y = 0; y < ScreenBuffer::kImageHeight; ++y)
        for (int x = 0; x < ScreenBuffer::kImageWidth; ++x)
            image[y * ScreenBuffer::kImageWidth + x] = 0xFF000000u | static_cast<uint32_t>(x) << 16 |
                                                       static_cast<uint32_t>(y) << 8 |
                                                       ((x ^ y) & 1 ? 0xFF : 0);
    uint32_t* screen = buffer.Back();
    for (int y = 0; y < ScreenBuffer::kHeight; ++y)
        for (int x = 0; x < ScreenBuffer::kWidth; ++x) screen[y * ScreenBuffer::kWidth + x] = 0xFF123456u;
    buffer.Publish();
}

// The board's picture N times its size, each pixel repeated.
QImage Repeated(const QImage& image, int n) {
    QImage out(image.width() * n, image.height() * n, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) out.setPixel(x, y, image.pixel(x / n, y / n));
    return out;
}

// The text written to standard error while f runs.
template <typename F>
std::string CaptureStderr(F&& f) {
    std::fflush(stderr);
    char name[] = "/tmp/kuvo_stderr_XXXXXX";
    const int file = mkstemp(name);
    const int saved = dup(2);
    dup2(file, 2);
    f();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    const Bytes bytes = ReadFile(name);
    std::remove(name);
    return {bytes.begin(), bytes.end()};
}

// A WAV file's header fields, and whether its sizes agree with the file.
struct WavInfo {
    bool valid = false;
    uint32_t dataBytes = 0;
};
WavInfo ReadWav(const fs::path& path) {
    const Bytes b = ReadFile(path);
    WavInfo info;
    if (b.size() < 44) return info;
    auto u32 = [&b](std::size_t at) {
        return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                     static_cast<uint32_t>(b[at + 3]) << 24);
    };
    info.dataBytes = u32(40);
    info.valid = std::string(b.begin(), b.begin() + 4) == "RIFF" &&
                 std::string(b.begin() + 8, b.begin() + 12) == "WAVE" && u32(4) == b.size() - 8 &&
                 info.dataBytes == b.size() - 44 && u32(24) == 48000 && b[22] == 2;
    return info;
}

}  // namespace

class WindowCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void scalesSizeTheWindowAndPicture_data();
    void scalesSizeTheWindowAndPicture();
    void fullScreenTakesTheLargestScaleThatFits();
    void smoothScalingFiltersSharpRepeats();
    void pauseHoldsTheProcessorAndFrameAdvanceShowsTheNextFrame();
    void speedsSetThePacingAndTheSound();
    void screenshotsAreTheFrameAsPng();
    void recordingWritesAValidWav();
    void recentFoldersKeepOrderLimitAndDropMissingOnes();
    void openFolderAndDrop();
    void folderWithoutConfigurationKeepsTheRunningBoard();
    void theLogFileFollowsTheBoardToTheNewFolder();
    void openFolderAsksAboutSDWrites();
    void settingsAreWrittenAndReadBack();
    void damagedSettingsFallBackToTheDefaults();
    void startFolderIsARecentOneOrTheUsersDemoCopy();
    void mouseCaptureFeedsTheBoardsMouse();
    void shortcutsNeverReachTheBoard();
};

void WindowCommandsTest::scalesSizeTheWindowAndPicture_data() {
    QTest::addColumn<int>("scale");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("original") << 0 << QSize(600, 408);
    QTest::newRow("1x") << 1 << QSize(400, 240);
    QTest::newRow("2x") << 2 << QSize(800, 480);
    QTest::newRow("3x") << 3 << QSize(1200, 720);
    QTest::newRow("4x") << 4 << QSize(1600, 960);
}

void WindowCommandsTest::scalesSizeTheWindowAndPicture() {
    QFETCH(int, scale);
    QFETCH(QSize, picture);
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    PublishPattern(form.ScreenData());
    form.ScaleItems[static_cast<std::size_t>(scale)]->trigger();
    QCOMPARE(form.Screen->Scale(), scale);
    QVERIFY(form.ScaleItems[static_cast<std::size_t>(scale)]->isChecked());
    // The window fits the picture, the status bar below it, the menu above.
    QTRY_COMPARE(form.centralWidget()->size(), picture + QSize(0, TMainForm::kStatusBarHeight));
    QCOMPARE(form.Screen->PictureRect(), QRect(QPoint(0, 0), picture));
    QCOMPARE(form.height(), picture.height() + TMainForm::kStatusBarHeight + form.menuBar()->height());
    QCOMPARE(form.Screen->Factor(), scale);
    const QImage shown = form.Screen->ScaledPicture();
    QCOMPARE(shown.size(), picture);
    if (scale > 0) {
        QCOMPARE(picture.width() * 3, picture.height() * 5);  // the board's 5:3, square pixels
        QCOMPARE(shown, Repeated(form.Screen->BoardImage(), scale));
        // What the window paints is that picture.
        QCOMPARE(form.Screen->grab()
                     .toImage()
                     .convertToFormat(QImage::Format_RGB32)
                     .copy(QRect(QPoint(0, 0), picture)),
                 shown);
    } else {
        QCOMPARE(shown, form.Screen->Snapshot());  // the display thread's own 600 x 408
    }
}

void WindowCommandsTest::fullScreenTakesTheLargestScaleThatFits() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    QVERIFY(ShowWithTheKeyboard(form));
    form.SetScale(1);
    form.MenuViewFullScreen->trigger();
    QVERIFY(form.Screen->FullScreen());
    QVERIFY(form.MenuViewFullScreen->isChecked());
    const QSize screen = form.screen()->geometry().size();
    QTRY_COMPARE(form.Screen->size(), screen);
    QVERIFY(!form.menuBar()->isVisible());
    QVERIFY(!form.StatusBar->isVisible());
    const int n = std::min(screen.width() / 400, screen.height() / 240);
    QCOMPARE(form.Screen->Factor(), std::max(1, n));
    const QRect picture = form.Screen->PictureRect();
    QCOMPARE(picture.size(), QSize(400 * form.Screen->Factor(), 240 * form.Screen->Factor()));
    QCOMPARE(picture.center(), form.Screen->rect().center());  // centred on black
    QCOMPARE(form.Screen->grab().toImage().pixelColor(0, 0), QColor(Qt::black));

    // Escape leaves it, and the board does not hear it there.
    TakeKeyboardBytes();
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!form.Screen->FullScreen());
    QVERIFY(!form.MenuViewFullScreen->isChecked());
    QCOMPARE(TakeKeyboardBytes(), Bytes{});
    QTRY_COMPARE(form.centralWidget()->size(), QSize(400, 240 + TMainForm::kStatusBarHeight));
    QVERIFY(form.menuBar()->isVisible());
    // Out of full screen Escape is the board's again.
    QTest::keyClick(&form, Qt::Key_Escape);
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x76, 0xF0, 0x76}));
}

void WindowCommandsTest::smoothScalingFiltersSharpRepeats() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    PublishPattern(form.ScreenData());
    form.SetScale(3);
    QVERIFY(!form.MenuViewSmooth->isChecked());
    const QImage sharp = form.Screen->ScaledPicture();
    QCOMPARE(sharp, Repeated(form.Screen->BoardImage(), 3));
    form.MenuViewSmooth->trigger();
    QVERIFY(form.Screen->Smooth());
    const QImage smooth = form.Screen->ScaledPicture();
    QCOMPARE(smooth.size(), sharp.size());
    QVERIFY(smooth != sharp);  // the pattern's hard edges are blended
    // At the original scale smooth draws the board's picture filtered too.
    form.SetScale(0);
    QVERIFY(form.Screen->ScaledPicture() != form.Screen->Snapshot());
    form.MenuViewSmooth->trigger();
    QCOMPARE(form.Screen->ScaledPicture(), form.Screen->Snapshot());
}

void WindowCommandsTest::pauseHoldsTheProcessorAndFrameAdvanceShowsTheNextFrame() {
    WorkDir dir(kPaletteProgram);
    TMainForm form(Options(dir, true));
    form.show();
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);

    form.MenuControlRunPause->trigger();
    QVERIFY(form.Paused());
    QVERIFY(form.MenuControlFrameAdvance->isEnabled());
    QCOMPARE(form.StatusBar->PanelAt(TMainForm::kPanelState).text, QStringLiteral("PAUSED"));
    QCOMPARE(form.Screen->Banner(), QStringLiteral("PAUSED"));
    QTRY_VERIFY(thread->IsPaused());
    const uint64_t held =
        KUVOBoard->TotalTStates();  // the thread stands still: read after its acknowledgement
    const uint32_t executed = KUVOBoard->Statistics().executedTStates.load();
    QTest::qWait(60);
    QCOMPARE(KUVOBoard->Statistics().executedTStates.load(), executed);
    QCOMPARE(KUVOBoard->TotalTStates(), held);

    // The display thread goes on showing the last frame: wait until it has.
    const uint64_t serial = form.ScreenData().Serial();
    QTRY_VERIFY(form.ScreenData().Serial() > serial + 2);
    const QImage before = form.Screen->BoardImage();

    constexpr uint64_t kFrame = 312 * 1024;
    const TKUVOVideo& video = KUVOBoard->GetVideo();
    QImage shown = before;
    for (int advance = 1; advance <= 2; ++advance) {
        const uint64_t start = KUVOBoard->TotalTStates();
        uint64_t left = (312 - static_cast<uint64_t>(video.CurrentLine())) * 1024 -
                        static_cast<uint64_t>(video.BeamCycle());
        if (advance == 2) QVERIFY(left > kFrame - 23 && left <= kFrame);  // a whole frame
        // A frame that was not being drawn (nobody was to see it) cannot be
        // shown: the advance runs on through the next one.
        if (!video.FrameInProgressDrawn()) left += kFrame;
        form.MenuControlFrameAdvance->trigger();
        QTRY_COMPARE(thread->FramesAdvanced(), static_cast<uint64_t>(advance));
        QVERIFY(thread->IsPaused());
        const uint64_t ran = KUVOBoard->TotalTStates() - start;
        QVERIFY2(ran >= left && ran < left + 23, qPrintable(QString::number(ran)));
        QCOMPARE(video.CurrentLine(), 0);
        // Each advance shows the frame it ran to.
        QTRY_VERIFY(form.Screen->BoardImage() != shown);
        shown = form.Screen->BoardImage();
    }

    // Frame Advance does nothing while the board runs.
    form.SetPaused(false);
    QVERIFY(!form.MenuControlFrameAdvance->isEnabled());
    QCOMPARE(form.StatusBar->PanelAt(TMainForm::kPanelState).text, QString());
    KUVOBoard->Statistics().executedTStates.store(0);
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);
    form.FrameAdvance();
    QCOMPARE(thread->FramesAdvanced(), 2u);
}

void WindowCommandsTest::speedsSetThePacingAndTheSound() {
    WorkDir dir(kIdleProgram);
    SoundMixer mixer(SoundMixer::Clock::HostTime);
    std::string error;
    std::unique_ptr<SdlSoundOutput> sound = SdlSoundOutput::Start(mixer, &error);
    QVERIFY2(sound != nullptr, error.c_str());
    BoardOptions options = Options(dir, true);
    options.sound = &mixer;
    TMainForm form(options);
    form.SetSoundDevice(sound.get());
    Z80Thread* thread = KUVOBoard->GetCpuThread();

    struct Row {
        int item;
        uint32_t pacing;
        bool muted;
        QString state;
    };
    const Row rows[] = {
        {0, 50, true, QStringLiteral("Speed 50%")},
        {2, 200, true, QStringLiteral("Speed 200%")},
        {3, Z80Thread::kUnlimited, true, QStringLiteral("Unlimited")},
        {1, 100, false, QString()},
    };
    for (const Row& row : rows) {
        form.SpeedItems[static_cast<std::size_t>(row.item)]->trigger();
        QCOMPARE(thread->Speed(), row.pacing);
        QCOMPARE(sound->Muted(), row.muted);  // sound follows only the board's own pace
        QCOMPARE(form.StatusBar->PanelAt(TMainForm::kPanelState).text, row.state);
    }

    // Unlimited runs the processor well past its paced rate (measured
    // loosely: any busy machine still manages more than half as much again).
    auto measure = [&] {
        KUVOBoard->Statistics().executedTStates.store(0);
        QTest::qWait(200);
        return KUVOBoard->Statistics().executedTStates.load();
    };
    const uint32_t paced = measure();
    form.SetSpeed(0);
    const uint32_t unlimited = measure();
    QVERIFY2(unlimited > paced + paced / 2, qPrintable(QStringLiteral("%1 vs %2").arg(unlimited).arg(paced)));

    // Pausing mutes; the volume reaches the device.
    form.SetSpeed(100);
    form.SetPaused(true);
    QVERIFY(sound->Muted());
    form.SetPaused(false);
    QVERIFY(!sound->Muted());
    form.VolumeItems[3]->trigger();
    QCOMPARE(sound->Volume(), 30);
    form.SetVolume(95);  // steps of ten
    QCOMPARE(form.Volume(), 90);
    form.SetVolume(250);
    QCOMPARE(sound->Volume(), 100);
    form.close();
}

void WindowCommandsTest::screenshotsAreTheFrameAsPng() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    PublishPattern(form.ScreenData());
    const QImage board = form.Screen->BoardImage();

    const QString small = Q(dir.Path("board.png"));
    QVERIFY(form.SaveScreenshot(small, true));
    QImage read(small, "PNG");
    QCOMPARE(read.size(), QSize(400, 240));
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), board);

    form.SetScale(2);
    const QString scaled = Q(dir.Path("window.png"));
    QVERIFY(form.SaveScreenshot(scaled, false));
    read = QImage(scaled, "PNG");
    QCOMPARE(read.size(), QSize(800, 480));
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), Repeated(board, 2));

    form.SetScale(0);
    QVERIFY(form.SaveScreenshot(scaled, false));
    QCOMPARE(QImage(scaled, "PNG").convertToFormat(QImage::Format_RGB32), form.Screen->Snapshot());

    // A file that cannot be written: the user is told.
    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    QVERIFY(!form.SaveScreenshot(Q(dir.Path("no-such-folder/shot.png")), true));
    QVERIFY(shown.seen);
    QVERIFY2(shown.text.startsWith(QStringLiteral("The screenshot could not be saved: ")),
             qPrintable(shown.text));

    // The menu asks for a file name first; cancelled, nothing is written.
    bool dialog = false;
    CancelNextFileDialog(&dialog);
    form.MenuFileScreenshot->trigger();
    QVERIFY(dialog);
}

void WindowCommandsTest::recordingWritesAValidWav() {
    WorkDir dir(RomFile("audio_squares.bin"));
    WorkDir other(kIdleProgram);
    SoundMixer mixer(SoundMixer::Clock::HostTime);
    std::string error;
    std::unique_ptr<SdlSoundOutput> sound = SdlSoundOutput::Start(mixer, &error);
    QVERIFY2(sound != nullptr, error.c_str());

    {
        // Without a sound device there is nothing to record.
        TMainForm silent(Options(dir, false));
        ShownBox shown;
        AnswerNextBox(QMessageBox::Ok, &shown);
        QVERIFY(!silent.StartRecording(Q(dir.Path("none.wav"))));
        QVERIFY(shown.seen);
        QCOMPARE(shown.text, QStringLiteral("Sound cannot be recorded: no sound device is open."));
        QVERIFY(!fs::exists(dir.Path("none.wav")));
    }

    BoardOptions options = Options(dir, true);
    options.sound = &mixer;
    TMainForm form(options);
    form.SetSoundDevice(sound.get());
    const fs::path wav = dir.Path("sound.wav");
    QVERIFY(form.StartRecording(Q(wav)));
    QVERIFY(form.Recording());
    QVERIFY(form.MenuFileRecord->isChecked());
    QVERIFY(form.StatusBar->PanelAt(TMainForm::kPanelState).text.contains(QStringLiteral("REC")));
    // The channels are heard a buffer's length (125 ms) after they are written.
    auto sounds = [&wav] {
        const Bytes bytes = ReadFile(wav);
        return bytes.size() > 44 &&
               std::any_of(bytes.begin() + 44, bytes.end(), [](uint8_t b) { return b != 0; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(sounds(), 10000);
    form.MenuFileRecord->trigger();  // unticked: the file is completed
    QVERIFY(!form.Recording());
    QVERIFY(ReadWav(wav).valid);
    QVERIFY(sounds());

    // Opening another folder completes a recording in progress.
    const fs::path second = dir.Path("second.wav");
    QVERIFY(form.StartRecording(Q(second)));
    QTRY_VERIFY(fs::file_size(second) > 44);
    QVERIFY(form.OpenFolder(other.Folder()));
    QVERIFY(!form.Recording());
    QVERIFY(!form.MenuFileRecord->isChecked());
    QVERIFY(ReadWav(second).valid);

    // And so does the end of the program.
    const fs::path third = dir.Path("third.wav");
    {
        TMainForm last(Options(other, false));
        last.SetSoundDevice(sound.get());
        QVERIFY(last.StartRecording(Q(third)));
        QTRY_VERIFY(fs::file_size(third) > 44);
        form.SetSoundDevice(nullptr);
    }
    QVERIFY(ReadWav(third).valid);
}

void WindowCommandsTest::recentFoldersKeepOrderLimitAndDropMissingOnes() {
    std::vector<std::unique_ptr<WorkDir>> dirs;
    for (int i = 0; i < 10; ++i) dirs.push_back(std::make_unique<WorkDir>(kIdleProgram));
    TMainForm form(Options(*dirs[0], false));
    QCOMPARE(form.RecentFolders(), QStringList{dirs[0]->Folder()});
    for (int i = 1; i < 10; ++i) QVERIFY(form.OpenFolder(dirs[static_cast<std::size_t>(i)]->Folder()));
    QVERIFY(form.OpenFolder(dirs[5]->Folder()));  // again: to the front, not twice
    QCOMPARE(form.WorkFolder(), dirs[5]->Folder());
    const QStringList expected = {dirs[5]->Folder(), dirs[9]->Folder(), dirs[8]->Folder(), dirs[7]->Folder(),
                                  dirs[6]->Folder(), dirs[4]->Folder(), dirs[3]->Folder(), dirs[2]->Folder()};
    QCOMPARE(form.RecentFolders(), expected);
    // The menu lists them the same, numbered, then Clear.
    const QList<QAction*> items = form.MenuFileRecent->actions();
    QCOMPARE(items.size(), 10);
    QCOMPARE(items[0]->text(), QStringLiteral("&1 ") + QDir::toNativeSeparators(dirs[5]->Folder()));
    QCOMPARE(items[7]->text(), QStringLiteral("&8 ") + QDir::toNativeSeparators(dirs[2]->Folder()));
    QVERIFY(items[8]->isSeparator());
    QCOMPARE(items[9], form.MenuFileRecentClear);

    // A folder gone since: taken off the list with a message, the board unchanged.
    const QString gone = dirs[7]->Folder();
    dirs[7].reset();
    TKUVOBoard* board = KUVOBoard;
    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    form.MenuFileRecent->actions()[3]->trigger();
    QVERIFY(shown.seen);
    QCOMPARE(shown.text,
             QStringLiteral("The folder \"%1\" no longer exists; it has been taken off the recent folders.")
                 .arg(QDir::toNativeSeparators(gone)));
    QVERIFY(!form.RecentFolders().contains(gone));
    QCOMPARE(form.RecentFolders().size(), 7);
    QCOMPARE(KUVOBoard, board);
    QCOMPARE(form.WorkFolder(), dirs[5]->Folder());

    // A recent folder opens from the menu.
    form.MenuFileRecent->actions()[1]->trigger();
    QCOMPARE(form.WorkFolder(), dirs[9]->Folder());
    QCOMPARE(form.RecentFolders().first(), dirs[9]->Folder());

    form.MenuFileRecentClear->trigger();
    QVERIFY(form.RecentFolders().isEmpty());
    QVERIFY(!form.MenuFileRecentClear->isEnabled());
}

void WindowCommandsTest::openFolderAndDrop() {
    WorkDir first(kIdleProgram);
    WorkDir second(kPaletteProgram);
    WorkDir third(kIdleProgram);
    TMainForm form(Options(first, false));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // A folder, and a config.txt whose folder is opened.
    QVERIFY(form.OpenDroppedPath(second.Folder()));
    QCOMPARE(form.WorkFolder(), second.Folder());
    QCOMPARE(fs::path(KUVOBoard->WorkDir()), second.Path());
    QVERIFY(form.OpenDroppedPath(Q(third.Path("config.txt"))));
    QCOMPARE(form.WorkFolder(), third.Folder());

    // Anything else: a message, and nothing changes.
    TKUVOBoard* board = KUVOBoard;
    for (const fs::path& path : {third.Path("boot.bin"), third.Path("missing.txt")}) {
        ShownBox shown;
        AnswerNextBox(QMessageBox::Ok, &shown);
        QVERIFY(!form.OpenDroppedPath(Q(path)));
        QVERIFY(shown.seen);
        QCOMPARE(shown.text,
                 QStringLiteral("\"%1\" is neither a folder nor a config.txt file: nothing was opened.")
                     .arg(QDir::toNativeSeparators(Q(path))));
        QCOMPARE(KUVOBoard, board);
        QCOMPARE(form.WorkFolder(), third.Folder());
    }

    // A real drop on the window.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(first.Folder())});
    const QPoint at = form.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QTRY_COMPARE(form.WorkFolder(), first.Folder());
}

// The monitor's log goes on in the folder opened, from the new board's
// first message on; the old folder's log keeps what it had. A folder where
// no log can be made keeps the old one, with a warning.
void WindowCommandsTest::theLogFileFollowsTheBoardToTheNewFolder() {
    WorkDir first(kIdleProgram);
    WorkDir second(kIdleProgram);
    WorkDir third(kIdleProgram);
    StartOptions options;
    options.workDir = first.Path();
    options.startThreads = false;
    std::unique_ptr<AppWindows> windows = CreateWindows(options);
    windows->main->show();
    DiagChannel& channel = windows->diag->Channel();
    channel.SetLogAll(true);
    channel.AddMessage(DiagCategory::KUVOMisc, "in the first folder");

    QVERIFY(windows->main->OpenFolder(second.Folder()));
    channel.AddMessage(DiagCategory::KUVOMisc, "in the second folder");
    const auto text = [](const fs::path& file) {
        const Bytes bytes = ReadFile(file);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string firstLog = text(first.Path("kuvoemu.log"));
    const std::string secondLog = text(second.Path("kuvoemu.log"));
    QVERIFY(firstLog.find("in the first folder") != std::string::npos);
    QVERIFY(firstLog.find("in the second folder") == std::string::npos);
    QVERIFY(secondLog.find("in the second folder") != std::string::npos);
    QVERIFY(secondLog.find("in the first folder") == std::string::npos);

    // A log that cannot be created (a folder stands in its place).
    fs::create_directory(third.Path("kuvoemu.log"));
    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    QVERIFY(windows->main->OpenFolder(third.Folder()));
    QVERIFY(shown.seen);
    QVERIFY(shown.text.startsWith(QStringLiteral("Cannot create log file ")));
    QVERIFY(shown.text.endsWith(QStringLiteral("; the log goes on in the previous folder.")));
    QCOMPARE(shown.icon, QMessageBox::Warning);
    channel.AddMessage(DiagCategory::KUVOMisc, "still in the second");
    QVERIFY(text(second.Path("kuvoemu.log")).find("still in the second") != std::string::npos);
}

// A folder whose config.txt the board cannot use: the board's own messages,
// as at start-up, and the running board goes on in its folder.
void WindowCommandsTest::folderWithoutConfigurationKeepsTheRunningBoard() {
    WorkDir running(kIdleProgram);
    WorkDir empty;  // no config.txt
    WorkDir broken(kIdleProgram, "bootrom missing.bin\n");
    TMainForm form(Options(running, true));
    TKUVOBoard* board = KUVOBoard;

    ShownBox shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    QVERIFY(!form.OpenFolder(empty.Folder()));
    QVERIFY(shown.seen);
    QCOMPARE(shown.caption, QStringLiteral("Fatal Configuration Error"));
    QCOMPARE(shown.text, QStringLiteral("Configuration file not found"));

    ShownBox second;
    AnswerNextBox(QMessageBox::Ok, &second);
    QVERIFY(!form.OpenFolder(broken.Folder()));
    QVERIFY(second.seen);

    QVERIFY(!form.Host().TerminateRequested());
    QCOMPARE(KUVOBoard, board);
    QCOMPARE(form.WorkFolder(), running.Folder());
    QCOMPARE(form.RecentFolders(), QStringList{running.Folder()});
    KUVOBoard->Statistics().executedTStates.store(0);
    QTRY_VERIFY(KUVOBoard->Statistics().executedTStates.load() > 0);  // still running

    // A folder that is not there at all.
    ShownBox third;
    AnswerNextBox(QMessageBox::Ok, &third);
    QVERIFY(!form.OpenFolder(QStringLiteral("/no/such/kuvo/folder")));
    QCOMPARE(third.text, QStringLiteral("The folder \"/no/such/kuvo/folder\" does not exist."));
    QCOMPARE(KUVOBoard, board);
}

void WindowCommandsTest::openFolderAsksAboutSDWrites() {
    WorkDir dir(RomFile("sdcard.bin"), "sdcard 0 card.img\nwriteenable\n");
    const Bytes image(4096, 0x11);
    WriteFile(dir.Path("card.img"), image);
    WorkDir other(kIdleProgram);
    TMainForm form(Options(dir, true));
    QTRY_VERIFY(KUVOBoard->GetSDCard().HasUncommittedWrites());

    ShownBox cancel;
    AnswerNextBox(QMessageBox::Cancel, &cancel);
    QVERIFY(!form.OpenFolder(other.Folder()));
    QVERIFY(cancel.seen);
    QCOMPARE(cancel.caption, QStringLiteral("Unwritten SD Card Changes"));
    QCOMPARE(form.WorkFolder(), dir.Folder());
    QVERIFY(KUVOBoard->GetSDCard().HasUncommittedWrites());

    ShownBox yes;
    AnswerNextBox(QMessageBox::Yes, &yes);
    QVERIFY(form.OpenFolder(other.Folder()));
    QVERIFY(yes.seen);
    QCOMPARE(form.WorkFolder(), other.Folder());
    QVERIFY(ReadFile(dir.Path("card.img")) != image);  // written back before the board went
}

void WindowCommandsTest::settingsAreWrittenAndReadBack() {
    WorkDir dir(kIdleProgram);
    WorkDir other(kIdleProgram);
    const QString file = Q(dir.Path("kuvo.ini"));
    StartOptions options;
    options.workDir = dir.Path();
    options.startThreads = false;
    QRect debugger;
    {
        UiSettings settings(file);
        options.settings = &settings;
        std::unique_ptr<AppWindows> windows = CreateWindows(options);
        TMainForm& form = *windows->main;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.SetScale(2);
        form.SetSmoothScaling(true);
        form.SetSpeed(200);
        form.SetVolume(40);
        QVERIFY(form.OpenFolder(other.Folder()));
        form.move(form.pos() + QPoint(13, 17));
        windows->diag->categoryBoxes[1]->setChecked(true);
        windows->diag->categoryBoxes[6]->setChecked(true);
        windows->debug->show();
        windows->debug->move(windows->debug->pos() + QPoint(21, 11));
        QTRY_VERIFY(windows->debug->isVisible());
        debugger = windows->debug->geometry();
        form.close();
        windows.reset();
    }
    {
        UiSettings settings(file);
        QVERIFY(settings.Usable());
        options.settings = &settings;
        std::unique_ptr<AppWindows> windows = CreateWindows(options);
        TMainForm& form = *windows->main;
        QCOMPARE(form.Screen->Scale(), 2);
        QVERIFY(form.ScaleItems[2]->isChecked());
        QVERIFY(form.Screen->Smooth());
        QCOMPARE(form.Speed(), 200);
        QVERIFY(form.SpeedItems[2]->isChecked());
        QCOMPARE(form.Volume(), 40);
        QCOMPARE(form.RecentFolders(), (QStringList{dir.Folder(), other.Folder()}));
        const UiSettings::Values& values = form.SettingsValues();
        QVERIFY(values.geometry.has_value());
        QCOMPARE(form.size(),
                 QSize(800, 480 + TMainForm::kStatusBarHeight + form.menuBar()->sizeHint().height()));
        QCOMPARE(form.pos(), values.geometry->topLeft());
        for (std::size_t i = 0; i < windows->diag->categoryBoxes.size(); ++i)
            QCOMPARE(windows->diag->categoryBoxes[i]->isChecked(), i == 1 || i == 6);
        QVERIFY(windows->diag->Channel().IsEnabled(static_cast<DiagCategory>(6)));
        windows->debug->show();
        QTRY_COMPARE(windows->debug->geometry(), debugger);
        form.close();
    }
}

// `kuvo --recent`: the most recent folder that still has a config.txt; else
// the user's copy of the installed demo, made once (writable, whole) and kept
// after; else nothing, and the current folder it is.
void WindowCommandsTest::startFolderIsARecentOneOrTheUsersDemoCopy() {
    WorkDir recent(kIdleProgram);
    WorkDir gone;  // no config.txt any more
    WorkDir installed(kIdleProgram);
    WriteFile(installed.Path("card.img"), Bytes(1024, 0xE5));
    QFile::setPermissions(Q(installed.Path("card.img")), QFile::ReadOwner | QFile::ReadGroup);
    WorkDir home;
    const QString userDemo = home.Folder() + QStringLiteral("/data/kuvoemu/demo");

    StartFolder start = ChooseStartFolder({gone.Folder(), recent.Folder()}, installed.Folder(), userDemo);
    QCOMPARE(start.folder, recent.Folder());
    QVERIFY(!QFileInfo::exists(userDemo));

    start = ChooseStartFolder({gone.Folder()}, installed.Folder(), userDemo);
    QCOMPARE(start.folder, userDemo);
    QCOMPARE(start.message, QString());
    QCOMPARE(ReadFile(fs::path(userDemo.toStdString()) / "card.img"), Bytes(1024, 0xE5));
    QVERIFY(QFileInfo(userDemo + QStringLiteral("/card.img")).isWritable());
    // The copy is the user's from now on: it is not made again.
    WriteText(fs::path(userDemo.toStdString()) / "card.img", "changed");
    QCOMPARE(ChooseStartFolder({}, installed.Folder(), userDemo).folder, userDemo);
    QCOMPARE(ReadFile(fs::path(userDemo.toStdString()) / "card.img"),
             Bytes({'c', 'h', 'a', 'n', 'g', 'e', 'd'}));

    // No demo installed: nothing chosen, nothing made.
    const QString elsewhere = home.Folder() + QStringLiteral("/other/demo");
    start = ChooseStartFolder({}, gone.Folder(), elsewhere);
    QCOMPARE(start.folder, QString());
    QVERIFY(!QFileInfo::exists(elsewhere));
    // A copy that cannot be made: a message, and no half-made folder.
    WriteText(home.Path("file"), "not a folder");
    start = ChooseStartFolder({}, installed.Folder(), home.Folder() + QStringLiteral("/file/demo"));
    QCOMPARE(start.folder, QString());
    QVERIFY(start.message.startsWith(QStringLiteral("kuvo: the demo could not be copied for you: ")));
}

void WindowCommandsTest::damagedSettingsFallBackToTheDefaults() {
    WorkDir dir(kIdleProgram);
    struct Row {
        const char* name;
        std::string content;
        std::vector<const char*> complaints;  // in the standard error text
    };
    const Row rows[] = {
        {"wrong kinds",
         "[window]\ngeometry=@Rect(-50000 -50000 600 "
         "470)\n[view]\nscale=banana\nsmooth=7\n[control]\nspeed=75\n"
         "[sound]\nvolume=900\n[monitor]\ncategories=-1\n[file]\nrecentFolders=@Rect(1 2 3 4)\n"
         "[debugger]\ngeometry=hello\n",
         {"window/geometry lies off every screen", "view/scale is not a number", "view/smooth",
          "control/speed", "sound/volume", "monitor/categories", "file/recentFolders is not a list",
          "debugger/geometry"}},
        {"absurd size",
         "[window]\ngeometry=@Rect(10 10 99999 5)\n",
         {"window/geometry is not a window's size"}},
        {"not an INI file", std::string("\x00\x01[[[\xff\xfe=\n\x00garbage", 18), {"cannot be read"}},
        {"foreign", "[General]\nsomething=else\n[other]\nkey=value\n", {}},
    };
    for (const Row& row : rows) {
        const fs::path path = dir.Path("settings.ini");
        WriteText(path, row.content);
        std::unique_ptr<TMainForm> form;
        std::unique_ptr<UiSettings> settings;
        const std::string errors = CaptureStderr([&] {
            settings = std::make_unique<UiSettings>(Q(path));
            form = std::make_unique<TMainForm>(Options(dir, false), settings.get());
        });
        for (const char* complaint : row.complaints)
            QVERIFY2(errors.find(complaint) != std::string::npos,
                     (std::string(row.name) + ": " + errors).c_str());
        if (row.complaints.empty()) QVERIFY2(errors.empty(), errors.c_str());
        QCOMPARE(form->Screen->Scale(), 0);
        QCOMPARE(form->Speed(), 100);
        QCOMPARE(form->Volume(), 100);
        QVERIFY(!form->Screen->Smooth());
        QCOMPARE(form->size(), QSize(600, 427 + form->menuBar()->sizeHint().height()));
        QCOMPARE(form->RecentFolders(), QStringList{dir.Folder()});
        if (!settings->Usable()) {
            // Left as it was: it may be another program's.
            form->SaveSettings();
            QCOMPARE(ReadFile(path), Bytes(row.content.begin(), row.content.end()));
        }
        if (std::string(row.name) == "foreign") {
            // Its own keys survive ours.
            form->SaveSettings();
            QSettings back(Q(path), QSettings::IniFormat);
            QCOMPARE(back.value(QStringLiteral("other/key")).toString(), QStringLiteral("value"));
            QCOMPARE(back.value(QStringLiteral("view/scale")).toInt(), 0);
        }
    }
}

void WindowCommandsTest::mouseCaptureFeedsTheBoardsMouse() {
    struct Motion {
        int dx, dy;
        unsigned buttons;
        bool operator==(const Motion&) const = default;
    };
    std::vector<Motion> motions;
    auto move = [](TMainForm& form, QPoint to, Qt::MouseButtons buttons = Qt::NoButton) {
        QMouseEvent event(QEvent::MouseMove, to, form.Screen->mapToGlobal(to), Qt::NoButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(form.Screen, &event);
    };
    auto button = [](TMainForm& form, QEvent::Type type, Qt::MouseButton which, Qt::MouseButtons held) {
        const QPoint at = form.Screen->rect().center();
        QMouseEvent event(type, at, form.Screen->mapToGlobal(at), which, held, Qt::NoModifier);
        QApplication::sendEvent(form.Screen, &event);
    };

    {
        // Without the board's mouse a click changes nothing.
        WorkDir dir(kIdleProgram);
        TMainForm form(Options(dir, false));
        QVERIFY(ShowWithTheKeyboard(form));
        form.MouseMotion = [&](int dx, int dy, unsigned b) { motions.push_back({dx, dy, b}); };
        QVERIFY(!KUVOBoard->GetMouse().Enabled());
        button(form, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
        button(form, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!form.MouseCaptured());
        QVERIFY(motions.empty());
    }

    WorkDir dir(kIdleProgram, "mouse\n");
    TMainForm form(Options(dir, false));
    QVERIFY(ShowWithTheKeyboard(form));
    QVERIFY(KUVOBoard->GetMouse().Enabled());
    form.MouseMotion = [&](int dx, int dy, unsigned b) { motions.push_back({dx, dy, b}); };

    button(form, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);  // the capturing click
    button(form, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    QVERIFY(form.MouseCaptured());
    QCOMPARE(form.Screen->cursor().shape(), Qt::BlankCursor);
    QCOMPARE(form.StatusBar->PanelAt(TMainForm::kPanelState).text,
             QStringLiteral("Mouse captured: Ctrl+Alt releases"));
    QCOMPARE(form.Screen->Banner(), QStringLiteral("Mouse captured: Ctrl+Alt releases"));
    QVERIFY(motions.empty());

    const QPoint centre = form.Screen->rect().center();
    move(form, centre + QPoint(7, -4));
    move(form, centre);  // the pointer put back: no movement
    button(form, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    move(form, centre + QPoint(-300, 2), Qt::LeftButton);
    button(form, QEvent::MouseButtonPress, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    button(form, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::RightButton);
    QCOMPARE(motions, (std::vector<Motion>{{7, -4, 0}, {0, 0, 1}, {-300, 2, 1}, {0, 0, 3}, {0, 0, 2}}));
    motions.clear();

    // Ctrl+Alt releases it, with the button still held let go on the board;
    // the key completing the chord stays with the window.
    TakeKeyboardBytes();
    auto key = [&form](QEvent::Type type, Qt::Key which, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(type, which, modifiers);
        QApplication::sendEvent(&form, &event);
    };
    key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    key(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    QVERIFY(!form.MouseCaptured());
    QCOMPARE(form.Screen->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(motions, (std::vector<Motion>{{0, 0, 0}}));
    key(QEvent::KeyRelease, Qt::Key_Alt, Qt::ControlModifier);
    key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x14, 0xF0, 0x14}));  // Ctrl only
    QCOMPARE(form.StatusBar->PanelAt(TMainForm::kPanelState).text, QString());

    // Losing the focus releases it too.
    button(form, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(form.MouseCaptured());
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!form.MouseCaptured());
}

void WindowCommandsTest::shortcutsNeverReachTheBoard() {
    WorkDir dir(kIdleProgram);
    TMainForm form(Options(dir, false));
    QVERIFY(ShowWithTheKeyboard(form));

    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool()> done;
    };
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier;
    const Row rows[] = {
        {Qt::Key_3, chord, [&] { return form.Screen->Scale() == 3; }},
        {Qt::Key_0, chord, [&] { return form.Screen->Scale() == 0; }},
        {Qt::Key_M, chord, [&] { return form.Screen->Smooth(); }},
        {Qt::Key_M, chord, [&] { return !form.Screen->Smooth(); }},
        {Qt::Key_P, chord, [&] { return form.Paused(); }},
        {Qt::Key_A, chord, [&] { return form.Paused(); }},  // Frame Advance, still paused
        {Qt::Key_Pause, Qt::NoModifier, [&] { return !form.Paused(); }},
        {Qt::Key_D, chord, [&] { return form.Speed() == 200; }},
        {Qt::Key_U, chord, [&] { return form.Speed() == 0; }},
        {Qt::Key_H, chord, [&] { return form.Speed() == 50; }},
        {Qt::Key_N, chord, [&] { return form.Speed() == 100; }},
        {Qt::Key_Minus, chord, [&] { return form.Volume() == 90; }},
        {Qt::Key_Equal, chord, [&] { return form.Volume() == 100; }},
        {Qt::Key_F, chord, [&] { return form.Screen->FullScreen(); }},
        {Qt::Key_F, chord, [&] { return !form.Screen->FullScreen(); }},
    };
    for (const Row& row : rows) {
        TakeKeyboardBytes();
        QTest::keyClick(&form, row.key, row.modifiers);
        QVERIFY2(row.done(), qPrintable(QKeySequence(row.key | row.modifiers).toString()));
        QCOMPARE(WithoutModifiers(TakeKeyboardBytes()), Bytes{});
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }

    // The file commands ask for a name; their keys do not reach the board either.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Print), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O)}) {
        bool dialog = false;
        CancelNextFileDialog(&dialog);
        TakeKeyboardBytes();
        QTest::keySequence(&form, keys);
        QVERIFY(dialog);
        QCOMPARE(WithoutModifiers(TakeKeyboardBytes()), Bytes{});
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.setFocus();
    }

    // Ordinary keys, and Ctrl with a letter, still reach the board.
    QTest::keyClick(&form, Qt::Key_P);
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x4D, 0xF0, 0x4D}));
    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(TakeKeyboardBytes(), (Bytes{0x14, 0x21, 0xF0, 0x21, 0xF0, 0x14}));

    // The menus show the shortcuts.
    QCOMPARE(
        form.MenuControlRunPause->shortcuts(),
        (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P), QKeySequence(Qt::Key_Pause)}));
    QCOMPARE(form.MenuFileScreenshot->shortcut(), QKeySequence(Qt::Key_Print));
    QCOMPARE(form.ScaleItems[4]->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_4));
}

QTEST_MAIN(WindowCommandsTest)
#include "window_commands_test.moc"

// The whole windowed emulator under load: the board with its CPU and display
// threads and the Qt windows (offscreen) run the demo while a driver thread,
// through the windows' own handlers, presses keys, sends NMIs, cold-resets,
// stops, steps and restarts the debugger, toggles every monitor category
// and the log, and exports the list. Built with ThreadSanitizer in
// scripts/test. A watchdog ends the program when the driver stops making
// progress (a deadlock); afterwards a cold reset must bring the demo's
// screen back as it looks in the reference picture.
//
//   soak_test [SECONDS]   (default 20, or KUVO_SOAK_SECONDS)
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "machine/board.h"
#include "support/png_reader.h"
#include "ui/debug_form.h"
#include "ui/diag_form.h"
#include "ui/main_form.h"
#include "ui/startup.h"
#include "video/video.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<int64_t> heartbeat{0};  // the driver's last sign of life, in ms

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Work for the user-interface thread. The driver hands it over through a
// queue of our own that a timer on that thread drains, not through Qt's
// cross-thread calls: ThreadSanitizer cannot see the locking inside the Qt
// libraries, and the hand-over must be one it can check.
class UiQueue {
public:
    void Start() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Drain(); });
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    std::future<void> Post(std::function<void()> f) {
        std::packaged_task<void()> task(std::move(f));
        std::future<void> done = task.get_future();
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        return done;
    }

private:
    void Drain() {
        std::deque<std::packaged_task<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }

    QTimer timer_;
    std::mutex mutex_;
    std::deque<std::packaged_task<void()>> tasks_;
};

UiQueue* uiQueue = nullptr;

// Runs f on the user-interface thread and waits for it.
void OnUi(const std::function<void()>& f) {
    uiQueue->Post(f).get();
    heartbeat.store(NowMs());
}

// A key pressed and released as the window receives it.
void Key(int qtKey, const QString& text) {
    OnUi([&] {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(MainForm, &press);
    });
    OnUi([&] {
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(MainForm, &release);
    });
}

std::vector<QCheckBox*> MonitorBoxes() {
    TDiagForm* d = DiagForm;
    return {d->ChkCPU,     d->ChkPIC,     d->ChkTimer,    d->ChkAudio,     d->ChkKUVOMisc,
            d->ChkPalette, d->ChkVideo,   d->ChkKBMouse,  d->ChkMathsUnit, d->ChkSDMMC,
            d->ChkRS232,   d->ChkUnused8, d->ChkLogToFile};
}

// Back to no breakpoint in the BP field (arm and disarm the check box), and
// the debugger running.
void ClearBreakpointAndRun() {
    DebugForm->ChkBP->setChecked(true);
    DebugForm->ChkBP->click();  // unchecked: no breakpoint
    if (!DebugForm->Running()) DebugForm->BtnRunClick();
}

// The driver: random actions through the handlers until the time is up.
void Drive(double seconds, const fs::path& dir, std::atomic<int>* actions) {
    std::mt19937 random(1234);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const int keys[] = {Qt::Key_A,     Qt::Key_K,      Qt::Key_U,   Qt::Key_V,     Qt::Key_O,
                        Qt::Key_Space, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Right, Qt::Key_F10};
    const char* texts[] = {"a", "k", "u", "v", "o", " ", "\r", "\t", "", ""};
    while (Clock::now() < end) {
        switch (random() % 10) {
            case 0:
            case 1: {
                const int k = static_cast<int>(random() % std::size(keys));
                Key(keys[k], QString::fromLatin1(texts[k]));
                break;
            }
            case 2: OnUi([] { MainForm->NMIWarmBoot1Click(); }); break;
            case 3: OnUi([] { MainForm->IPLColdBoot1Click(); }); break;
            case 4:  // stop the debugger, step, step over, run again
                OnUi([] {
                    if (DebugForm->Running()) DebugForm->BtnRunClick();
                });
                for (int i = 0; i < 5; ++i) OnUi([] { DebugForm->BtnStepClick(); });
                OnUi([] { DebugForm->BtnStepOverClick(); });  // runs again
                OnUi([] {
                    if (DebugForm->Running()) DebugForm->BtnRunClick();
                });
                OnUi([] { DebugForm->BtnResetClick(); });
                OnUi(ClearBreakpointAndRun);
                break;
            case 5:
            case 6: {
                const auto boxes = MonitorBoxes();
                QCheckBox* box = boxes[random() % boxes.size()];
                OnUi([box] { box->click(); });
                break;
            }
            case 7: OnUi([] { MainForm->MenuDebugIOMonitorClick(); }); break;
            case 8:  // the debugging core: a breakpoint toggled while running, Step Out, Run to Cursor
                OnUi([] {
                    DebugForm->SourceList->setCurrentRow(3);
                    DebugForm->ToggleBreakpointAtCursor();
                    DebugForm->ToggleBreakpointAtCursor();
                    if (DebugForm->Running()) DebugForm->BtnRunClick();
                    DebugForm->BtnStepOutClick();
                });
                OnUi([] {
                    if (DebugForm->Running()) DebugForm->BtnRunClick();
                    DebugForm->SourceList->setCurrentRow(5);
                    DebugForm->RunToCursor();
                });
                OnUi([] { DebugForm->BtnTraceClick(); });
                OnUi(ClearBreakpointAndRun);
                break;
            default: {
                const QString file = QString::fromStdString((dir / "export.txt").string());
                OnUi([file] { DiagForm->ExportTo(file); });
                break;
            }
        }
        actions->fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    }
}

// The demo's labels column ("SYSTEM CHECK", "BOOT" ... "KEYBOARD") and the
// values beside them that never change, compared with the reference run.
bool DemoScreenMatches(const std::vector<uint32_t>& image, const PngImage& reference, std::string* why) {
    const int w = TKUVOVideo::kImageWidth;
    int differ = 0;
    for (int y = 36; y < 90; ++y)
        for (int x = 0; x < 80; ++x)
            differ += (image[static_cast<std::size_t>(y) * w + x] & 0xFFFFFF) !=
                      (reference.pixels[static_cast<std::size_t>(y) * reference.width + x] & 0xFFFFFF);
    *why = std::to_string(differ) + " pixels differ in the labels column";
    return differ == 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    double seconds = 20;
    if (const char* env = std::getenv("KUVO_SOAK_SECONDS")) seconds = std::atof(env);
    if (argc > 1) seconds = std::atof(argv[1]);

    // A working copy of the demo's folder, so that the log and the export
    // stay out of the build tree.
    const fs::path dir = fs::temp_directory_path() / ("kuvo_soak_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"config.txt", "boot.bin", "eeprom.bin", "sdcard.img", "boot.sym", "demo.sym"})
        fs::copy_file(fs::path(KUVO_DEMO_DIR) / name, dir / name);
    PngImage reference;
    std::string error;
    if (!ReadPng(KUVO_DEMO_REFERENCE, &reference, &error)) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 2;
    }

    QApplication app(argc, argv);
    UiQueue queue;
    uiQueue = &queue;
    queue.Start();
    StartOptions options;
    options.workDir = dir;
    std::unique_ptr<AppWindows> windows = CreateWindows(options);
    windows->main->show();

    // The watchdog: no progress for 30 s is a deadlock.
    std::atomic<bool> done{false};
    heartbeat.store(NowMs());
    std::thread watchdog([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (NowMs() - heartbeat.load() > 30000) {
                std::fprintf(stderr, "soak: no progress for 30 s: deadlock\n");
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    });

    std::atomic<int> actions{0};
    int status = 0;
    std::thread driver([&] {
        Drive(seconds, dir, &actions);
        // Back to a running debugger and a fresh start of the demo.
        OnUi([] {
            ClearBreakpointAndRun();
            for (QCheckBox* box : MonitorBoxes())
                if (box->isChecked()) box->click();
            MainForm->IPLColdBoot1Click();
        });
        // The demo draws its screen within a few seconds of paced time.
        std::string why;
        bool matched = false;
        std::vector<uint32_t> image(TKUVOVideo::kImageWidth * TKUVOVideo::kImageHeight);
        for (int i = 0; i < 40 && !matched; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            OnUi([&] { KUVOBoard->GetVideo().Present(image.data()); });
            matched = DemoScreenMatches(image, reference, &why);
        }
        if (!matched) {
            const fs::path shot = fs::temp_directory_path() / "kuvo_soak_screen.png";
            QImage(reinterpret_cast<const uchar*>(image.data()), TKUVOVideo::kImageWidth,
                   TKUVOVideo::kImageHeight, QImage::Format_RGB32)
                .save(QString::fromStdString(shot.string()));
            std::fprintf(
                stderr,
                "soak: the demo's screen did not come back after a cold reset: %s (the screen is in %s)\n",
                why.c_str(), shot.c_str());
            status = 1;
        }
        OnUi([] { MainForm->close(); });
    });
    QObject::connect(windows->main.get(), &TMainForm::Closed, &app, &QCoreApplication::quit);
    app.exec();
    driver.join();
    queue.Stop();
    windows.reset();
    done.store(true);
    watchdog.join();
    std::printf("soak: %d actions in %.0f s, %s\n", actions.load(), seconds, status == 0 ? "ok" : "FAILED");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}

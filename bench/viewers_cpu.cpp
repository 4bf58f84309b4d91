// What the windowed program costs while it runs the demo at full pace
// (100%), first with every video viewer closed, then with all seven open:
// the whole process's processor time over the wall time, in % of one core,
// and the user-interface thread's share of it.
//
//   viewers_cpu [SECONDS] [--each]   (default 20 s for each measure; with
//                                     --each, then every viewer alone)
//
// With no display it runs on Qt's offscreen platform; under xvfb-run (or on
// a desktop) it paints real windows.
// Build optimised and run:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench viewers_cpu && build-bench/bench/viewers_cpu
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/main_form.h"
#include "ui/video_viewers.h"
#include "ui/viewer_form.h"

namespace {

namespace fs = std::filesystem;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

struct Measure {
    double process = 0;  // % of one core
    double ui = 0;       // of which the user-interface thread
    double emulatedMHz = 0;
};

// Runs the event loop for a while and measures it.
Measure Run(double seconds) {
    const uint64_t tStates = KUVOBoard->Statistics().executedTStates.load();
    const double process = CpuSeconds(RUSAGE_SELF);
    const double ui = CpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    // The event loop as the program runs it, for the time given.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Measure m;
    m.process = 100.0 * (CpuSeconds(RUSAGE_SELF) - process) / wall;
    m.ui = 100.0 * (CpuSeconds(RUSAGE_THREAD) - ui) / wall;
    m.emulatedMHz =
        static_cast<double>(KUVOBoard->Statistics().executedTStates.load() - tStates) / wall / 1e6;
    return m;
}

void Print(const char* what, const Measure& m) {
    std::printf("%-24s %6.1f%% of one core (user-interface thread %5.1f%%), emulated %.2f MHz\n", what,
                m.process, m.ui, m.emulatedMHz);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) setenv("SDL_AUDIODRIVER", "dummy", 1);
    QApplication app(argc, argv);
    double seconds = 20.0;
    bool each = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--each")
            each = true;
        else
            seconds = std::atof(argv[i]);
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: viewers_cpu [SECONDS] [--each]\n");
        return 2;
    }

    QTemporaryDir dir;
    for (const auto& entry : fs::directory_iterator(KUVO_DEMO_DIR))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), fs::path(dir.path().toStdString()) / entry.path().filename());
    BoardOptions options;
    options.workDir = dir.path().toStdString();
    auto form = std::make_unique<TMainForm>(options);
    form->SetSpeed(100);
    form->show();
    Run(2.0);  // the demo sets itself up

    const Measure closed = Run(seconds);
    Print("all viewers closed:", closed);
    for (int v = 0; v < kVideoViewerCount; ++v) form->Viewers->Open(static_cast<VideoViewer>(v));
    Run(1.0);
    const Measure open = Run(seconds);
    Print("all seven viewers open:", open);
    if (each) {
        // Then each alone, to see which costs what.
        for (int v = 0; v < kVideoViewerCount; ++v) form->Viewers->Form(static_cast<VideoViewer>(v))->close();
        for (int v = 0; v < kVideoViewerCount; ++v) {
            const auto viewer = static_cast<VideoViewer>(v);
            form->Viewers->Open(viewer);
            Run(1.0);
            const QString what = TVideoViewers::Title(viewer) + QStringLiteral(" alone:");
            Print(qPrintable(what), Run(seconds));
            form->Viewers->Form(viewer)->close();
        }
    }
    form->close();
    form.reset();
    return 0;
}

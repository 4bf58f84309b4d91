// Takes the pictures of the tool windows for the documentation: the debugger
// stopped in a running program, then at a conditional breakpoint with the
// program's symbols and its tools window, the diagnostics monitor with its
// rows, the Options and About windows, the main window at 3x, and the Load
// State menu with three saved slots.
//
//   window_shots WORKDIR OUTDIR
//
// WORKDIR holds config.txt and its images (the demo's build folder, say);
// run it under a display (xvfb-run). It writes debugger.png,
// debugger-breakpoint.png, debugger-tools.png and debugger-callstack.png
// (with the demo, which has
// the symbols the breakpoint names), monitor.png, options.png, about.png and
// the main window at the 3x scale, kuvo-window-3x.png, and the open slot
// menu, kuvo-state-slots.png, into OUTDIR. The slots are saved in a copy of
// WORKDIR, which is left as it was. With --viewers it writes only the seven
// video viewers of the Debug menu, viewer-tiles.png ... viewer-events.png,
// each showing the running program.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "ui/debug_tools_form.h"
#include "ui/startup.h"
#include "ui/video_viewers.h"
#include "ui/viewer_form.h"

namespace {

void Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Save(QWidget* window, const QDir& out, const char* name) {
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "window_shots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The main window with its File menu and the Load State submenu open, as
// one picture: the screen where it can be read back, else the three
// windows' own renderings put together.
bool SaveSlotMenu(TMainForm& main, const QDir& out) {
    QMenuBar* bar = main.menuBar();
    const QPoint fileAt = bar->mapToGlobal(bar->actionGeometry(main.MenuFile->menuAction()).bottomLeft());
    main.MenuFile->popup(fileAt);
    Wait(200);
    const QRect loadItem = main.MenuFile->actionGeometry(main.MenuFileLoadState->menuAction());
    main.MenuFile->setActiveAction(main.MenuFileLoadState->menuAction());
    main.MenuFileLoadState->popup(main.MenuFile->mapToGlobal(loadItem.topRight()));
    Wait(300);
    const QRect window = main.frameGeometry();
    const QRect all = window.united(main.MenuFile->geometry()).united(main.MenuFileLoadState->geometry());
    QPixmap picture = main.screen()->grabWindow(0, all.x(), all.y(), all.width(), all.height());
    const QPoint inside = main.MenuFileLoadState->geometry().center() - all.topLeft();
    if (picture.isNull() || picture.toImage().pixelColor(inside) == Qt::black) {
        picture = QPixmap(all.size());
        picture.fill(Qt::black);
        QPainter painter(&picture);
        painter.drawPixmap(main.geometry().topLeft() - all.topLeft(), main.grab());
        painter.drawPixmap(main.MenuFile->geometry().topLeft() - all.topLeft(), main.MenuFile->grab());
        painter.drawPixmap(main.MenuFileLoadState->geometry().topLeft() - all.topLeft(),
                           main.MenuFileLoadState->grab());
    }
    main.MenuFileLoadState->hide();
    main.MenuFile->hide();
    const QString path = out.filePath(QStringLiteral("kuvo-state-slots.png"));
    if (!picture.save(path)) {
        std::fprintf(stderr, "window_shots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Each video viewer opened on its own beside the running program, at a
// size that shows its picture, and saved.
bool SaveViewers(TMainForm& main, const QDir& out) {
    struct Shot {
        VideoViewer viewer;
        const char* file;
        QSize size;
        QPoint hover;  // in picture pixels: what the hover line says there
    };
    const Shot shots[] = {
        {VideoViewer::Tiles, "viewer-tiles.png", {660, 560}, {40, 20}},
        {VideoViewer::Tilemaps, "viewer-tilemaps.png", {540, 430}, {100, 60}},
        {VideoViewer::Sprites, "viewer-sprites.png", {700, 560}, {30, 20}},
        {VideoViewer::Palettes, "viewer-palettes.png", {660, 560}, {40, 28}},
        {VideoViewer::Bitmap, "viewer-bitmap.png", {840, 600}, {21, 40}},
        {VideoViewer::LineCop, "viewer-linecop.png", {700, 520}, {-1, -1}},
        {VideoViewer::Events, "viewer-events.png", {544, 790}, {0, 257 * 2 + 1}},  // the raster interrupt
    };
    bool ok = true;
    for (const Shot& shot : shots) {
        TViewerForm* form = main.Viewers->Form(shot.viewer);
        form->resize(shot.size);
        main.Viewers->Open(shot.viewer);
        Wait(800);
        if (shot.hover.x() >= 0 && form->View->onHover) form->View->onHover(shot.hover);
        ok &= Save(form, out, shot.file);
        form->close();
        Wait(100);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool viewersOnly = argc == 4 && std::string(argv[3]) == "--viewers";
    if (argc != 3 && !viewersOnly) {
        std::fprintf(stderr, "usage: window_shots WORKDIR OUTDIR [--viewers]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    StartOptions options;
    options.workDir = std::filesystem::path(argv[1]);
    std::unique_ptr<AppWindows> windows = CreateWindows(options);
    if (windows->main->Host().TerminateRequested()) return 1;
    windows->main->show();
    if (viewersOnly) {
        Wait(2000);
        const bool ok = SaveViewers(*windows->main, out);
        windows->main->close();
        windows.reset();
        return ok ? 0 : 1;
    }
    for (QCheckBox* box : windows->diag->categoryBoxes) box->setChecked(true);
    windows->diag->show();
    windows->debug->show();
    Wait(3000);

    bool ok = true;
    ok &= Save(windows->diag.get(), out, "monitor.png");
    // The main window at three times the board's picture, running.
    windows->main->SetScale(3);
    Wait(500);
    ok &= Save(windows->main.get(), out, "kuvo-window-3x.png");
    windows->main->SetScale(0);
    // Stopped: the CPU thread holds and the view shows where it stood.
    windows->debug->BtnRunClick();
    windows->debug->BtnStepClick();
    windows->debug->BtnStepClick();
    windows->debug->MemoryScroll->setValue(static_cast<int>(KUVOBoard->GetPC() / 8));
    Wait(200);
    ok &= Save(windows->debug.get(), out, "debugger.png");

    // A conditional breakpoint on the demo's interrupt handler, added in the
    // tools window while stopped; Run goes on to it.
    if (KUVOBoard->Debugger().Symbols().Find("isr")) {
        windows->debug->BtnTraceClick();
        TDebugToolsForm* tools = windows->debug->Tools;
        tools->Tabs->setCurrentWidget(tools->BreakpointsPage);
        tools->EditEntry->setText(QStringLiteral("isr if (byte(rastercount) & 3) == 2"));
        tools->BtnAddBreakpoint->click();
        windows->debug->BtnRunClick();
        for (int i = 0; i < 200 && windows->debug->Running(); ++i) Wait(10);
        Wait(200);
        ok &= Save(windows->debug.get(), out, "debugger-breakpoint.png");
        Wait(100);
        ok &= Save(tools, out, "debugger-tools.png");
        tools->Tabs->setCurrentWidget(tools->CallStackPage);
        Wait(100);
        ok &= Save(tools, out, "debugger-callstack.png");
        tools->hide();
    }
    windows->debug->BtnRunClick();

    windows->options->show();
    Wait(200);
    ok &= Save(windows->options.get(), out, "options.png");
    windows->options->hide();
    windows->about->show();
    Wait(200);
    ok &= Save(windows->about.get(), out, "about.png");
    windows->about->hide();
    ok &= SaveViewers(*windows->main, out);

    // Three slots saved a while apart in a copy of the folder, the third the
    // one the quick keys use.
    QTemporaryDir copy;
    const QDir from(QString::fromLocal8Bit(argv[1]));
    for (const QFileInfo& file : from.entryInfoList(QDir::Files))
        QFile::copy(file.filePath(), QDir(copy.path()).filePath(file.fileName()));
    TMainForm& main = *windows->main;
    if (main.OpenFolder(copy.path())) {
        // The new board has no breakpoints; the debugger lets it run.
        if (!windows->debug->Running()) windows->debug->BtnRunClick();
        main.move(40, 40);
        for (const int slot : {0, 2, 5}) {
            Wait(2500);
            main.SaveStateSlot(slot);
        }
        Wait(200);
        ok &= SaveSlotMenu(main, out);
    } else {
        ok = false;
    }

    windows->main->close();
    windows.reset();
    return ok ? 0 : 1;
}

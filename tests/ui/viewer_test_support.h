// What the video viewers' offscreen tests share: the demo's built folder
// copied to a scratch one with the windowed program on it, the viewers opened
// through the Debug menu, waits for the snapshots they draw, and the pointer
// moved and clicked over a viewer's picture as a mouse does.
#pragma once

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "ui/main_form.h"
#include "ui/startup.h"
#include "ui/video_viewers.h"
#include "ui/viewer_form.h"

namespace viewer_test {

namespace fs = std::filesystem;

// The demo has made its LineCop program (the colour bars from line 16) and
// so its tiles, map and sprites before it.
inline bool DemoReady(const VideoSnapshot& s) {
    return s.registers.lineCopRunning && s.registers.lineCopStart == 0x1000 && !s.midFrame &&
           s.registers.spritesEnabled;
}

// The demo's built folder copied to a scratch one, and the window on it.
class DemoWindow {
public:
    DemoWindow() {
        for (const auto& entry : fs::directory_iterator(KUVO_DEMO_DIR))
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), Path() / entry.path().filename(),
                              fs::copy_options::overwrite_existing);
        StartOptions options;
        options.workDir = Path();
        windows = CreateWindows(options);
        form = windows->main.get();
        form->show();
    }
    ~DemoWindow() {
        form->close();
        windows.reset();
    }
    fs::path Path() const { return fs::path(dir_.path().toStdString()); }

    template <class Viewer = TViewerForm>
    Viewer* Open(VideoViewer v) {
        form->ViewerItems[static_cast<size_t>(v)]->trigger();
        return static_cast<Viewer*>(form->Viewers->Form(v));
    }
    const VideoSnapshot* Current() const { return form->Viewers->Current(); }
    template <class Condition>
    bool WaitFor(Condition ok, int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                const VideoSnapshot* s = Current();
                return s != nullptr && ok(*s);
            },
            ms);
    }
    // Waits for a frame's end snapshot two frames after the demo has made its
    // LineCop program (the frame that made it runs only part of it).
    bool WaitSettled() {
        if (!WaitFor(DemoReady)) return false;
        const uint64_t ready = Current()->frame;
        return WaitFor([ready](const VideoSnapshot& s) { return !s.midFrame && s.frame >= ready + 2; });
    }
    // Waits for the demo to set itself up with a viewer opened for the
    // purpose and closed again, so that the next viewer's first snapshot
    // shows the demo's settings.
    bool WaitReady(VideoViewer via) {
        form->ViewerItems[static_cast<size_t>(via)]->trigger();
        const bool ready = WaitSettled();
        form->Viewers->Form(via)->close();
        return ready;
    }
    // Waits for a snapshot of a later frame than the one drawn now.
    bool WaitNextFrame() {
        const uint64_t frame = Current() != nullptr ? Current()->frame : 0;
        return WaitFor([frame](const VideoSnapshot& s) { return !s.midFrame && s.frame > frame; });
    }

private:
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/kuvo_viewers_XXXXXX")};

public:
    std::unique_ptr<AppWindows> windows;
    TMainForm* form = nullptr;
};

// The pointer moved to a picture point of a viewer's image, as a mouse does.
inline void MoveTo(TViewerImage* view, QPoint imagePoint) {
    const QPointF at = QPointF(imagePoint * view->Zoom()) + QPointF(0.5, 0.5);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
}

inline void ClickAt(TViewerImage* view, QPoint imagePoint) {
    QTest::mouseClick(view, Qt::LeftButton, {}, imagePoint * view->Zoom());
}

inline QString Hex(uint32_t value, int digits) {
    return QStringLiteral("0x") +
           QString::number(value, 16).rightJustified(digits, QLatin1Char('0')).toUpper();
}

inline QImage LoadPng(const QString& file) {
    QImage image;
    image.load(file);
    return image;
}

}  // namespace viewer_test

// What the main window's offscreen tests share: files and a scratch working
// folder, the board options, message boxes answered by the test, and the
// keyboard queue of the board the window runs.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ui/startup.h"

namespace window_test {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A program that does nothing at all.
inline const Bytes kIdleProgram = {0x18, 0xFE};  // jr $
// Writes palette entry 0 over and over with a counter: every frame's lines
// show other colours, so two frames in a row never look the same.
inline const Bytes kPaletteProgram = {0xAF,              // xor a
                                      0x32, 0x00, 0x00,  // loop: ld (0x0000),a
                                      0x32, 0x01, 0x00,  // ld (0x0001),a
                                      0x3C,              // inc a
                                      0x18, 0xF7};       // jr loop

inline void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteText(const fs::path& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}
inline Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline Bytes RomFile(const char* name) { return ReadFile(fs::path(KUVO_TEST_ROM_DIR) / name); }

// What a message box showed, and the button the test pressed in it.
struct ShownBox {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool seen = false;
};

// Answers the next message box with the button, recording what it showed.
inline void AnswerNextBox(QMessageBox::StandardButton button, ShownBox* shown) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, button, shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        shown->caption = box->windowTitle();
        shown->text = box->text();
        shown->icon = box->icon();
        shown->buttons = box->standardButtons();
        shown->seen = true;
        timer->stop();
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start();
}

// A fresh working folder with config.txt and a boot ROM (or, empty, none).
class WorkDir {
public:
    explicit WorkDir(const Bytes& rom, const std::string& moreConfig = {}) {
        WriteFile(Path("boot.bin"), rom);
        WriteText(Path("config.txt"), "bootrom boot.bin\n" + moreConfig);
    }
    WorkDir() = default;  // empty: no config.txt
    fs::path Path(const std::string& name = {}) const {
        const fs::path dir = dir_.path().toStdString();
        return name.empty() ? dir : dir / name;
    }
    QString Folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/kuvo_ui_XXXXXX")};
};

inline BoardOptions Options(const WorkDir& dir, bool threads) {
    BoardOptions options;
    options.workDir = dir.Path();
    options.startThreads = threads;
    return options;
}

// Shows the window, active and with the keyboard, its keyboard queue empty.
inline bool ShowWithTheKeyboard(TMainForm& form) {
    form.show();
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form)) return false;
    form.setFocus();
    while (KUVOBoard->GetKeyboard().QueuedCount() > 0) KUVOBoard->GetKeyboard().ReadByte();
    return true;
}

// Takes every byte the keyboard has queued (no CPU thread reads them).
inline Bytes TakeKeyboardBytes() {
    Bytes bytes;
    while (KUVOBoard->GetKeyboard().QueuedCount() > 0) bytes.push_back(KUVOBoard->GetKeyboard().ReadByte());
    return bytes;
}

}  // namespace window_test

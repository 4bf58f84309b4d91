// TMainForm: the emulator's main window. Creating it creates the board; it
// shows the board's picture in Screen, the run state, speed, frame rate, SD
// lamps, video mode and LineCop state in its status bar, forwards the host
// keyboard to the emulated PS/2 keyboard and tears the board down when it
// closes.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "host/screen_buffer.h"
#include "machine/board.h"
#include "ui/qt_host.h"

class QAction;
class QFileDialog;
class QMenu;

// The board's picture: the display thread's 600 x 408 buffer, drawn at the
// top left of the control whatever its size, black around it.
class TScreenView final : public QWidget {
    Q_OBJECT
public:
    TScreenView(ScreenBuffer& buffer, QWidget* parent);
    // A copy of the picture shown, for tests and screenshots.
    QImage Snapshot() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScreenBuffer& buffer_;
};

// A status bar of fixed panels, drawn as the board's panels look: sunken or
// flat, text centred, left or right aligned, or drawn by the owner.
class TStatusPanels final : public QWidget {
    Q_OBJECT
public:
    enum class Align { Left, Centre, Right };
    struct Panel {
        QString text;
        int width;
        Align align;
        bool flat;
        bool ownerDrawn;
    };

    explicit TStatusPanels(QWidget* parent);
    void AddPanel(Panel panel) { panels_.push_back(std::move(panel)); }
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    const Panel& PanelAt(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    void SetPanelText(int index, const QString& text);
    QRect PanelRect(int index) const;

    // Paints an owner-drawn panel.
    std::function<void(QPainter& painter, int index, const QRect& rect)> onDrawPanel;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Panel> panels_;
};

class TMainForm final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kPanelRunState = 0;
    static constexpr int kPanelSpeed = 1;
    static constexpr int kPanelFrameRate = 2;
    static constexpr int kPanelSDRead = 5;
    static constexpr int kPanelSDWrite = 6;
    static constexpr int kPanelVideoMode = 12;
    static constexpr int kPanelLineCop = 15;
    static constexpr int kClientWidth = 600;
    static constexpr int kClientHeight = 427;
    static constexpr int kStatusBarHeight = 19;

    // Creates the board on the options (their screen is the window's own).
    explicit TMainForm(BoardOptions options = {});
    ~TMainForm() override;

    QtHost& Host() { return host_; }
    ScreenBuffer& ScreenData() { return screenBuffer_; }
    // The colour each SD lamp was last painted in.
    QColor LampColour(int panel) const { return panel == kPanelSDRead ? lamps_[0] : lamps_[1]; }

    // Controls.
    TScreenView* Screen = nullptr;
    TStatusPanels* StatusBar = nullptr;
    QFileDialog* OpenDialog = nullptr;  // made by the first use of the load command
    QMenu* MenuFile = nullptr;
    QMenu* MenuFileLoad = nullptr;
    QMenu* MenuControl = nullptr;
    QMenu* MenuDebug = nullptr;
    QMenu* MenuHelp = nullptr;
    QAction* MenuFileLoadKBX = nullptr;
    QAction* MenuFileLoadRaw = nullptr;
    QAction* MenuFileExit = nullptr;
    QAction* IPLColdBoot1 = nullptr;
    QAction* NMIWarmBoot1 = nullptr;
    QAction* MenuControlOptions = nullptr;
    QAction* MenuControlPause = nullptr;
    QAction* MenuControlResume = nullptr;
    QAction* MenuDebugDebugger = nullptr;
    QAction* MenuDebugIOMonitor = nullptr;
    QAction* MenuHelpAbout = nullptr;

    // Handlers.
    void FormShow();
    void FormKeyDown(QKeyEvent* event);
    void FormKeyUp(QKeyEvent* event);
    void CMDialogKey(QKeyEvent* event);
    void StatusBarDrawPanel(QPainter& painter, int index, const QRect& rect);
    void MenuFileLoadKBXClick();
    void MenuFileLoadRawClick();
    void MenuFileExitClick();
    void IPLColdBoot1Click();
    void NMIWarmBoot1Click();
    void MenuControlOptionsClick();
    void MenuDebugDebuggerClick();
    void MenuDebugIOMonitorClick();
    void MenuHelpAboutClick();
    bool FormCloseQuery();
    void FormClose();

signals:
    // The window has closed and the board is gone: the program ends.
    void Closed();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A key pressed on the board; the board hears its release only if it
    // heard its press.
    void PressBoardKey(uint16_t key, int shift);
    void ReleaseBoardKey(uint16_t key, int shift);
    // Releases every key the board still holds down, as when the window
    // loses the keyboard to another window or to a menu.
    void ReleaseBoardKeys();
    void BuildMenu();
    void BuildStatusBar();
    void FreeBoard();

    QtHost host_;
    ScreenBuffer screenBuffer_;
    std::unique_ptr<TKUVOBoard> board_;
    bool xkbScanCodes_ = false;
    std::vector<uint16_t> keysDown_;  // virtual keys whose make code the board was sent
    bool shown_ = false;
    std::array<QColor, 2> lamps_;
};

// The window and the board every other window reaches; null before they
// exist and after they are gone.
extern TMainForm* MainForm;
extern TKUVOBoard* KUVOBoard;

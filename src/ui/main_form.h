// TMainForm: the emulator's main window. Creating it creates the board; it
// shows the board's picture in Screen, the run state, speed, frame rate, SD
// lamps, video mode and LineCop state in its status bar, forwards the host
// keyboard to the emulated PS/2 keyboard and tears the board down when it
// closes.
//
// Beside the board's own menus it offers the everyday commands: picture
// scales and full screen (View), pause, frame advance, speed and volume
// (Control), opening another working folder, recent folders, screenshots and
// sound recording (File), and feeds the board's PS/2 mouse from the host
// pointer once a click has captured it. Their shortcuts are keys the board's
// keyboard has no scan code for, or chords with Ctrl+Alt that are consumed
// and never reach the board.
//
// Saved states: ten slots per working folder and files of the user's
// choosing hold the whole machine (File > Save State, Load State); Rewind,
// held, runs the machine backwards through the board's history a frame at a
// time. Both act on the processor only while its thread is held.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "host/screen_buffer.h"
#include "machine/board.h"
#include "ui/qt_host.h"
#include "ui/settings.h"

class QAction;
class QActionGroup;
class QFileDialog;
class QMenu;
class QTimer;
class SdlSoundOutput;
class TVideoViewers;
class WavWriter;

// The board's picture. At the original scale the display thread's 600 x 408
// buffer is drawn at the top left of the control, black around it; at the
// integer scales the board's 400 x 240 picture is drawn N times its size
// (square pixels), at the top left, or centred on black in full screen, where
// the scale is the largest that fits. Smooth scaling filters the picture
// instead of repeating its pixels.
class TScreenView final : public QWidget {
    Q_OBJECT
public:
    TScreenView(ScreenBuffer& buffer, QWidget* parent);
    // A copy of the picture shown, for tests and screenshots.
    QImage Snapshot() const;
    // The board's 400 x 240 picture of the frame shown.
    QImage BoardImage() const;
    // The picture as the window shows it at its current scale.
    QImage ScaledPicture() const;

    void SetScale(int scale);  // 0: the original 600 x 408, else 1 to 4
    int Scale() const { return scale_; }
    void SetFullScreen(bool on);
    bool FullScreen() const { return fullScreen_; }
    void SetSmooth(bool on);
    bool Smooth() const { return smooth_; }
    // The integer factor the board's picture is drawn at (1.5 x 1.7 at the
    // original scale, reported as 0).
    int Factor() const;
    // Where the picture lies in the control.
    QRect PictureRect() const;
    // Paints over the picture (the viewers' marks); picture is where the
    // board's 400 x 240 picture lies.
    std::function<void(QPainter& painter, const QRectF& picture)> Overlay;
    // Lines shown over the top left of the picture (pause, mouse capture).
    void SetBanner(const QString& text);
    const QString& Banner() const { return banner_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScreenBuffer& buffer_;
    int scale_ = 0;
    bool fullScreen_ = false;
    bool smooth_ = false;
    QString banner_;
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
    static constexpr int kPanelState = 17;  // pause, speed and mouse capture
    static constexpr int kClientWidth = 600;
    static constexpr int kClientHeight = 427;
    static constexpr int kStatusBarHeight = 19;
    static constexpr int kMaxRecentFolders = UiSettings::kMaxRecentFolders;

    // Creates the board on the options (their screen is the window's own).
    // With settings, the window takes its place, scale, speed, volume and
    // recent folders from them and writes them back as they change.
    explicit TMainForm(BoardOptions options = {}, UiSettings* settings = nullptr);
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
    // The everyday commands.
    QMenu* MenuView = nullptr;
    QMenu* MenuFileRecent = nullptr;
    QMenu* MenuControlSpeed = nullptr;
    QMenu* MenuControlVolume = nullptr;
    QAction* MenuFileOpenFolder = nullptr;
    QAction* MenuFileRecentClear = nullptr;
    QAction* MenuFileScreenshot = nullptr;
    QAction* MenuFileScreenshotScaled = nullptr;
    QAction* MenuFileRecord = nullptr;
    QAction* MenuControlRunPause = nullptr;
    QAction* MenuControlFrameAdvance = nullptr;
    std::array<QAction*, 4> SpeedItems{};    // 50%, 100%, 200%, unlimited
    std::array<QAction*, 11> VolumeItems{};  // 0%, 10% ... 100%
    std::array<QAction*, 5> ScaleItems{};    // original, 1x ... 4x
    QAction* MenuViewFullScreen = nullptr;
    QAction* MenuViewSmooth = nullptr;
    // Saved states and rewind.
    static constexpr int kStateSlots = UiSettings::kStateSlots;
    QMenu* MenuFileSaveState = nullptr;
    QMenu* MenuFileLoadState = nullptr;
    QMenu* MenuFileStateSlot = nullptr;
    std::array<QAction*, kStateSlots> SaveSlotItems{};  // each slot's thumbnail, time or "Empty"
    std::array<QAction*, kStateSlots> LoadSlotItems{};
    std::array<QAction*, kStateSlots> SlotChoiceItems{};  // which slot the quick commands use
    QAction* MenuFileQuickSave = nullptr;                 // the current slot, by shortcut
    QAction* MenuFileQuickLoad = nullptr;
    QAction* MenuFileNextSlot = nullptr;
    QAction* MenuFilePreviousSlot = nullptr;
    QAction* MenuFileSaveStateAs = nullptr;
    QAction* MenuFileLoadStateFrom = nullptr;
    QAction* MenuControlRewind = nullptr;
    // The video viewers of the Debug menu, in the order of VideoViewer.
    TVideoViewers* Viewers = nullptr;
    std::array<QAction*, 7> ViewerItems{};

    static constexpr std::array<int, 4> kSpeeds = {50, 100, 200, 0};  // 0: unlimited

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

    // ---- The everyday commands -------------------------------------------------
    // 0: the original 600 x 408 picture, 1 to 4: integer scales of 400 x 240.
    void SetScale(int scale);
    void SetFullScreen(bool on);
    void SetSmoothScaling(bool on);
    void SetPaused(bool on);
    bool Paused() const { return paused_; }
    // While paused: runs the board to the end of the video frame in progress.
    void FrameAdvance();
    // 50, 100, 200, or 0 for unlimited.
    void SetSpeed(int percent);
    int Speed() const { return speed_; }
    void SetVolume(int percent);
    int Volume() const { return volume_; }
    // The sound device that volume, mute and recording act on (null: none).
    void SetSoundDevice(SdlSoundOutput* device);

    // Tears the board down as closing the window does and starts one in the
    // folder. A folder whose config.txt the board cannot use gets the board's
    // own messages and changes nothing: the running board goes on. False
    // when nothing changed.
    bool OpenFolder(const QString& folder);
    // A recent folder; one that no longer exists is taken off the list with
    // a message.
    bool OpenRecentFolder(const QString& folder);
    // The monitor's log file goes on in the folder's kuvoemu.log; false (and
    // a warning) when it cannot be created there.
    bool MoveLog(const std::filesystem::path& folder);
    const QStringList& RecentFolders() const { return values_.recentFolders; }
    void ClearRecentFolders();
    // A dropped path: a folder, or a config.txt whose folder is opened;
    // anything else gets a message and changes nothing.
    bool OpenDroppedPath(const QString& path);
    // The folder the board runs in.
    QString WorkFolder() const;

    // Saves the board's 400 x 240 picture (boardSize) or the window's
    // picture at its scale as PNG; false (and the user told) on failure.
    bool SaveScreenshot(const QString& file, bool boardSize);
    // Starts writing the played sound as WAV; false (and the user told) when
    // there is no sound device or the file cannot be created.
    bool StartRecording(const QString& file);
    // Completes the WAV file; false (and the user told) when it could not be written.
    bool StopRecording();
    bool Recording() const { return wav_ != nullptr; }

    // ---- Saved states ----------------------------------------------------------
    // The slots' folder: the working folder's "states" folder, beside the
    // config.txt, images and log the states belong to. The demo as installed
    // is read-only: its slots are kept with the user's copy of it.
    QString StateFolder() const;
    // The slots' folder for a working folder, given where the demo is
    // installed and where the user's copy of it lives.
    static QString StateFolderOf(const QString& work, const QString& installedDemo, const QString& userDemo);
    QString SlotFile(int slot) const;
    int StateSlot() const { return values_.stateSlot; }
    // The slot that quick save and quick load use (0 to 9), remembered.
    void SetStateSlot(int slot);
    // Saves the machine, with the picture as its thumbnail, to the file
    // (its folder made where missing); false, and the user told, on failure.
    bool SaveStateFile(const QString& file);
    // Loads the machine from the file: a bad file, another boot ROM or a
    // newer format gets a message and the machine runs on as it was; a card
    // image changed since the save is a question. False when nothing loaded.
    bool LoadStateFile(const QString& file);
    bool SaveStateSlot(int slot);
    bool LoadStateSlot(int slot);
    // Re-reads the slots' thumbnails and times into the Save and Load menus.
    void RefreshSlotMenus();
    // The picture shown, scaled to 160 x 96, as PNG.
    QByteArray ThumbnailPng() const;
    static constexpr int kThumbnailWidth = 160;
    static constexpr int kThumbnailHeight = 96;
    static constexpr const char* kStateSuffix = "kuvostate";
    // The last confirmation shown over the picture and in the status bar
    // ("State saved to slot 3"); it goes after a few seconds.
    const QString& Notice() const { return notice_; }
    static constexpr int kNoticeMs = 3000;

    // ---- Rewind ---------------------------------------------------------------
    // On: the processor's thread is held and the machine goes back one video
    // frame every 20 ms (sound silent); off: it runs on from there. The
    // shortcut turns it on while its key is held down.
    void SetRewinding(bool on);
    bool Rewinding() const { return rewindTimer_ != nullptr && rewinding_; }
    // Frames gone back since rewinding last began, and whether the oldest
    // moment kept has been reached.
    int FramesRewound() const { return framesRewound_; }
    bool RewindAtOldest() const { return rewindAtOldest_; }
    static constexpr int kRewindFrameMs = 20;         // 50 frames a second, as the board shows them
    static constexpr Qt::Key kRewindKey = Qt::Key_B;  // with Ctrl+Alt

    // Mouse capture: while captured the pointer is hidden and kept in the
    // picture, and its movement and buttons go to the board's mouse.
    bool MouseCaptured() const { return mouseCaptured_; }
    void CaptureMouse();
    void ReleaseMouse();
    // Where captured movement goes (empty: the board's mouse).
    std::function<void(int dx, int dy, unsigned buttons)> MouseMotion;
    static constexpr const char* kMouseCapturedText = "Mouse captured: Ctrl+Alt releases";

    // The monitor's and the debugger's remembered state, once those windows
    // exist (start-up calls it after creating them).
    void RestoreToolWindows();
    // Writes everything remembered (the window's place, the monitor's
    // categories, the debugger's place...) to the settings, if any.
    void SaveSettings();
    const UiSettings::Values& SettingsValues() const { return values_; }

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
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // A key pressed on the board; the board hears its release only if it
    // heard its press.
    void PressBoardKey(uint16_t key, int shift);
    void ReleaseBoardKey(uint16_t key, int shift);
    // Releases every key the board still holds down, as when the window
    // loses the keyboard to another window or to a menu.
    void ReleaseBoardKeys();
    void BuildMenu();
    void BuildEverydayMenus();
    void BuildViewerMenu();
    template <class Handler>
    QAction* AddCommand(QMenu* menu, const QString& caption, QList<QKeySequence> keys, Handler handler);
    void BuildStatusBar();
    void FreeBoard();
    // Makes the board for the options and hands it to every window.
    void CreateBoard(BoardOptions options);
    // The window's size for the scale: the picture, the status bar and the menu.
    void FitWindowToScale();
    void UpdateStateText();
    void ApplySoundState();
    void ApplySpeedToBoard();
    void RememberFolder(const QString& folder);
    void RebuildRecentMenu();
    void Inform(const QString& text, bool warning = true);
    // Moves the captured pointer back to the middle of the picture.
    void RecentrePointer();
    bool HandleCapturedMouse(QEvent* event);
    void SaveScreenshotClick(bool boardSize);
    void RecordClick(bool on);
    void OpenFolderClick();
    void BuildStateMenus();
    void SaveStateAsClick();
    void LoadStateFromClick();
    void ShowNotice(const QString& text);
    // After the machine changed under the debugger (a load, a rewind).
    void MachineChanged(const QString& why);
    void RewindTick();
    bool IsRewindChord(const QKeyEvent& key) const;

    QtHost host_;
    ScreenBuffer screenBuffer_;
    std::unique_ptr<TKUVOBoard> board_;
    BoardOptions boardOptions_;  // what the board was made with (its folder absolute)
    bool xkbScanCodes_ = false;
    std::vector<uint16_t> keysDown_;  // virtual keys whose make code the board was sent
    bool shown_ = false;
    std::array<QColor, 2> lamps_;

    UiSettings* settings_ = nullptr;
    UiSettings::Values values_;
    bool paused_ = false;
    int speed_ = 100;
    int volume_ = 100;
    SdlSoundOutput* sound_ = nullptr;
    std::unique_ptr<WavWriter> wav_;
    QString wavFile_;
    std::shared_ptr<std::atomic<bool>> recordingPaused_;  // read by the recorder on the sound thread
    bool mouseCaptured_ = false;
    unsigned mouseButtons_ = 0;
    QPoint mouseCentre_;  // in Screen's coordinates
    QString lastSaveFolder_;
    QString lastStateFolder_;
    QString notice_;
    QTimer* noticeTimer_ = nullptr;
    QTimer* rewindTimer_ = nullptr;
    bool rewinding_ = false;
    bool rewindByKey_ = false;     // ends when the shortcut's key is let go
    bool rewindReleases_ = false;  // the rewind holds the thread and lets it go
    bool rewindAtOldest_ = false;
    int framesRewound_ = 0;
};

// The window and the board every other window reaches; null before they
// exist and after they are gone.
extern TMainForm* MainForm;
extern TKUVOBoard* KUVOBoard;

#include "ui/main_form.h"

#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "headless/png_writer.h"
#include "headless/wav_writer.h"
#include "machine/z80_thread.h"
#include "state/machine_state.h"
#include "state/state_file.h"
#include "ui/about_form.h"
#include "ui/debug_form.h"
#include "ui/diag_form.h"
#include "ui/key_map.h"
#include "ui/machine_hold.h"
#include "ui/options_form.h"
#include "ui/sdl_sound.h"
#include "ui/start_folder.h"
#include "ui/ui_fonts.h"
#include "ui/video_viewers.h"

TMainForm* MainForm = nullptr;
TKUVOBoard* KUVOBoard = nullptr;

namespace {
constexpr const char* kTitle = "KUVO Z80 Board Emulator";
constexpr int kBoardWidth = ScreenBuffer::kImageWidth;
constexpr int kBoardHeight = ScreenBuffer::kImageHeight;
constexpr const char* kConfigFile = "config.txt";
constexpr const char* kProgram = "kuvo " KUVO_VERSION;  // who saved a state

// Keys of the window's own commands: a chord with Ctrl+Alt, which the window
// consumes, so the board hears Ctrl and Alt but never the key itself.
QKeySequence HostChord(int key) { return QKeySequence(Qt::CTRL | Qt::ALT | key); }

std::filesystem::path LocalPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Stands in for the window while a folder's configuration is tried: it keeps
// the board's messages and shows them only if the configuration turns out
// unusable, so that a good folder's warnings are shown once, by the board
// that then runs it.
class TrialHost final : public Host {
public:
    struct Message {
        std::string caption, text;
        MessageIcon icon;
    };
    MessageAnswer ShowMessage(std::string_view caption, std::string_view text, MessageIcon icon,
                              MessageButtons buttons) override {
        messages.push_back({std::string(caption), std::string(text), icon});
        // A fresh board has no SD writes to keep; nothing else is asked.
        return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
    }
    void RequestTerminate() override { fatal = true; }
    void SetStatusText(StatusPanel, std::string_view) override {}
    void RepaintStatusBar() override {}
    void SetTitle(std::string_view) override {}
    void RepaintScreen() override {}

    std::vector<Message> messages;
    bool fatal = false;
};

// The slot menus show each slot's thumbnail at 96 x 58, in rows no taller
// than it (a menu's icons are otherwise small squares).
class SlotMenuStyle final : public QProxyStyle {
public:
    static constexpr int kIconWidth = 96;
    static constexpr int kIconHeight =
        kIconWidth * TMainForm::kThumbnailHeight / TMainForm::kThumbnailWidth + 1;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_SmallIconSize) return kIconWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type == CT_MenuItem && item != nullptr && !item->icon.isNull()) result.setHeight(kIconHeight + 6);
        return result;
    }
};

QString FromLocal(const char* text) { return QString::fromLocal8Bit(text); }

}  // namespace

// ---- TScreenView --------------------------------------------------------------

TScreenView::TScreenView(ScreenBuffer& buffer, QWidget* parent) : QWidget(parent), buffer_(buffer) {
    setObjectName(QStringLiteral("Screen"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void TScreenView::SetScale(int scale) {
    scale_ = std::clamp(scale, 0, UiSettings::kMaxScale);
    update();
}

void TScreenView::SetFullScreen(bool on) {
    fullScreen_ = on;
    update();
}

void TScreenView::SetSmooth(bool on) {
    smooth_ = on;
    update();
}

void TScreenView::SetBanner(const QString& text) {
    if (banner_ == text) return;
    banner_ = text;
    update();
}

int TScreenView::Factor() const {
    if (fullScreen_) return std::max(1, std::min(width() / kBoardWidth, height() / kBoardHeight));
    return scale_;
}

QRect TScreenView::PictureRect() const {
    const int n = Factor();
    if (n == 0) return {0, 0, ScreenBuffer::kWidth, ScreenBuffer::kHeight};
    const QSize size(kBoardWidth * n, kBoardHeight * n);
    if (!fullScreen_) return {QPoint(0, 0), size};
    return {QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void TScreenView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect picture = PictureRect();
    for (const QRect& rest : QRegion(rect()).subtracted(picture)) painter.fillRect(rest, Qt::black);
    if (Factor() == 0 && !smooth_) {
        // The display thread's own 600 x 408 picture, as it made it.
        buffer_.Read([&painter](const uint32_t* pixels, uint64_t) {
            const QImage image(reinterpret_cast<const uchar*>(pixels), ScreenBuffer::kWidth,
                               ScreenBuffer::kHeight, ScreenBuffer::kWidth * 4, QImage::Format_RGB32);
            painter.drawImage(0, 0, image);
        });
    } else {
        // Scaled outside the lock: the display thread never waits for a filter.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
        painter.drawImage(picture, BoardImage());
    }
    if (Overlay) Overlay(painter, QRectF(picture));
    if (!banner_.isEmpty()) {
        QFont font = uifonts::Sans(12);
        font.setBold(true);
        painter.setFont(font);
        const QRect text = painter.fontMetrics().boundingRect(QRect(0, 0, 1000, 200), 0, banner_);
        const QRect box =
            text.adjusted(-4, -2, 4, 2).translated(picture.topLeft() + QPoint(8, 8) - text.topLeft());
        painter.fillRect(box, QColor(0, 0, 0, 180));
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, banner_);
    }
}

QImage TScreenView::Snapshot() const {
    QImage copy;
    buffer_.Read([&copy](const uint32_t* pixels, uint64_t) {
        copy = QImage(reinterpret_cast<const uchar*>(pixels), ScreenBuffer::kWidth, ScreenBuffer::kHeight,
                      ScreenBuffer::kWidth * 4, QImage::Format_RGB32)
                   .copy();
    });
    return copy;
}

QImage TScreenView::BoardImage() const {
    QImage copy;
    buffer_.ReadImage([&copy](const uint32_t* pixels, uint64_t) {
        copy = QImage(reinterpret_cast<const uchar*>(pixels), kBoardWidth, kBoardHeight, kBoardWidth * 4,
                      QImage::Format_RGB32)
                   .copy();
    });
    return copy;
}

QImage TScreenView::ScaledPicture() const {
    const int n = Factor();
    if (n == 0 && !smooth_) return Snapshot();
    const QSize size = n == 0 ? QSize(ScreenBuffer::kWidth, ScreenBuffer::kHeight)
                              : QSize(kBoardWidth * n, kBoardHeight * n);
    return BoardImage().scaled(size, Qt::IgnoreAspectRatio,
                               smooth_ ? Qt::SmoothTransformation : Qt::FastTransformation);
}

// ---- TStatusPanels --------------------------------------------------------------

TStatusPanels::TStatusPanels(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StatusBar"));
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

void TStatusPanels::SetPanelText(int index, const QString& text) {
    Panel& panel = panels_.at(static_cast<std::size_t>(index));
    if (panel.text == text) return;
    panel.text = text;
    update(PanelRect(index));
}

QRect TStatusPanels::PanelRect(int index) const {
    int left = 0;
    for (int i = 0; i < index; ++i) left += panels_[static_cast<std::size_t>(i)].width;
    return {left, 0, panels_.at(static_cast<std::size_t>(index)).width, height()};
}

void TStatusPanels::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QPalette& pal = palette();
    int left = 0;
    for (int i = 0; i < PanelCount(); ++i) {
        const Panel& panel = panels_[static_cast<std::size_t>(i)];
        const QRect outer(left, 1, panel.width - 2, height() - 2);  // a gap of 2 between panels
        left += panel.width;
        // Only the panels asked for: an owner-drawn lamp reads its flag as
        // it paints, so a text change elsewhere must not use up a flash.
        if (!event->region().intersects(QRect(outer.left(), 0, panel.width, height()))) continue;
        if (!panel.flat) {
            painter.setPen(pal.color(QPalette::Dark));
            painter.drawLine(outer.topLeft(), outer.topRight());
            painter.drawLine(outer.topLeft(), outer.bottomLeft());
            painter.setPen(pal.color(QPalette::Light));
            painter.drawLine(outer.bottomLeft(), outer.bottomRight());
            painter.drawLine(outer.topRight(), outer.bottomRight());
        }
        const QRect inner = outer.adjusted(1, 1, -1, -1);
        if (panel.ownerDrawn) {
            if (onDrawPanel) onDrawPanel(painter, i, inner);
            continue;
        }
        if (panel.text.isEmpty()) continue;
        int flags = Qt::AlignVCenter;
        flags |= panel.align == Align::Centre  ? Qt::AlignHCenter
                 : panel.align == Align::Right ? Qt::AlignRight
                                               : Qt::AlignLeft;
        painter.setPen(pal.color(QPalette::ButtonText));
        const QRect textRect = inner.adjusted(1, 0, -1, 0);
        painter.save();
        painter.setClipRect(textRect);
        painter.drawText(textRect, flags | Qt::TextDontClip, panel.text);
        painter.restore();
    }
}

// ---- TMainForm ------------------------------------------------------------------

TMainForm::TMainForm(BoardOptions options, UiSettings* settings)
    : host_(this), settings_(settings), recordingPaused_(std::make_shared<std::atomic<bool>>(false)) {
    MainForm = this;  // the board's first cold reset may already reach the window
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(kTitle));
    setFont(uifonts::Sans(11));
    setFocusPolicy(Qt::StrongFocus);
    xkbScanCodes_ = keymap::PlatformHasXkbScanCodes();

    auto* client = new QWidget(this);
    client->setAutoFillBackground(true);
    QPalette black = client->palette();
    black.setColor(QPalette::Window, Qt::black);
    client->setPalette(black);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Screen = new TScreenView(screenBuffer_, client);
    Screen->setMinimumSize(0, 0);
    layout->addWidget(Screen, 1);
    BuildStatusBar();
    StatusBar->setParent(client);
    StatusBar->setFixedHeight(kStatusBarHeight);
    layout->addWidget(StatusBar);
    setCentralWidget(client);

    BuildMenu();
    BuildEverydayMenus();
    BuildStateMenus();
    BuildViewerMenu();
    setAcceptDrops(true);
    Screen->installEventFilter(this);

    if (settings_ != nullptr) values_ = settings_->Load();
    speed_ = values_.speed;
    volume_ = values_.volume;
    Screen->SetScale(values_.scale);
    Screen->SetSmooth(values_.smooth);
    ScaleItems[static_cast<std::size_t>(Screen->Scale())]->setChecked(true);
    MenuViewSmooth->setChecked(values_.smooth);
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) SpeedItems[i]->setChecked(kSpeeds[i] == speed_);
    VolumeItems[static_cast<std::size_t>(volume_ / 10)]->setChecked(true);
    SlotChoiceItems[static_cast<std::size_t>(values_.stateSlot)]->setChecked(true);
    RebuildRecentMenu();

    FitWindowToScale();
    if (values_.geometry) {
        const QRect saved = *values_.geometry;
        setGeometry(Screen->Scale() == UiSettings::kOriginalScale ? saved : QRect(saved.topLeft(), size()));
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    const QColor face = palette().color(QPalette::Button);
    lamps_ = {face, face};

    CreateBoard(std::move(options));
    if (!host_.TerminateRequested()) RememberFolder(WorkFolder());
    UpdateStateText();
}

TMainForm::~TMainForm() {
    StopRecording();
    FreeBoard();  // the close path did not run (a fatal configuration error)
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::CreateBoard(BoardOptions options) {
    options.screen = &screenBuffer_;
    boardOptions_ = options;
    board_ = std::make_unique<TKUVOBoard>(host_, std::move(options));
    KUVOBoard = board_.get();
    if (DiagForm != nullptr) KUVOBoard->SetDiagnostics(&DiagForm->Channel());
    ApplySpeedToBoard();
    if (Viewers != nullptr) Viewers->BoardCreated();
    // The window keeps the history that Rewind and the debugger's Step Back
    // go back through, for the board its CPU thread runs. (The history hands
    // host keys to the board as the processor takes them; a board without
    // the thread is run by whoever made it, who decides.)
    if (host_.TerminateRequested() || KUVOBoard->GetCpuThread() == nullptr) return;
    if (MachineHold hold(*KUVOBoard); hold) KUVOBoard->SetHistoryEnabled(true);
}

void TMainForm::BuildStatusBar() {
    using A = TStatusPanels::Align;
    StatusBar = new TStatusPanels(this);
    struct Row {
        const char* text;
        int width;
        A align;
        bool flat;
        bool owner;
    };
    static constexpr Row kPanels[] = {
        {"IDLE", 30, A::Centre, true, false},
        {"", 55, A::Centre, false, false},
        {"", 50, A::Centre, false, false},
        {"", 10, A::Left, true, false},
        {"SD/MMC", 50, A::Centre, true, false},
        {"RD", 25, A::Left, false, true},
        {"WR", 25, A::Left, false, true},
        {"", 10, A::Left, true, false},
        {"RS232", 40, A::Centre, true, false},
        {"N/R", 50, A::Centre, false, false},
        {"", 10, A::Left, true, false},
        {"VMODE", 45, A::Right, true, false},
        {"", 55, A::Centre, false, false},
        {"", 10, A::Left, true, false},
        {"LINECOP", 50, A::Right, true, false},
        {"IDLE", 50, A::Centre, false, false},
        {"", 50, A::Left, true, false},
        // The window's own state: pause, speed, recording, mouse capture.
        {"", 260, A::Left, true, false},
    };
    for (const Row& row : kPanels)
        StatusBar->AddPanel({QString::fromLatin1(row.text), row.width, row.align, row.flat, row.owner});
    StatusBar->onDrawPanel = [this](QPainter& painter, int index, const QRect& rect) {
        StatusBarDrawPanel(painter, index, rect);
    };
}

void TMainForm::BuildMenu() {
    QMenuBar* bar = menuBar();
    MenuFile = bar->addMenu(QStringLiteral("&File"));
    MenuFileLoad = MenuFile->addMenu(QStringLiteral("&Load"));
    MenuFileLoadKBX =
        MenuFileLoad->addAction(QStringLiteral("&KBX Binary..."), this, &TMainForm::MenuFileLoadKBXClick);
    MenuFileLoadKBX->setEnabled(false);
    MenuFileLoadRaw =
        MenuFileLoad->addAction(QStringLiteral("&Raw Binary..."), this, &TMainForm::MenuFileLoadRawClick);
    MenuFileLoadRaw->setEnabled(false);
    MenuFile->addSeparator();
    MenuFileExit = MenuFile->addAction(QStringLiteral("E&xit"), this, &TMainForm::MenuFileExitClick);

    MenuControl = bar->addMenu(QStringLiteral("&Control"));
    IPLColdBoot1 =
        MenuControl->addAction(QStringLiteral("&Reset (Cold Boot)"), this, &TMainForm::IPLColdBoot1Click);
    NMIWarmBoot1 =
        MenuControl->addAction(QStringLiteral("&NMI (Warm Boot)"), this, &TMainForm::NMIWarmBoot1Click);
    MenuControl->addSeparator();
    MenuControlOptions =
        MenuControl->addAction(QStringLiteral("&Options..."), this, &TMainForm::MenuControlOptionsClick);
    MenuControl->addSeparator();
    MenuControlPause = MenuControl->addAction(QStringLiteral("&Pause Emulation"));
    MenuControlPause->setEnabled(false);
    MenuControlResume = MenuControl->addAction(QStringLiteral("Resu&me Emulation"));
    MenuControlResume->setEnabled(false);

    MenuDebug = bar->addMenu(QStringLiteral("&Debug"));
    MenuDebugDebugger =
        MenuDebug->addAction(QStringLiteral("&Debug Screen"), this, &TMainForm::MenuDebugDebuggerClick);
    MenuDebugIOMonitor =
        MenuDebug->addAction(QStringLiteral("&I/O Monitor"), this, &TMainForm::MenuDebugIOMonitorClick);

    MenuHelp = bar->addMenu(QStringLiteral("&Help"));
    MenuHelpAbout = MenuHelp->addAction(QStringLiteral("&About"), this, &TMainForm::MenuHelpAboutClick);
    bar->installEventFilter(this);
}

// A command of the window's own: in the menu (if any), and with its keys
// the window's action too, so that they work in full screen, where the menu
// bar is hidden.
template <class Handler>
QAction* TMainForm::AddCommand(QMenu* menu, const QString& caption, QList<QKeySequence> keys,
                               Handler handler) {
    auto* action = new QAction(caption, this);
    if (menu != nullptr) menu->addAction(action);
    if (!keys.isEmpty()) {
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(action, &QAction::triggered, this, handler);
    return action;
}

// Debug: after the board's own items, the video viewers.
void TMainForm::BuildViewerMenu() {
    Viewers = new TVideoViewers([] { return KUVOBoard; }, this);
    MenuDebug->addSeparator();
    for (int i = 0; i < kVideoViewerCount; ++i) {
        const auto viewer = static_cast<VideoViewer>(i);
        ViewerItems[static_cast<std::size_t>(i)] = MenuDebug->addAction(
            TVideoViewers::MenuCaption(viewer), this, [this, viewer] { Viewers->Open(viewer); });
    }
    Screen->Overlay = [this](QPainter& painter, const QRectF& picture) {
        Viewers->PaintOnPicture(painter, picture);
    };
    connect(Viewers, &TVideoViewers::PictureOverlayChanged, Screen, qOverload<>(&QWidget::update));
}

void TMainForm::BuildEverydayMenus() {
    QMenuBar* bar = menuBar();
    auto command = [this](QMenu* menu, const QString& caption, QList<QKeySequence> keys, auto handler) {
        return AddCommand(menu, caption, std::move(keys), handler);
    };

    // File: after the Load submenu, before Exit.
    QAction* exitSeparator = MenuFile->actions().at(1);
    MenuFile->insertSeparator(exitSeparator);
    MenuFileOpenFolder = command(nullptr, QStringLiteral("&Open Folder..."), {HostChord(Qt::Key_O)},
                                 [this] { OpenFolderClick(); });
    MenuFileRecent = new QMenu(QStringLiteral("Recent &Folders"), MenuFile);
    MenuFileRecentClear = new QAction(QStringLiteral("&Clear"), this);  // kept when the list is rebuilt
    connect(MenuFileRecentClear, &QAction::triggered, this, &TMainForm::ClearRecentFolders);
    MenuFileScreenshot =
        command(nullptr, QStringLiteral("Save &Screenshot..."),
                {QKeySequence(Qt::Key_Print), HostChord(Qt::Key_S)}, [this] { SaveScreenshotClick(true); });
    MenuFileScreenshotScaled = command(nullptr, QStringLiteral("Save &Window Picture..."),
                                       {QKeySequence(Qt::SHIFT | Qt::Key_Print), HostChord(Qt::Key_W)},
                                       [this] { SaveScreenshotClick(false); });
    MenuFileRecord = command(nullptr, QStringLiteral("&Record Sound..."), {HostChord(Qt::Key_R)},
                             [this](bool on) { RecordClick(on); });
    MenuFileRecord->setCheckable(true);
    MenuFile->insertAction(exitSeparator, MenuFileOpenFolder);
    MenuFile->insertMenu(exitSeparator, MenuFileRecent);
    MenuFile->insertSeparator(exitSeparator);
    MenuFile->insertAction(exitSeparator, MenuFileScreenshot);
    MenuFile->insertAction(exitSeparator, MenuFileScreenshotScaled);
    MenuFile->insertAction(exitSeparator, MenuFileRecord);

    // View, beside File.
    MenuView = new QMenu(QStringLiteral("&View"), bar);
    bar->insertMenu(MenuControl->menuAction(), MenuView);
    auto* scales = new QActionGroup(this);
    static constexpr const char* kScaleCaptions[] = {"&Original (600 x 408)", "&1x (400 x 240)",
                                                     "&2x (800 x 480)", "&3x (1200 x 720)",
                                                     "&4x (1600 x 960)"};
    for (int n = 0; n <= UiSettings::kMaxScale; ++n) {
        QAction* item = command(MenuView, QString::fromLatin1(kScaleCaptions[n]), {HostChord(Qt::Key_0 + n)},
                                [this, n] { SetScale(n); });
        item->setCheckable(true);
        scales->addAction(item);
        ScaleItems[static_cast<std::size_t>(n)] = item;
    }
    MenuView->addSeparator();
    MenuViewFullScreen = command(MenuView, QStringLiteral("&Full Screen"), {HostChord(Qt::Key_F)},
                                 [this](bool on) { SetFullScreen(on); });
    MenuViewFullScreen->setCheckable(true);
    MenuViewSmooth = command(MenuView, QStringLiteral("S&mooth Scaling"), {HostChord(Qt::Key_M)},
                             [this](bool on) { SetSmoothScaling(on); });
    MenuViewSmooth->setCheckable(true);

    // Control: after the board's own items.
    MenuControl->addSeparator();
    MenuControlRunPause =
        command(MenuControl, QStringLiteral("P&ause"), {HostChord(Qt::Key_P), QKeySequence(Qt::Key_Pause)},
                [this](bool on) { SetPaused(on); });
    MenuControlRunPause->setCheckable(true);
    MenuControlFrameAdvance = command(MenuControl, QStringLiteral("&Frame Advance"), {HostChord(Qt::Key_A)},
                                      [this] { FrameAdvance(); });
    MenuControlFrameAdvance->setEnabled(false);
    MenuControlSpeed = MenuControl->addMenu(QStringLiteral("&Speed"));
    auto* speeds = new QActionGroup(this);
    static constexpr const char* kSpeedCaptions[] = {"50%", "100%", "200%", "Unlimited"};
    static constexpr int kSpeedKeys[] = {Qt::Key_H, Qt::Key_N, Qt::Key_D, Qt::Key_U};
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
        const int speed = kSpeeds[i];
        QAction* item = command(MenuControlSpeed, QString::fromLatin1(kSpeedCaptions[i]),
                                {HostChord(kSpeedKeys[i])}, [this, speed] { SetSpeed(speed); });
        item->setCheckable(true);
        speeds->addAction(item);
        SpeedItems[i] = item;
    }
    MenuControlVolume = MenuControl->addMenu(QStringLiteral("&Volume"));
    command(MenuControlVolume, QStringLiteral("&Louder"), {HostChord(Qt::Key_Equal)},
            [this] { SetVolume(volume_ + 10); });
    command(MenuControlVolume, QStringLiteral("&Quieter"), {HostChord(Qt::Key_Minus)},
            [this] { SetVolume(volume_ - 10); });
    MenuControlVolume->addSeparator();
    auto* volumes = new QActionGroup(this);
    for (int i = 0; i <= 10; ++i) {
        QAction* item = command(MenuControlVolume, QStringLiteral("%1%").arg(i * 10), {},
                                [this, i] { SetVolume(i * 10); });
        item->setCheckable(true);
        volumes->addAction(item);
        VolumeItems[static_cast<std::size_t>(i)] = item;
    }
}

void TMainForm::BuildStateMenus() {
    auto command = [this](QMenu* menu, const QString& caption, QList<QKeySequence> keys, auto handler) {
        return AddCommand(menu, caption, std::move(keys), handler);
    };
    auto* style = new SlotMenuStyle;
    style->setParent(this);

    // File: after the recording, before Exit.
    const QList<QAction*> items = MenuFile->actions();
    QAction* exitSeparator = items.at(items.indexOf(MenuFileExit) - 1);
    MenuFileSaveState = new QMenu(QStringLiteral("Sa&ve State"), MenuFile);
    MenuFileLoadState = new QMenu(QStringLiteral("Loa&d State"), MenuFile);
    MenuFileStateSlot = new QMenu(QStringLiteral("S&tate Slot"), MenuFile);
    MenuFileSaveState->setStyle(style);
    MenuFileLoadState->setStyle(style);
    auto* slotGroup = new QActionGroup(this);
    for (int n = 0; n < kStateSlots; ++n) {
        const auto i = static_cast<std::size_t>(n);
        SaveSlotItems[i] = command(MenuFileSaveState, QString(), {}, [this, n] { SaveStateSlot(n); });
        LoadSlotItems[i] = command(MenuFileLoadState, QString(), {}, [this, n] { LoadStateSlot(n); });
        SlotChoiceItems[i] =
            command(MenuFileStateSlot, QStringLiteral("Slot &%1").arg(n), {}, [this, n] { SetStateSlot(n); });
        SlotChoiceItems[i]->setCheckable(true);
        slotGroup->addAction(SlotChoiceItems[i]);
    }
    MenuFileSaveState->addSeparator();
    MenuFileSaveStateAs =
        command(MenuFileSaveState, QStringLiteral("Save State &As..."), {}, [this] { SaveStateAsClick(); });
    MenuFileLoadState->addSeparator();
    MenuFileLoadStateFrom = command(MenuFileLoadState, QStringLiteral("Load State &From..."), {},
                                    [this] { LoadStateFromClick(); });
    // The current slot's items show these; the keys work in full screen too.
    MenuFileQuickSave = command(nullptr, QStringLiteral("Quick Save State"),
                                {QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_S)},
                                [this] { SaveStateSlot(StateSlot()); });
    MenuFileQuickLoad = command(nullptr, QStringLiteral("Quick Load State"),
                                {QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_L)},
                                [this] { LoadStateSlot(StateSlot()); });
    MenuFileStateSlot->addSeparator();
    MenuFileNextSlot = command(MenuFileStateSlot, QStringLiteral("&Next Slot"), {HostChord(Qt::Key_PageDown)},
                               [this] { SetStateSlot((StateSlot() + 1) % kStateSlots); });
    MenuFilePreviousSlot =
        command(MenuFileStateSlot, QStringLiteral("&Previous Slot"), {HostChord(Qt::Key_PageUp)},
                [this] { SetStateSlot((StateSlot() + kStateSlots - 1) % kStateSlots); });
    connect(MenuFileSaveState, &QMenu::aboutToShow, this, &TMainForm::RefreshSlotMenus);
    connect(MenuFileLoadState, &QMenu::aboutToShow, this, &TMainForm::RefreshSlotMenus);
    MenuFile->insertSeparator(exitSeparator);
    MenuFile->insertMenu(exitSeparator, MenuFileSaveState);
    MenuFile->insertMenu(exitSeparator, MenuFileLoadState);
    MenuFile->insertMenu(exitSeparator, MenuFileStateSlot);

    // Control: after Frame Advance. Its key is watched in event(): held, it
    // rewinds until let go.
    MenuControlRewind = new QAction(
        QStringLiteral("Re&wind\t%1").arg(HostChord(kRewindKey).toString(QKeySequence::NativeText)), this);
    MenuControlRewind->setCheckable(true);
    connect(MenuControlRewind, &QAction::triggered, this, [this](bool on) { SetRewinding(on); });
    const QList<QAction*> control = MenuControl->actions();
    MenuControl->insertAction(control.at(control.indexOf(MenuControlFrameAdvance) + 1), MenuControlRewind);

    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(kNoticeMs);
    connect(noticeTimer_, &QTimer::timeout, this, [this] {
        notice_.clear();
        UpdateStateText();
    });
    rewindTimer_ = new QTimer(this);
    rewindTimer_->setInterval(kRewindFrameMs);
    rewindTimer_->setTimerType(Qt::PreciseTimer);
    connect(rewindTimer_, &QTimer::timeout, this, &TMainForm::RewindTick);
}

void TMainForm::FreeBoard() {
    if (!board_) return;
    SetRewinding(false);
    if (Viewers != nullptr) Viewers->BoardGoing();
    board_->StopThreads();  // display thread, then CPU thread
    KUVOBoard = nullptr;
    board_.reset();
}

// ---- Handlers ---------------------------------------------------------------------

void TMainForm::FormShow() {
    if (DebugForm != nullptr) DebugForm->BtnRunClick();
}

void TMainForm::FormKeyDown(QKeyEvent* event) {
    if (KUVOBoard == nullptr) return;
    const uint16_t key = keymap::VirtualKey(*event, xkbScanCodes_);
    if (key != 0) PressBoardKey(key, keymap::ShiftState(event->modifiers()));
}

void TMainForm::FormKeyUp(QKeyEvent* event) {
    if (KUVOBoard == nullptr || event->isAutoRepeat()) return;  // a held key is released once
    const uint16_t key = keymap::VirtualKey(*event, xkbScanCodes_);
    if (key != 0) ReleaseBoardKey(key, keymap::ShiftState(event->modifiers()));
}

void TMainForm::CMDialogKey(QKeyEvent* event) {
    if (KUVOBoard == nullptr) return;
    const uint16_t key = keymap::VirtualKey(*event, xkbScanCodes_);
    if (key != 0) PressBoardKey(key, 0);
}

void TMainForm::PressBoardKey(uint16_t key, int shift) {
    KUVOBoard->HostKeyDown(key, shift);  // every host repeat sends the make code again
    if (std::find(keysDown_.begin(), keysDown_.end(), key) == keysDown_.end()) keysDown_.push_back(key);
}

void TMainForm::ReleaseBoardKey(uint16_t key, int shift) {
    const auto held = std::find(keysDown_.begin(), keysDown_.end(), key);
    if (held == keysDown_.end()) return;  // its press went elsewhere (a menu, another window)
    keysDown_.erase(held);
    KUVOBoard->HostKeyUp(key, shift);
}

void TMainForm::ReleaseBoardKeys() {
    const std::vector<uint16_t> held = std::move(keysDown_);
    keysDown_.clear();
    if (KUVOBoard == nullptr) return;
    for (const uint16_t key : held) KUVOBoard->HostKeyUp(key, 0);
}

void TMainForm::StatusBarDrawPanel(QPainter& painter, int index, const QRect& rect) {
    QColor colour = palette().color(QPalette::Button);
    if (index == kPanelSDRead) {
        if (KUVOBoard != nullptr && KUVOBoard->TakeSDReadActivity()) colour = QColor(0, 255, 0);
        lamps_[0] = colour;
    } else {
        if (KUVOBoard != nullptr && KUVOBoard->TakeSDWriteActivity()) colour = QColor(255, 0, 0);
        lamps_[1] = colour;
    }
    painter.fillRect(rect, colour);
}

void TMainForm::MenuFileLoadKBXClick() {
    if (OpenDialog == nullptr) {  // made when first needed: a file dialog watches folders
        OpenDialog = new QFileDialog(this);
        OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
        OpenDialog->setFileMode(QFileDialog::ExistingFile);
    }
    OpenDialog->setWindowTitle(QStringLiteral("Select KBX Binary to be Loaded"));
    OpenDialog->setDefaultSuffix(QStringLiteral("KBX"));
    OpenDialog->setNameFilters(
        {QStringLiteral("KBX Binary Images (*.KBX)"), QStringLiteral("All Files (*.*)")});
    OpenDialog->selectNameFilter(OpenDialog->nameFilters().first());
    OpenDialog->exec();  // nothing is loaded whatever the answer
}

void TMainForm::MenuFileLoadRawClick() {}

void TMainForm::MenuFileExitClick() { close(); }

void TMainForm::IPLColdBoot1Click() {
    if (KUVOBoard == nullptr) return;
    KUVOBoard->ColdReset();
    if (DebugForm != nullptr) DebugForm->BoardWasReset();  // a stopped debugger shows the reset processor
}

void TMainForm::NMIWarmBoot1Click() {
    if (KUVOBoard != nullptr) KUVOBoard->RequestNmi();
}

void TMainForm::MenuControlOptionsClick() {
    if (OptionsForm != nullptr) OptionsForm->exec();
}

void TMainForm::MenuDebugDebuggerClick() {
    if (DebugForm == nullptr) return;
    if (!DebugForm->isVisible()) DebugForm->show();
    DebugForm->raise();
    DebugForm->activateWindow();
}

void TMainForm::MenuDebugIOMonitorClick() {
    if (DiagForm == nullptr) return;
    if (!DiagForm->isVisible()) DiagForm->show();
    DiagForm->raise();
    DiagForm->activateWindow();
}

void TMainForm::MenuHelpAboutClick() {
    if (AboutForm != nullptr) AboutForm->exec();
}

bool TMainForm::FormCloseQuery() { return KUVOBoard == nullptr || KUVOBoard->QueryClose(); }

void TMainForm::FormClose() {
    ReleaseMouse();
    StopRecording();
    FreeBoard();
}

// ---- The everyday commands -----------------------------------------------------------

void TMainForm::FitWindowToScale() {
    if (Screen->FullScreen()) return;  // applied when full screen ends
    const int n = Screen->Scale();
    const QSize picture = n == UiSettings::kOriginalScale ? QSize(ScreenBuffer::kWidth, ScreenBuffer::kHeight)
                                                          : QSize(kBoardWidth * n, kBoardHeight * n);
    resize(picture.width(), picture.height() + kStatusBarHeight + menuBar()->sizeHint().height());
}

void TMainForm::SetScale(int scale) {
    Screen->SetScale(scale);
    {
        const QSignalBlocker blocker(ScaleItems[0]->actionGroup());
        ScaleItems[static_cast<std::size_t>(Screen->Scale())]->setChecked(true);
    }
    FitWindowToScale();
}

void TMainForm::SetFullScreen(bool on) {
    {
        const QSignalBlocker blocker(MenuViewFullScreen);
        MenuViewFullScreen->setChecked(on);
    }
    if (on == Screen->FullScreen()) return;
    Screen->SetFullScreen(on);
    menuBar()->setVisible(!on);
    StatusBar->setVisible(!on);
    if (on) {
        showFullScreen();
    } else {
        showNormal();
        FitWindowToScale();
    }
    if (mouseCaptured_) RecentrePointer();
}

void TMainForm::SetSmoothScaling(bool on) {
    const QSignalBlocker blocker(MenuViewSmooth);
    MenuViewSmooth->setChecked(on);
    Screen->SetSmooth(on);
}

void TMainForm::ApplySpeedToBoard() {
    Z80Thread* thread = KUVOBoard != nullptr ? KUVOBoard->GetCpuThread() : nullptr;
    if (thread == nullptr) return;
    thread->SetSpeed(speed_ == 0 ? Z80Thread::kUnlimited : static_cast<uint32_t>(speed_));
    thread->SetUserPause(paused_);
}

void TMainForm::ApplySoundState() {
    recordingPaused_->store(paused_ || rewinding_, std::memory_order_relaxed);
    if (sound_ == nullptr) return;
    sound_->SetVolume(volume_);
    // Paused or rewinding, the channels' buffers would loop what they last
    // held; at another speed they no longer match the device's pace.
    sound_->SetMuted(paused_ || rewinding_ || speed_ != 100);
}

void TMainForm::SetPaused(bool on) {
    paused_ = on;
    {
        const QSignalBlocker blocker(MenuControlRunPause);
        MenuControlRunPause->setChecked(on);
    }
    MenuControlFrameAdvance->setEnabled(on);
    ApplySpeedToBoard();
    ApplySoundState();
    UpdateStateText();
}

void TMainForm::FrameAdvance() {
    if (!paused_ || KUVOBoard == nullptr) return;
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    if (thread != nullptr && thread->IsStarted()) {
        thread->AdvanceFrame();  // the paused thread runs it between its polls
        return;
    }
    Z80Thread::RunToFrameEnd(*KUVOBoard);  // nobody else runs this board
}

void TMainForm::SetSpeed(int percent) {
    if (!UiSettings::KnownSpeed(percent)) return;
    speed_ = percent;
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
        const QSignalBlocker blocker(SpeedItems[i]);
        SpeedItems[i]->setChecked(kSpeeds[i] == percent);
    }
    ApplySpeedToBoard();
    ApplySoundState();
    UpdateStateText();
}

void TMainForm::SetVolume(int percent) {
    volume_ = std::clamp(percent / 10 * 10, 0, 100);
    {
        const QSignalBlocker blocker(VolumeItems[0]->actionGroup());
        VolumeItems[static_cast<std::size_t>(volume_ / 10)]->setChecked(true);
    }
    ApplySoundState();
}

void TMainForm::SetSoundDevice(SdlSoundOutput* device) {
    if (device != sound_) StopRecording();
    sound_ = device;
    ApplySoundState();
}

void TMainForm::UpdateStateText() {
    QStringList state;
    if (paused_) state << QStringLiteral("PAUSED");
    const QString rewind =
        rewindAtOldest_ ? QStringLiteral("REWIND (oldest kept)") : QStringLiteral("REWIND");
    if (rewinding_) state << rewind;
    if (speed_ != 100)
        state << (speed_ == 0 ? QStringLiteral("Unlimited") : QStringLiteral("Speed %1%").arg(speed_));
    if (Recording()) state << QStringLiteral("REC");
    if (mouseCaptured_) state << QString::fromLatin1(kMouseCapturedText);
    if (!notice_.isEmpty()) state << notice_;
    StatusBar->SetPanelText(kPanelState, state.join(QStringLiteral("  ")));
    // Over the picture too, which shows at every size and in full screen.
    QStringList banner;
    if (paused_) banner << QStringLiteral("PAUSED");
    if (rewinding_) banner << rewind;
    if (mouseCaptured_) banner << QString::fromLatin1(kMouseCapturedText);
    if (!notice_.isEmpty()) banner << notice_;
    Screen->SetBanner(banner.join(QLatin1Char('\n')));
}

void TMainForm::Inform(const QString& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, QString::fromLatin1(kTitle),
                    text, QMessageBox::Ok, isVisible() ? this : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// ---- Folders ----------------------------------------------------------------------------

QString TMainForm::WorkFolder() const {
    return QDir::cleanPath(QDir(QString::fromStdString(boardOptions_.workDir.string())).absolutePath());
}

bool TMainForm::OpenFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.isDir()) {
        Inform(QStringLiteral("The folder \"%1\" does not exist.").arg(QDir::toNativeSeparators(folder)));
        return false;
    }
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    const std::filesystem::path dir = LocalPath(absolute);

    // Try the configuration on a board of its own first, so that a folder
    // the board cannot run leaves the running one as it is.
    {
        TrialHost trial;
        BoardOptions options;
        options.workDir = dir;
        options.startThreads = false;
        std::unique_ptr<TKUVOBoard> probe;
        try {
            probe = std::make_unique<TKUVOBoard>(trial, options);
        } catch (const std::exception& error) {
            trial.fatal = true;
            trial.messages.push_back({kTitle, error.what(), MessageIcon::Error});
        }
        probe.reset();
        if (trial.fatal) {
            for (const TrialHost::Message& message : trial.messages)
                host_.ShowMessage(message.caption, message.text, message.icon, MessageButtons::Ok);
            return false;
        }
    }

    // As when the window closes: the SD write-back question, then the board goes.
    if (!FormCloseQuery()) return false;
    ReleaseMouse();
    StopRecording();
    ReleaseBoardKeys();
    const BoardOptions previous = boardOptions_;
    FreeBoard();
    paused_ = false;
    BoardOptions next = previous;
    next.workDir = dir;
    setWindowTitle(QString::fromLatin1(kTitle));
    // The log file moves with the board, before the new board's first messages.
    const bool logMoved = MoveLog(next.workDir);
    CreateBoard(next);
    bool opened = true;
    if (host_.TerminateRequested()) {
        // The folder changed since it was tried: back to the one that ran.
        host_.CancelTerminate();
        FreeBoard();
        if (logMoved) MoveLog(previous.workDir);
        CreateBoard(previous);
        opened = false;  // should that fail too, the program ends as at start-up
    }
    SetPaused(false);
    if (DebugForm != nullptr) DebugForm->BoardWasReset();
    if (opened) RememberFolder(absolute);
    return opened;
}

bool TMainForm::MoveLog(const std::filesystem::path& folder) {
    if (DiagForm == nullptr) return false;
    std::string error;
    if (DiagForm->Channel().MoveLog(folder / DiagChannel::kLogFileName, &error)) return true;
    Inform(QString::fromLocal8Bit(error) + QStringLiteral("; the log goes on in the previous folder."), true);
    return false;
}

bool TMainForm::OpenRecentFolder(const QString& folder) {
    if (!QFileInfo(folder).isDir()) {
        values_.recentFolders.removeAll(folder);
        RebuildRecentMenu();
        SaveSettings();
        Inform(QStringLiteral("The folder \"%1\" no longer exists; it has been taken off the recent folders.")
                   .arg(QDir::toNativeSeparators(folder)));
        return false;
    }
    return OpenFolder(folder);
}

bool TMainForm::OpenDroppedPath(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return OpenFolder(info.absoluteFilePath());
    if (info.isFile() && info.fileName() == QLatin1String(kConfigFile))
        return OpenFolder(info.absolutePath());
    Inform(QStringLiteral("\"%1\" is neither a folder nor a config.txt file: nothing was opened.")
               .arg(QDir::toNativeSeparators(path)));
    return false;
}

void TMainForm::RememberFolder(const QString& folder) {
    values_.recentFolders.removeAll(folder);
    values_.recentFolders.prepend(folder);
    while (values_.recentFolders.size() > kMaxRecentFolders) values_.recentFolders.removeLast();
    RebuildRecentMenu();
    SaveSettings();
}

void TMainForm::ClearRecentFolders() {
    values_.recentFolders.clear();
    RebuildRecentMenu();
    SaveSettings();
}

void TMainForm::RebuildRecentMenu() {
    MenuFileRecent->clear();  // deletes the folders' actions (the menu owns them), not Clear
    for (qsizetype i = 0; i < values_.recentFolders.size(); ++i) {
        const QString folder = values_.recentFolders.at(i);
        QString caption = QDir::toNativeSeparators(folder);
        caption.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* item = MenuFileRecent->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(caption));
        connect(item, &QAction::triggered, this, [this, folder] { OpenRecentFolder(folder); });
    }
    MenuFileRecent->addSeparator();
    MenuFileRecent->addAction(MenuFileRecentClear);
    MenuFileRecentClear->setEnabled(!values_.recentFolders.isEmpty());
}

void TMainForm::OpenFolderClick() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Open Folder"), WorkFolder());
    if (!folder.isEmpty()) OpenFolder(folder);
}

// ---- Screenshots and recording ------------------------------------------------------

bool TMainForm::SaveScreenshot(const QString& file, bool boardSize) {
    const QImage image =
        (boardSize ? Screen->BoardImage() : Screen->ScaledPicture()).convertToFormat(QImage::Format_RGB32);
    std::vector<uint32_t> pixels(static_cast<std::size_t>(image.width()) *
                                 static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()),
                    image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4);
    std::string error;
    if (!WritePng(LocalPath(file), pixels.data(), image.width(), image.height(), &error)) {
        Inform(QStringLiteral("The screenshot could not be saved: %1").arg(QString::fromLocal8Bit(error)));
        return false;
    }
    return true;
}

void TMainForm::SaveScreenshotClick(bool boardSize) {
    if (lastSaveFolder_.isEmpty()) lastSaveFolder_ = WorkFolder();
    const QString name = QStringLiteral("kuvo-%1.png")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString file = QFileDialog::getSaveFileName(
        this,
        boardSize ? QStringLiteral("Save Screenshot (400 x 240)") : QStringLiteral("Save Window Picture"),
        QDir(lastSaveFolder_).filePath(name), QStringLiteral("PNG Images (*.png)"));
    if (file.isEmpty()) return;
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".png");
    lastSaveFolder_ = QFileInfo(file).absolutePath();
    SaveScreenshot(file, boardSize);
}

bool TMainForm::StartRecording(const QString& file) {
    if (sound_ == nullptr) {
        Inform(QStringLiteral("Sound cannot be recorded: no sound device is open."));
        return false;
    }
    StopRecording();
    auto wav = std::make_unique<WavWriter>();
    std::string error;
    if (!wav->Open(LocalPath(file).string(), &error)) {
        Inform(QStringLiteral("The recording could not be started: %1").arg(QString::fromLocal8Bit(error)));
        return false;
    }
    wav_ = std::move(wav);
    wavFile_ = file;
    WavWriter* writer = wav_.get();
    std::shared_ptr<std::atomic<bool>> paused = recordingPaused_;
    // While paused the channels' buffers only loop: nothing is recorded.
    sound_->SetRecorder([writer, paused](const int16_t* frames, uint32_t count) {
        if (!paused->load(std::memory_order_relaxed)) writer->Append(frames, count);
    });
    {
        const QSignalBlocker blocker(MenuFileRecord);
        MenuFileRecord->setChecked(true);
    }
    UpdateStateText();
    return true;
}

bool TMainForm::StopRecording() {
    if (!wav_) return true;
    if (sound_ != nullptr) sound_->SetRecorder(nullptr);  // no callback writes from here on
    std::string error;
    const bool ok = wav_->Close(&error);
    wav_.reset();
    {
        const QSignalBlocker blocker(MenuFileRecord);
        MenuFileRecord->setChecked(false);
    }
    UpdateStateText();
    if (!ok)
        Inform(QStringLiteral("The recording \"%1\" could not be completed: %2")
                   .arg(QDir::toNativeSeparators(wavFile_), QString::fromLocal8Bit(error)));
    return ok;
}

void TMainForm::RecordClick(bool on) {
    if (!on) {
        StopRecording();
        return;
    }
    {
        const QSignalBlocker blocker(MenuFileRecord);
        MenuFileRecord->setChecked(false);  // ticked once the file is open
    }
    if (sound_ == nullptr) {
        Inform(QStringLiteral("Sound cannot be recorded: no sound device is open."));
        return;
    }
    if (lastSaveFolder_.isEmpty()) lastSaveFolder_ = WorkFolder();
    const QString name = QStringLiteral("kuvo-%1.wav")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Record Sound"),
                                                QDir(lastSaveFolder_).filePath(name),
                                                QStringLiteral("WAV Sound (*.wav)"));
    if (file.isEmpty()) return;
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".wav");
    lastSaveFolder_ = QFileInfo(file).absolutePath();
    StartRecording(file);
}

// ---- Saved states -------------------------------------------------------------------------

QString TMainForm::StateFolder() const {
    return StateFolderOf(WorkFolder(), InstalledDemoFolder(), UserDemoFolder());
}

QString TMainForm::StateFolderOf(const QString& work, const QString& installedDemo, const QString& userDemo) {
    // States belong with the configuration, boot ROM and SD card image they
    // were saved from (another ROM refuses to load them, another card asks),
    // so they live in the working folder, which the board already writes
    // (its log, the SD card) and which a bug report can take along whole.
    // The installed demo is read-only and shared: never there.
    const QString installed = QFileInfo(installedDemo).canonicalFilePath();
    if (!installed.isEmpty() && QFileInfo(work).canonicalFilePath() == installed)
        return QDir(userDemo).filePath(QStringLiteral("states"));
    return QDir(work).filePath(QStringLiteral("states"));
}

QString TMainForm::SlotFile(int slot) const {
    return QDir(StateFolder())
        .filePath(QStringLiteral("slot%1.%2").arg(slot).arg(QLatin1String(kStateSuffix)));
}

void TMainForm::SetStateSlot(int slot) {
    if (slot < 0 || slot >= kStateSlots) return;
    const bool changed = slot != values_.stateSlot;
    values_.stateSlot = slot;
    {
        const QSignalBlocker blocker(SlotChoiceItems[0]->actionGroup());
        SlotChoiceItems[static_cast<std::size_t>(slot)]->setChecked(true);
    }
    RefreshSlotMenus();
    if (!changed) return;
    ShowNotice(QStringLiteral("State slot %1").arg(slot));
    SaveSettings();
}

QByteArray TMainForm::ThumbnailPng() const {
    const QImage thumbnail = Screen->BoardImage().scaled(kThumbnailWidth, kThumbnailHeight,
                                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.convertToFormat(QImage::Format_RGB32).save(&buffer, "PNG");
    return png;
}

void TMainForm::RefreshSlotMenus() {
    const QString saveKeys = MenuFileQuickSave->shortcut().toString(QKeySequence::NativeText);
    const QString loadKeys = MenuFileQuickLoad->shortcut().toString(QKeySequence::NativeText);
    for (int n = 0; n < kStateSlots; ++n) {
        const auto i = static_cast<std::size_t>(n);
        const QString file = SlotFile(n);
        QString when = QStringLiteral("Empty");
        QIcon icon;
        QString tip;
        bool loadable = false;
        if (QFileInfo(file).isFile()) {
            loadable = true;  // a damaged file's message comes when it is loaded
            tip = QDir::toNativeSeparators(file);
            try {
                const StateInfo info = ReadStateInfo(LocalPath(file));
                when = QDateTime::fromSecsSinceEpoch(info.savedAt)
                           .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                QPixmap picture;
                if (!info.thumbnailPng.empty() &&
                    picture.loadFromData(info.thumbnailPng.data(),
                                         static_cast<uint>(info.thumbnailPng.size()), "PNG"))
                    icon = QIcon(picture);
            } catch (const std::exception& error) {
                when = QStringLiteral("Unreadable");
                tip += QLatin1Char('\n') + FromLocal(error.what());
            }
        }
        const QString caption = QStringLiteral("Slot &%1: %2").arg(n).arg(when);
        const bool current = n == values_.stateSlot;
        for (QAction* item : {SaveSlotItems[i], LoadSlotItems[i]}) {
            const QString& keys = item == SaveSlotItems[i] ? saveKeys : loadKeys;
            item->setText(current ? caption + QLatin1Char('\t') + keys : caption);
            item->setIcon(icon);
            item->setToolTip(tip);
        }
        LoadSlotItems[i]->setEnabled(loadable);
    }
}

bool TMainForm::SaveStateFile(const QString& file) {
    if (KUVOBoard == nullptr) return false;
    const QByteArray png = ThumbnailPng();
    std::vector<uint8_t> bytes;
    try {
        MachineHold hold(*KUVOBoard);
        if (!hold) {
            Inform(
                QStringLiteral("The processor could not be stopped to save the state; nothing was saved."));
            return false;
        }
        bytes = SaveMachineStateFile(*KUVOBoard, std::vector<uint8_t>(png.begin(), png.end()), kProgram);
    } catch (const std::exception& error) {
        Inform(QStringLiteral("The state could not be saved: %1").arg(FromLocal(error.what())));
        return false;
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        Inform(QStringLiteral("The folder \"%1\" could not be created; the state was not saved.")
                   .arg(QDir::toNativeSeparators(folder)));
        return false;
    }
    try {
        WriteStateFile(LocalPath(file), bytes);  // a failed write leaves the older file as it was
    } catch (const std::exception& error) {
        Inform(FromLocal(error.what()));
        return false;
    }
    RefreshSlotMenus();
    return true;
}

bool TMainForm::LoadStateFile(const QString& file) {
    if (KUVOBoard == nullptr) return false;
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadStateFileBytes(LocalPath(file));
    } catch (const std::exception& error) {
        Inform(FromLocal(error.what()));
        return false;
    }
    // The board loads all or nothing: on any error the machine is as it was.
    // No message box is shown while the processor is held.
    bool acceptChangedCard = false;
    for (;;) {
        QString problem;
        bool cardChanged = false;
        {
            MachineHold hold(*KUVOBoard);
            if (!hold) {
                problem = QStringLiteral(
                    "The processor could not be stopped to load the state; nothing was loaded.");
            } else {
                try {
                    LoadMachineStateFile(*KUVOBoard, bytes, acceptChangedCard);
                    keysDown_.clear();  // the loaded keyboard never heard them go down
                    if (KUVOBoard->GetVideo().Viewers().Wanted()) KUVOBoard->CaptureVideoForViewers();
                } catch (const StateCardChanged& error) {
                    problem = FromLocal(error.what());
                    cardChanged = true;
                } catch (const std::exception& error) {
                    problem = FromLocal(error.what());
                }
            }
        }
        if (problem.isEmpty()) break;
        if (!cardChanged || acceptChangedCard) {
            Inform(problem);
            return false;
        }
        QMessageBox box(QMessageBox::Question, QString::fromLatin1(kTitle),
                        problem + QStringLiteral(" Load the state with the card as it is now?"),
                        QMessageBox::Yes | QMessageBox::No, isVisible() ? this : nullptr);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) return false;
        acceptChangedCard = true;
    }
    MachineChanged(QStringLiteral("State loaded"));
    return true;
}

bool TMainForm::SaveStateSlot(int slot) {
    if (slot < 0 || slot >= kStateSlots) return false;
    SetStateSlot(slot);
    if (!SaveStateFile(SlotFile(slot))) return false;
    ShowNotice(QStringLiteral("State saved to slot %1").arg(slot));
    return true;
}

bool TMainForm::LoadStateSlot(int slot) {
    if (slot < 0 || slot >= kStateSlots) return false;
    SetStateSlot(slot);
    if (!QFileInfo(SlotFile(slot)).isFile()) {
        ShowNotice(QStringLiteral("Slot %1 is empty").arg(slot));
        return false;
    }
    if (!LoadStateFile(SlotFile(slot))) return false;
    ShowNotice(QStringLiteral("State loaded from slot %1").arg(slot));
    return true;
}

void TMainForm::SaveStateAsClick() {
    if (lastStateFolder_.isEmpty()) lastStateFolder_ = WorkFolder();
    const QString name = QStringLiteral("kuvo-%1.%2")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                  QLatin1String(kStateSuffix));
    QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save State As"),
                                                QDir(lastStateFolder_).filePath(name),
                                                QStringLiteral("KUVO States (*.kuvostate)"));
    if (file.isEmpty()) return;
    if (QFileInfo(file).suffix().isEmpty()) file += QLatin1Char('.') + QLatin1String(kStateSuffix);
    lastStateFolder_ = QFileInfo(file).absolutePath();
    if (SaveStateFile(file)) ShowNotice(QStringLiteral("State saved to %1").arg(QFileInfo(file).fileName()));
}

void TMainForm::LoadStateFromClick() {
    if (lastStateFolder_.isEmpty()) lastStateFolder_ = WorkFolder();
    const QString file =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load State From"), lastStateFolder_,
                                     QStringLiteral("KUVO States (*.kuvostate);;All Files (*)"));
    if (file.isEmpty()) return;
    lastStateFolder_ = QFileInfo(file).absolutePath();
    if (LoadStateFile(file))
        ShowNotice(QStringLiteral("State loaded from %1").arg(QFileInfo(file).fileName()));
}

void TMainForm::ShowNotice(const QString& text) {
    notice_ = text;
    noticeTimer_->start();
    UpdateStateText();
}

void TMainForm::MachineChanged(const QString& why) {
    if (DebugForm != nullptr) DebugForm->BoardStateChanged(why);
}

// ---- Rewind ----------------------------------------------------------------------------------

void TMainForm::SetRewinding(bool on) {
    if (on && (rewinding_ || KUVOBoard == nullptr)) on = rewinding_;
    if (on && !rewinding_) {
        Z80Thread* thread = KUVOBoard->GetCpuThread();
        rewindReleases_ = false;
        if (thread != nullptr && thread->IsStarted() && !thread->IsHeld()) {
            if (machine_hold::HoldThread(*KUVOBoard, *thread))
                rewindReleases_ = true;
            else
                on = false;
        }
        if (on) {
            rewinding_ = true;
            framesRewound_ = 0;
            rewindAtOldest_ = false;
            rewindTimer_->start();
            RewindTick();  // the first frame back at once
        }
    } else if (!on && rewinding_) {
        rewindTimer_->stop();
        rewinding_ = false;
        keysDown_.clear();  // the machine gone back never heard them go down
        // A debugger stopped meanwhile keeps the processor held.
        const bool debuggerStopped = DebugForm != nullptr && !DebugForm->Running();
        if (rewindReleases_ && !debuggerStopped && KUVOBoard != nullptr &&
            KUVOBoard->GetCpuThread() != nullptr)
            KUVOBoard->GetCpuThread()->Release();
        rewindReleases_ = false;
        MachineChanged(QStringLiteral("Rewind"));
    }
    if (!rewinding_) rewindByKey_ = false;
    {
        const QSignalBlocker blocker(MenuControlRewind);
        MenuControlRewind->setChecked(rewinding_);
    }
    ApplySoundState();
    UpdateStateText();
}

void TMainForm::RewindTick() {
    if (!rewinding_ || KUVOBoard == nullptr) return;
    if (KUVOBoard->RewindFrame()) {
        if (KUVOBoard->GetVideo().Viewers().Wanted()) KUVOBoard->CaptureVideoForViewers();
        ++framesRewound_;
        rewindAtOldest_ = false;
    } else if (!rewindAtOldest_) {
        rewindAtOldest_ = true;  // stays on the oldest frame kept until let go
        UpdateStateText();
    }
}

bool TMainForm::IsRewindChord(const QKeyEvent& key) const {
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier;
    return key.key() == kRewindKey && (key.modifiers() & chord) == chord;
}

// ---- The mouse ---------------------------------------------------------------------------

void TMainForm::CaptureMouse() {
    if (mouseCaptured_ || KUVOBoard == nullptr || !KUVOBoard->GetMouse().Enabled()) return;
    mouseCaptured_ = true;
    mouseButtons_ = 0;
    Screen->setMouseTracking(true);
    Screen->setCursor(Qt::BlankCursor);
    Screen->grabMouse();
    RecentrePointer();
    UpdateStateText();
}

void TMainForm::ReleaseMouse() {
    if (!mouseCaptured_) return;
    mouseCaptured_ = false;
    Screen->releaseMouse();
    Screen->unsetCursor();
    Screen->setMouseTracking(false);
    if (mouseButtons_ != 0) {  // the board must not keep a button held
        mouseButtons_ = 0;
        if (MouseMotion)
            MouseMotion(0, 0, 0);
        else if (KUVOBoard != nullptr)
            KUVOBoard->GetMouse().HostMotion(0, 0, 0);
    }
    UpdateStateText();
}

void TMainForm::RecentrePointer() {
    mouseCentre_ = Screen->rect().center();
    QCursor::setPos(Screen->mapToGlobal(mouseCentre_));
}

bool TMainForm::HandleCapturedMouse(QEvent* event) {
    auto send = [this](int dx, int dy) {
        if (MouseMotion)
            MouseMotion(dx, dy, mouseButtons_);
        else if (KUVOBoard != nullptr)
            KUVOBoard->GetMouse().HostMotion(dx, dy, mouseButtons_);
    };
    auto buttonsOf = [](const QMouseEvent* mouse) {
        unsigned bits = 0;
        if (mouse->buttons() & Qt::LeftButton) bits |= 1;
        if (mouse->buttons() & Qt::RightButton) bits |= 2;
        if (mouse->buttons() & Qt::MiddleButton) bits |= 4;
        return bits;
    };
    switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint delta = mouse->position().toPoint() - mouseCentre_;
            if (delta.isNull()) return true;  // the pointer put back in the middle
            mouseButtons_ = buttonsOf(mouse);
            send(delta.x(), delta.y());
            RecentrePointer();
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const unsigned buttons = buttonsOf(mouse);
            if (buttons != mouseButtons_) {
                mouseButtons_ = buttons;
                send(0, 0);
            }
            return true;
        }
        default: return false;
    }
}

// ---- Events -----------------------------------------------------------------------

bool TMainForm::event(QEvent* event) {
    // Rewind's chord rewinds for as long as its last key is held down; the
    // key's repeats change nothing and the board hears none of it.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride ||
        event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyRelease && key->key() == kRewindKey && rewindByKey_) {
            if (!key->isAutoRepeat()) SetRewinding(false);
            event->accept();
            return true;
        }
        if (event->type() != QEvent::KeyRelease && IsRewindChord(*key)) {
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && !rewinding_) {
                SetRewinding(true);
                rewindByKey_ = rewinding_;
            }
            event->accept();
            return true;
        }
    }
    // Tab and F10 belong to the emulated keyboard: they neither move the
    // focus nor reach the menu bar.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab || key->key() == Qt::Key_F10) {
            if (event->type() == QEvent::KeyPress) CMDialogKey(key);
            event->accept();
            return true;
        }
    }
    return QMainWindow::event(event);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    SaveSettings();
    FormClose();
    event->accept();
    emit Closed();
}

// The keys still down when the keyboard goes to another window or to a
// menu would otherwise never be released on the board.
void TMainForm::focusOutEvent(QFocusEvent* event) {
    if (rewindByKey_) SetRewinding(false);  // its key's release goes elsewhere
    ReleaseBoardKeys();
    ReleaseMouse();
    QMainWindow::focusOutEvent(event);
}

void TMainForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) ReleaseMouse();
    QMainWindow::changeEvent(event);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() && data->urls().size() == 1 && data->urls().first().isLocalFile())
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QString path = event->mimeData()->urls().first().toLocalFile();
    event->acceptProposedAction();
    // Opened once the drop has ended: opening may ask questions.
    QTimer::singleShot(0, this, [this, path] { OpenDroppedPath(path); });
}

// ---- Settings ----------------------------------------------------------------------------

void TMainForm::RestoreToolWindows() {
    if (DiagForm != nullptr) {
        for (std::size_t i = 0; i < DiagForm->categoryBoxes.size(); ++i)
            DiagForm->categoryBoxes[i]->setChecked((values_.monitorCategories >> i & 1u) != 0);
    }
    if (DebugForm != nullptr && !values_.debuggerGeometry.isEmpty()) {
        const QRect before = DebugForm->geometry();
        if (!DebugForm->restoreGeometry(values_.debuggerGeometry) ||
            !UiSettings::OnSomeScreen(DebugForm->geometry())) {
            std::fprintf(
                stderr,
                "kuvo: settings file %s: debugger/geometry is not a place on a screen; the default is used\n",
                settings_ != nullptr ? qPrintable(settings_->FileName()) : "");
            DebugForm->setGeometry(before);
        }
    }
}

void TMainForm::SaveSettings() {
    if (settings_ == nullptr) return;
    values_.geometry = Screen->FullScreen() || isFullScreen() ? normalGeometry() : geometry();
    values_.scale = Screen->Scale();
    values_.smooth = Screen->Smooth();
    values_.speed = speed_;
    values_.volume = volume_;
    if (DiagForm != nullptr) {
        uint32_t bits = 0;
        for (std::size_t i = 0; i < DiagForm->categoryBoxes.size(); ++i)
            if (DiagForm->categoryBoxes[i]->isChecked()) bits |= 1u << i;
        values_.monitorCategories = bits;
    }
    if (DebugForm != nullptr) values_.debuggerGeometry = DebugForm->saveGeometry();
    settings_->Save(values_);
}

// A menu closed with Escape (or Alt tapped alone) leaves the menu bar holding
// the keyboard, where typed letters would open menus: once no menu is open,
// the keyboard goes back to the picture.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Screen) {
        if (mouseCaptured_) return HandleCapturedMouse(event);
        // Without a mouse on the board a click does nothing new.
        if (event->type() == QEvent::MouseButtonPress && KUVOBoard != nullptr &&
            KUVOBoard->GetMouse().Enabled() &&
            Screen->PictureRect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            CaptureMouse();
            return true;
        }
        return false;
    }
    if (watched == menuBar() && event->type() == QEvent::FocusIn) {
        QTimer::singleShot(0, this, [this] {
            if (menuBar()->hasFocus() && QApplication::activePopupWidget() == nullptr)
                setFocus(Qt::OtherFocusReason);
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    // Escape leaves full screen (and the board does not hear it there).
    if (Screen->FullScreen() && event->key() == Qt::Key_Escape) {
        SetFullScreen(false);
        return;
    }
    // Ctrl and Alt together release a captured pointer; the key that
    // completes the chord stays with the window.
    if (mouseCaptured_ &&
        ((event->key() == Qt::Key_Control && event->modifiers().testFlag(Qt::AltModifier)) ||
         ((event->key() == Qt::Key_Alt || event->key() == Qt::Key_AltGr) &&
          event->modifiers().testFlag(Qt::ControlModifier)))) {
        ReleaseMouse();
        return;
    }
    FormKeyDown(event);
    QMainWindow::keyPressEvent(event);
}

void TMainForm::keyReleaseEvent(QKeyEvent* event) {
    FormKeyUp(event);
    QMainWindow::keyReleaseEvent(event);
}

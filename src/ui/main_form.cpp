#include "ui/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/about_form.h"
#include "ui/debug_form.h"
#include "ui/diag_form.h"
#include "ui/key_map.h"
#include "ui/options_form.h"
#include "ui/ui_fonts.h"

TMainForm* MainForm = nullptr;
TKUVOBoard* KUVOBoard = nullptr;

namespace {
constexpr const char* kTitle = "KUVO Z80 Board Emulator";
}

// ---- TScreenView --------------------------------------------------------------

TScreenView::TScreenView(ScreenBuffer& buffer, QWidget* parent) : QWidget(parent), buffer_(buffer) {
    setObjectName(QStringLiteral("Screen"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void TScreenView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (width() > ScreenBuffer::kWidth)
        painter.fillRect(ScreenBuffer::kWidth, 0, width() - ScreenBuffer::kWidth, height(), Qt::black);
    if (height() > ScreenBuffer::kHeight)
        painter.fillRect(0, ScreenBuffer::kHeight, ScreenBuffer::kWidth, height() - ScreenBuffer::kHeight,
                         Qt::black);
    buffer_.Read([&painter](const uint32_t* pixels, uint64_t) {
        const QImage image(reinterpret_cast<const uchar*>(pixels), ScreenBuffer::kWidth,
                           ScreenBuffer::kHeight, ScreenBuffer::kWidth * 4, QImage::Format_RGB32);
        painter.drawImage(0, 0, image);
    });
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

TMainForm::TMainForm(BoardOptions options) : host_(this) {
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

    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    const QColor face = palette().color(QPalette::Button);
    lamps_ = {face, face};

    options.screen = &screenBuffer_;
    board_ = std::make_unique<TKUVOBoard>(host_, std::move(options));
    KUVOBoard = board_.get();
}

TMainForm::~TMainForm() {
    FreeBoard();  // the close path did not run (a fatal configuration error)
    if (MainForm == this) MainForm = nullptr;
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
        {"IDLE", 30, A::Centre, true, false},   {"", 55, A::Centre, false, false},
        {"", 50, A::Centre, false, false},      {"", 10, A::Left, true, false},
        {"SD/MMC", 50, A::Centre, true, false}, {"RD", 25, A::Left, false, true},
        {"WR", 25, A::Left, false, true},       {"", 10, A::Left, true, false},
        {"RS232", 40, A::Centre, true, false},  {"N/R", 50, A::Centre, false, false},
        {"", 10, A::Left, true, false},         {"VMODE", 45, A::Right, true, false},
        {"", 55, A::Centre, false, false},      {"", 10, A::Left, true, false},
        {"LINECOP", 50, A::Right, true, false}, {"IDLE", 50, A::Centre, false, false},
        {"", 50, A::Left, true, false},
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

void TMainForm::FreeBoard() {
    if (!board_) return;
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

void TMainForm::FormClose() { FreeBoard(); }

// ---- Events -----------------------------------------------------------------------

bool TMainForm::event(QEvent* event) {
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
    FormClose();
    event->accept();
    emit Closed();
}

// The keys still down when the keyboard goes to another window or to a
// menu would otherwise never be released on the board.
void TMainForm::focusOutEvent(QFocusEvent* event) {
    ReleaseBoardKeys();
    QMainWindow::focusOutEvent(event);
}

// A menu closed with Escape (or Alt tapped alone) leaves the menu bar holding
// the keyboard, where typed letters would open menus: once no menu is open,
// the keyboard goes back to the picture.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menuBar() && event->type() == QEvent::FocusIn) {
        QTimer::singleShot(0, this, [this] {
            if (menuBar()->hasFocus() && QApplication::activePopupWidget() == nullptr)
                setFocus(Qt::OtherFocusReason);
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    FormKeyDown(event);
    QMainWindow::keyPressEvent(event);
}

void TMainForm::keyReleaseEvent(QKeyEvent* event) {
    FormKeyUp(event);
    QMainWindow::keyReleaseEvent(event);
}

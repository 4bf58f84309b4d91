#include "ui/debug_form.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>

#include "host/format.h"
#include "machine/board.h"
#include "ui/main_form.h"
#include "ui/ui_fonts.h"

TDebugForm* DebugForm = nullptr;

namespace {
uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
}  // namespace

TDebugForm::TDebugForm(QWidget* parent) : QWidget(parent, Qt::Tool) {
    DebugForm = this;
    setObjectName(QStringLiteral("DebugForm"));
    setWindowTitle(QStringLiteral("Z80 Debugger"));
    setFont(uifonts::Sans(11, QStringLiteral("MS Sans Serif")));
    setFixedSize(550, 464);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    BtnRun = new QPushButton(QStringLiteral("Run"), this);
    BtnRun->setObjectName(QStringLiteral("BtnRun"));
    BtnRun->setGeometry(460, 420, 75, 25);
    connect(BtnRun, &QPushButton::clicked, this, &TDebugForm::BtnRunClick);

    CPUTimer = new QTimer(this);
    CPUTimer->setObjectName(QStringLiteral("CPUTimer"));
    CPUTimer->setInterval(kTimerMs);
    connect(CPUTimer, &QTimer::timeout, this, &TDebugForm::DoCPU);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TDebugForm::~TDebugForm() {
    CPUTimer->stop();
    if (DebugForm == this) DebugForm = nullptr;
}

bool TDebugForm::Running() const { return CPUTimer->isActive(); }

void TDebugForm::BtnRunClick() {
    if (!CPUTimer->isActive()) {
        if (MainForm != nullptr) MainForm->StatusBar->SetPanelText(TMainForm::kPanelRunState, QStringLiteral("RUN"));
        BtnRun->setText(QStringLiteral("Stop"));
        if (KUVOBoard != nullptr) KUVOBoard->StopRun();  // the current slice ends early
        CPUTimer->start();
    } else {
        CPUTimer->stop();
        if (MainForm != nullptr) MainForm->StatusBar->SetPanelText(TMainForm::kPanelRunState, QStringLiteral("IDLE"));
        BtnRun->setText(QStringLiteral("Run"));
    }
}

void TDebugForm::DoCPU() {
    const uint32_t now = TickCount();
    const uint32_t elapsed = now - lastStatisticsTime_;
    if (elapsed > kStatisticsMs && KUVOBoard != nullptr && MainForm != nullptr) {
        BoardStatistics& stats = KUVOBoard->Statistics();
        const double mhz = stats.executedTStates.load(std::memory_order_relaxed) / (elapsed * 1000.0);
        const double fps = stats.frames.load(std::memory_order_relaxed) * 1000.0 / elapsed;
        MainForm->StatusBar->SetPanelText(TMainForm::kPanelSpeed, QString::fromStdString(FormatC("%4.1f MHz", mhz)));
        MainForm->StatusBar->SetPanelText(TMainForm::kPanelFrameRate,
                                          QString::fromStdString(FormatC("%3.0f FPS", fps)));
        MainForm->StatusBar->update();
        lastStatisticsTime_ = now;
        stats.executedTStates.store(0, std::memory_order_relaxed);
        stats.frames.store(0, std::memory_order_relaxed);
    }
}

// TDebugForm: the Z80 debugger window. Its statistics timer turns the
// board's counters into the main window's speed and frame-rate figures
// about twice a second, whether or not the window is visible.
#pragma once

#include <QWidget>
#include <cstdint>

class QPushButton;
class QTimer;

class TDebugForm final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 5;
    static constexpr uint32_t kStatisticsMs = 500;

    explicit TDebugForm(QWidget* parent = nullptr);
    ~TDebugForm() override;

    QPushButton* BtnRun = nullptr;
    QTimer* CPUTimer = nullptr;

    void BtnRunClick();
    void DoCPU();
    bool Running() const;

private:
    uint32_t lastStatisticsTime_ = 0;
};

extern TDebugForm* DebugForm;

// TOptionsForm: the "Emulator Options" window, shown modally from the
// Control menu. Its settings are not connected to the emulator: most of its
// controls are disabled, the two that can be changed affect nothing outside
// the window, and nothing is saved. The one window object is shown again at
// every use, so the controls keep their states for the run of the program.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QWidget;

class TOptionsForm final : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsForm(QWidget* parent = nullptr);
    ~TOptionsForm() override;

    QTabWidget* PageControl1 = nullptr;
    QPushButton* BtnOK = nullptr;
    // General.
    QWidget* TabSheet1 = nullptr;
    QGroupBox* GrpSpeed = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QSlider* SpeedBar = nullptr;
    QCheckBox* ChkSpeed = nullptr;
    QCheckBox* ChkSDWriteSupport = nullptr;
    // Video.
    QWidget* TabSheet2 = nullptr;
    QGroupBox* GrpVideoSystem = nullptr;
    QRadioButton* VideoPAL = nullptr;
    QRadioButton* VideoNTSC = nullptr;
    QRadioButton* VideoVGA = nullptr;
    QCheckBox* ChkAntiAlias = nullptr;
    // Audio.
    QWidget* TabSheet3 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    // Devices.
    QWidget* TabSheet4 = nullptr;
    QGroupBox* GrpSerial = nullptr;
    QCheckBox* ChkSerial = nullptr;
    QComboBox* ComboSerial = nullptr;
    // IDE Interface.
    QWidget* TabSheet5 = nullptr;
    QCheckBox* CheckBox1 = nullptr;

    void ChkSpeedClick();
};

extern TOptionsForm* OptionsForm;

// TOptionsForm: the "Emulator Options" window, shown modally from the
// Control menu. Its settings are not connected to the emulator.
#pragma once

#include <QDialog>

class QPushButton;

class TOptionsForm final : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsForm(QWidget* parent = nullptr);
    ~TOptionsForm() override;

    QPushButton* BtnOK = nullptr;
};

extern TOptionsForm* OptionsForm;

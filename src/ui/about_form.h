// TAboutForm: the "About the Software" window, shown modally from the Help
// menu.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutForm final : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    QLabel* LblProdName = nullptr;
    QLabel* LblProdVer = nullptr;
    QPushButton* BitBtn1 = nullptr;

    void DoShow();

protected:
    void showEvent(QShowEvent* event) override;
};

extern TAboutForm* AboutForm;

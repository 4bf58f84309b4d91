// TAboutForm: the "About the Software" window, shown modally from the Help
// menu: the program's logo, name, version, copyright and credits.
#pragma once

#include <QDialog>
#include <QPixmap>

class QFrame;
class QLabel;
class QPushButton;

class TAboutForm final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kVersionText = "Version 0.7 for Win32";
    static constexpr const char* kCopyrightText = "Copyright (c) 2026 KUVO developers";

    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    // The logo, drawn at the given size: a Z80 in its 40-pin package under
    // the board's name.
    static QPixmap DrawLogo(int width, int height);

    QLabel* Logo = nullptr;
    QLabel* LblProdName = nullptr;
    QLabel* LblProdVer = nullptr;
    QLabel* LblCopyright = nullptr;
    QLabel* LblDisclaim = nullptr;
    QFrame* Bevel1 = nullptr;
    QPushButton* BitBtn1 = nullptr;

    void DoShow();

protected:
    void showEvent(QShowEvent* event) override;
};

extern TAboutForm* AboutForm;

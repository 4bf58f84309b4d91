#include "ui/about_form.h"

#include <QLabel>
#include <QPushButton>

#include "ui/ui_fonts.h"

TAboutForm* AboutForm = nullptr;

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    AboutForm = this;
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About the Software"));
    setFont(uifonts::Sans(11, QStringLiteral("MS Sans Serif")));
    setFixedSize(416, 249);
    setModal(true);

    QFont bold = uifonts::Sans(11);
    bold.setBold(true);
    LblProdName = new QLabel(QStringLiteral("KUVO Z80 Board Emulator"), this);
    LblProdName->setObjectName(QStringLiteral("LblProdName"));
    LblProdName->setFont(bold);
    LblProdName->setAlignment(Qt::AlignCenter);
    LblProdName->setGeometry(170, 8, 209, 13);
    LblProdVer = new QLabel(this);
    LblProdVer->setObjectName(QStringLiteral("LblProdVer"));
    LblProdVer->setFont(bold);
    LblProdVer->setAlignment(Qt::AlignCenter);
    LblProdVer->setGeometry(170, 24, 209, 13);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(170, 216, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutForm::~TAboutForm() {
    if (AboutForm == this) AboutForm = nullptr;
}

void TAboutForm::DoShow() { LblProdVer->setText(QStringLiteral("Version 0.7 for Win32")); }

void TAboutForm::showEvent(QShowEvent* event) {
    DoShow();
    QDialog::showEvent(event);
}

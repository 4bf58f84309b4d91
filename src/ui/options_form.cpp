#include "ui/options_form.h"

#include <QPushButton>

#include "ui/ui_fonts.h"

TOptionsForm* OptionsForm = nullptr;

TOptionsForm::TOptionsForm(QWidget* parent) : QDialog(parent) {
    OptionsForm = this;
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Emulator Options"));
    setFont(uifonts::Sans(11, QStringLiteral("MS Sans Serif")));
    setFixedSize(347, 323);
    setModal(true);
    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setGeometry(128, 290, 75, 25);
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
}

TOptionsForm::~TOptionsForm() {
    if (OptionsForm == this) OptionsForm = nullptr;
}

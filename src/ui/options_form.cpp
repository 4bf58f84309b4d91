#include "ui/options_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>

#include "ui/ui_fonts.h"

TOptionsForm* OptionsForm = nullptr;

namespace {
template <typename T>
T* Named(T* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}
}  // namespace

TOptionsForm::TOptionsForm(QWidget* parent) : QDialog(parent) {
    OptionsForm = this;
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Emulator Options"));
    setFont(uifonts::Sans(11, QStringLiteral("MS Sans Serif")));
    setFixedSize(347, 323);
    setModal(true);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    PageControl1 = Named(new QTabWidget(this), "PageControl1", 9, 8, 328, 273);
    auto sheet = [this](const char* name, const char* caption) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        PageControl1->addTab(page, QString::fromLatin1(caption));
        return page;
    };

    // General.
    TabSheet1 = sheet("TabSheet1", "General");
    GrpSpeed = Named(new QGroupBox(QStringLiteral(" Speed "), TabSheet1), "GrpSpeed", 3, 3, 313, 89);
    Label3 = Named(new QLabel(QStringLiteral("Slow"), GrpSpeed), "Label3", 12, 50, 23, 13);
    Label4 = Named(new QLabel(QStringLiteral("Fast"), GrpSpeed), "Label4", 283, 50, 20, 13);
    SpeedBar = Named(new QSlider(Qt::Horizontal, GrpSpeed), "SpeedBar", 41, 47, 236, 33);
    SpeedBar->setRange(200000, 3000000);
    SpeedBar->setTickInterval(100000);
    SpeedBar->setTickPosition(QSlider::TicksBelow);
    SpeedBar->setSingleStep(100000);
    SpeedBar->setPageStep(100000);
    SpeedBar->setValue(500000);
    SpeedBar->setEnabled(false);
    ChkSpeed = Named(new QCheckBox(QStringLiteral("Automatically Control Emulation Speed"), GrpSpeed), "ChkSpeed", 16,
                     24, 241, 17);
    ChkSpeed->setChecked(true);
    connect(ChkSpeed, &QCheckBox::clicked, this, &TOptionsForm::ChkSpeedClick);
    ChkSDWriteSupport = Named(new QCheckBox(QStringLiteral("Enable Write Support for SD/MMC (CAUTION!)"), TabSheet1),
                              "ChkSDWriteSupport", 15, 112, 258, 17);
    ChkSDWriteSupport->setEnabled(false);

    // Video.
    TabSheet2 = sheet("TabSheet2", "Video");
    GrpVideoSystem =
        Named(new QGroupBox(QStringLiteral(" Video System "), TabSheet2), "GrpVideoSystem", 13, 11, 284, 94);
    VideoPAL = Named(new QRadioButton(QStringLiteral("PAL (Non-Interlaced)"), GrpVideoSystem), "VideoPAL", 10, 20,
                     260, 17);
    VideoNTSC = Named(new QRadioButton(QStringLiteral("NTSC (Non-Interlaced)"), GrpVideoSystem), "VideoNTSC", 10,
                      43, 260, 17);
    VideoVGA = Named(new QRadioButton(QStringLiteral("VGA"), GrpVideoSystem), "VideoVGA", 10, 66, 260, 17);
    VideoVGA->setChecked(true);
    GrpVideoSystem->setEnabled(false);
    ChkAntiAlias = Named(new QCheckBox(QStringLiteral("Use anti-alias when scaling (More CPU!)"), TabSheet2),
                         "ChkAntiAlias", 13, 128, 260, 17);
    ChkAntiAlias->setChecked(true);

    // Audio.
    TabSheet3 = sheet("TabSheet3", "Audio");
    CheckBox2 = Named(new QCheckBox(QStringLiteral("Audio Enabled"), TabSheet3), "CheckBox2", 16, 16, 97, 17);
    CheckBox2->setChecked(true);
    CheckBox2->setEnabled(false);
    CheckBox3 =
        Named(new QCheckBox(QStringLiteral("Use Linear Interpolation"), TabSheet3), "CheckBox3", 16, 39, 145, 17);
    CheckBox3->setEnabled(false);

    // Devices.
    TabSheet4 = sheet("TabSheet4", "Devices");
    GrpSerial = Named(new QGroupBox(QStringLiteral(" Serial "), TabSheet4), "GrpSerial", 16, 12, 121, 49);
    ChkSerial = Named(new QCheckBox(GrpSerial), "ChkSerial", 8, 16, 17, 17);
    ChkSerial->setEnabled(false);
    ComboSerial = Named(new QComboBox(GrpSerial), "ComboSerial", 32, 16, 81, 21);
    for (int i = 1; i <= 8; ++i) ComboSerial->addItem(QStringLiteral("COM%1").arg(i));
    ComboSerial->setCurrentIndex(0);
    ComboSerial->setEnabled(false);
    GrpSerial->setEnabled(false);

    // IDE Interface.
    TabSheet5 = sheet("TabSheet5", "IDE Interface");
    CheckBox1 =
        Named(new QCheckBox(QStringLiteral("IDE Interface Fitted"), TabSheet5), "CheckBox1", 16, 16, 121, 17);
    CheckBox1->setEnabled(false);

    PageControl1->setCurrentIndex(0);

    BtnOK = Named(new QPushButton(QStringLiteral("OK"), this), "BtnOK", 128, 290, 75, 25);
    BtnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TOptionsForm::~TOptionsForm() {
    if (OptionsForm == this) OptionsForm = nullptr;
}

void TOptionsForm::ChkSpeedClick() { SpeedBar->setEnabled(!ChkSpeed->isChecked()); }

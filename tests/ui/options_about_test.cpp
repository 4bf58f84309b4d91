// The Options and About windows on Qt's offscreen platform: their controls and
// initial states, the speed check box, states kept between showings, and the
// version text set at every show.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <set>

#include "ui/about_form.h"
#include "ui/options_form.h"

namespace {

// Runs the dialog modally, pressing the button once it shows; answers the result.
int ExecAndPress(QDialog& dialog, QPushButton* button) {
    // A zero-delay timer fires only once exec's event loop runs, so the dialog is already visible
    // when the button is clicked. The click ends exec with the button's result.
    QTimer::singleShot(0, button, [&dialog, button] {
        QVERIFY(dialog.isVisible());
        button->click();
    });
    return dialog.exec();
}

}  // namespace

class OptionsAboutTest : public QObject {
    Q_OBJECT

private slots:
    void optionsLayoutAndInitialStates();
    void speedCheckBoxEnablesTheSpeedBar();
    void optionsKeepTheirStatesBetweenShowings();
    void aboutShowsTheVersionEveryTime();
};

// Constructing the form must also set the global OptionsForm pointer to it.
void OptionsAboutTest::optionsLayoutAndInitialStates() {
    TOptionsForm form;
    QCOMPARE(OptionsForm, &form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Emulator Options"));
    QCOMPARE(form.size(), QSize(347, 323));
    QCOMPARE(form.PageControl1->geometry(), QRect(9, 8, 328, 273));
    const QStringList tabs = {"General", "Video", "Audio", "Devices", "IDE Interface"};
    QCOMPARE(form.PageControl1->count(), tabs.size());
    for (int i = 0; i < tabs.size(); ++i) QCOMPARE(form.PageControl1->tabText(i), tabs[i]);
    QCOMPARE(form.PageControl1->currentIndex(), 0);
    QCOMPARE(form.BtnOK->text(), QStringLiteral("OK"));
    QVERIFY(form.BtnOK->isDefault());
    QCOMPARE(form.BtnOK->geometry(), QRect(128, 290, 75, 25));

    // Each row is one check box's caption, initial check state and whether it starts enabled.
    // ChkSerial has an empty caption.
    struct Box {
        QCheckBox* box;
        const char* caption;
        bool checked, enabled;
    };
    const Box boxes[] = {
        {form.ChkSpeed, "Automatically Control Emulation Speed", true, true},
        {form.ChkSDWriteSupport, "Enable Write Support for SD/MMC (CAUTION!)", false, false},
        {form.ChkAntiAlias, "Use anti-alias when scaling (More CPU!)", true, true},
        {form.CheckBox2, "Audio Enabled", true, false},
        {form.CheckBox3, "Use Linear Interpolation", false, false},
        {form.ChkSerial, "", false, false},
        {form.CheckBox1, "IDE Interface Fitted", false, false},
    };
    for (const Box& b : boxes) {
        QCOMPARE(b.box->text(), QString::fromLatin1(b.caption));
        QCOMPARE(b.box->isChecked(), b.checked);
        QCOMPARE(b.box->isEnabled(), b.enabled);
    }
    QCOMPARE(form.GrpSpeed->title(), QStringLiteral(" Speed "));
    QCOMPARE(form.Label3->text(), QStringLiteral("Slow"));
    QCOMPARE(form.Label4->text(), QStringLiteral("Fast"));
    // The speed slider runs from 200000 to 3000000 in ticks of 100000 and starts at 500000. It is
    // disabled because ChkSpeed starts checked.
    QCOMPARE(form.SpeedBar->minimum(), 200000);
    QCOMPARE(form.SpeedBar->maximum(), 3000000);
    QCOMPARE(form.SpeedBar->tickInterval(), 100000);
    QCOMPARE(form.SpeedBar->value(), 500000);
    QVERIFY(!form.SpeedBar->isEnabled());
    QCOMPARE(form.GrpVideoSystem->title(), QStringLiteral(" Video System "));
    QCOMPARE(form.VideoPAL->text(), QStringLiteral("PAL (Non-Interlaced)"));
    QCOMPARE(form.VideoNTSC->text(), QStringLiteral("NTSC (Non-Interlaced)"));
    QCOMPARE(form.VideoVGA->text(), QStringLiteral("VGA"));
    QVERIFY(form.VideoVGA->isChecked() && !form.VideoPAL->isChecked() && !form.VideoNTSC->isChecked());
    QVERIFY(!form.GrpVideoSystem->isEnabled());
    QCOMPARE(form.GrpSerial->title(), QStringLiteral(" Serial "));
    QVERIFY(!form.GrpSerial->isEnabled());
    QCOMPARE(form.ComboSerial->count(), 8);
    QCOMPARE(form.ComboSerial->itemText(7), QStringLiteral("COM8"));
    QCOMPARE(form.ComboSerial->currentText(), QStringLiteral("COM1"));
    QVERIFY(!form.ComboSerial->isEnabled());
}

// The form is shown and exposed first, so the clicks reach a live window. Unchecking ChkSpeed
// enables the slider, and checking it again disables it.
void OptionsAboutTest::speedCheckBoxEnablesTheSpeedBar() {
    TOptionsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.ChkSpeed->click();
    QVERIFY(!form.ChkSpeed->isChecked());
    QVERIFY(form.SpeedBar->isEnabled());
    form.ChkSpeed->click();
    QVERIFY(form.ChkSpeed->isChecked());
    QVERIFY(!form.SpeedBar->isEnabled());
}

void OptionsAboutTest::optionsKeepTheirStatesBetweenShowings() {
    TOptionsForm form;
    // During the first showing, the timer moves to the Video tab, flips two boxes, sets the slider
    // and presses OK. The second showing is just opened and accepted, and everything set must
    // survive it.
    QTimer::singleShot(0, &form, [&form] {
        form.PageControl1->setCurrentIndex(1);
        form.ChkAntiAlias->click();
        form.ChkSpeed->click();
        form.SpeedBar->setValue(1700000);
        form.BtnOK->click();
    });
    QCOMPARE(form.exec(), int(QDialog::Accepted));
    QCOMPARE(ExecAndPress(form, form.BtnOK), int(QDialog::Accepted));
    QVERIFY(!form.ChkAntiAlias->isChecked());
    QVERIFY(!form.ChkSpeed->isChecked());
    QVERIFY(form.SpeedBar->isEnabled());
    QCOMPARE(form.SpeedBar->value(), 1700000);
    QCOMPARE(form.PageControl1->currentIndex(), 1);
    // Closing by the frame keeps them too.
    QTimer::singleShot(0, &form, [&form] { form.reject(); });
    form.exec();
    QVERIFY(!form.ChkAntiAlias->isChecked());
    QCOMPARE(form.SpeedBar->value(), 1700000);
}

void OptionsAboutTest::aboutShowsTheVersionEveryTime() {
    TAboutForm form;
    // Constructing the about form must set the global AboutForm pointer to it.
    QCOMPARE(AboutForm, &form);
    QCOMPARE(form.windowTitle(), QStringLiteral("About the Software"));
    QCOMPARE(form.size(), QSize(416, 249));
    QCOMPARE(form.LblProdName->text(), QStringLiteral("KUVO Z80 Board Emulator"));
    // The name, version and copyright lines fit their fixed labels.
    QVERIFY(form.LblCopyright->text().startsWith(QStringLiteral("Copyright (c) 2026")));
    for (QLabel* label : {form.LblProdName, form.LblCopyright}) {
        // Each text's pixel width in its own font must not exceed the label's fixed width.
        const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(width <= label->width(), qPrintable(label->text()));
    }
    QVERIFY(form.LblDisclaim->wordWrap());
    QVERIFY(!form.LblDisclaim->text().isEmpty());
    QCOMPARE(form.BitBtn1->geometry(), QRect(170, 216, 75, 25));
    QVERIFY(form.BitBtn1->isDefault());
    QCOMPARE(form.Logo->geometry(), QRect(8, 8, 110, 120));
    // The logo is a picture, not an empty or one-colour box.
    const QImage logo = form.Logo->pixmap().toImage();
    QCOMPARE(logo.size(), QSize(110, 120));
    std::set<QRgb> colours;
    // Every third pixel in both directions is sampled. More than ten distinct colours rule out a
    // blank or flat logo.
    for (int y = 0; y < logo.height(); y += 3)
        for (int x = 0; x < logo.width(); x += 3) colours.insert(logo.pixel(x, y));
    QVERIFY(colours.size() > 10u);

    for (int showing = 0; showing < 3; ++showing) {
        // The version label is spoiled before each of three showings and read while the dialog is
        // open. So each show itself must write the version text again.
        form.LblProdVer->setText(QStringLiteral("changed"));
        QString shown;
        QTimer::singleShot(0, &form, [&form, &shown] {
            shown = form.LblProdVer->text();
            form.BitBtn1->click();
        });
        QCOMPARE(form.exec(), int(QDialog::Accepted));
        QCOMPARE(shown, QStringLiteral("Version 0.7 for Win32"));
    }
}

// QTEST_MAIN builds the QApplication and runs each private slot as a test.
QTEST_MAIN(OptionsAboutTest)
#include "options_about_test.moc"

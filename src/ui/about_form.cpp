#include "ui/about_form.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "ui/ui_fonts.h"

// The live dialog, set by the constructor; null once that dialog is destroyed.
TAboutForm* AboutForm = nullptr;

namespace {
// The label is placed by absolute geometry rather than a layout, so the caller supplies every
// position and size; the parent widget owns it.
QLabel* FixedLabel(const QString& text, const char* name, const QFont& font, QWidget* parent, int x, int y, int w,
                   int h) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(x, y, w, h);
    return label;
}
}  // namespace

QPixmap TAboutForm::DrawLogo(int width, int height) {
    // Drawn on a 110 x 120 design grid and scaled to the size asked for.
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // After this scale every coordinate below is in design units; for the 110 x 120 pixmap the
    // constructor asks for, the factor is 1 on both axes.
    p.scale(width / 110.0, height / 120.0);

    // The name on a rounded orange band.
    QLinearGradient band(0, 4, 0, 30);
    band.setColorAt(0, QColor(255, 170, 40));
    band.setColorAt(1, QColor(215, 95, 10));
    p.setPen(QPen(QColor(120, 50, 0), 1.5));
    p.setBrush(band);
    p.drawRoundedRect(QRectF(6, 4, 98, 26), 7, 7);
    QFont title = uifonts::Sans(20);
    title.setBold(true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(6, 4, 98, 26), Qt::AlignCenter, QStringLiteral("KUVO"));

    // The processor: a black DIP body with ten visible pins a side.
    const QRectF body(24, 38, 62, 76);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 190, 198));
    // Pin i starts 5 + 7i units below the body's top, so the tenth (i = 9) spans 106 to 109.5,
    // inside the body's bottom at 114; each pin overlaps the body's side by one unit and is drawn
    // first, so the body covers that overlap.
    for (int i = 0; i < 10; ++i) {
        const double y = body.top() + 5 + i * 7.0;
        p.drawRect(QRectF(body.left() - 7, y, 8, 3.5));
        p.drawRect(QRectF(body.right() - 1, y, 8, 3.5));
    }
    QLinearGradient plastic(body.topLeft(), body.bottomRight());
    plastic.setColorAt(0, QColor(70, 70, 78));
    plastic.setColorAt(1, QColor(18, 18, 24));
    p.setBrush(plastic);
    p.setPen(QPen(QColor(10, 10, 14), 1));
    p.drawRoundedRect(body, 3, 3);
    // The notch and the pin-1 dot.
    QPainterPath notch;
    // A circle of radius 6 centred on the middle of the body's top edge; intersecting it with the
    // body keeps only its lower half as the notch.
    notch.addEllipse(QPointF(body.center().x(), body.top()), 6, 6);
    p.setBrush(QColor(12, 12, 16));
    p.drawPath(notch.intersected([&] {
        QPainterPath inside;
        inside.addRect(body);
        return inside;
    }()));
    p.setBrush(QColor(120, 120, 130));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(body.left() + 8, body.top() + 8), 2.5, 2.5);
    // The markings.
    QFont mark = uifonts::Sans(19);
    mark.setBold(true);
    p.setFont(mark);
    p.setPen(QColor(245, 245, 245));
    p.drawText(QRectF(body.left(), body.top() + 18, body.width(), 26), Qt::AlignCenter, QStringLiteral("Z80"));
    QFont small = uifonts::Sans(8);
    p.setFont(small);
    p.setPen(QColor(175, 175, 185));
    p.drawText(QRectF(body.left(), body.top() + 46, body.width(), 12), Qt::AlignCenter, QStringLiteral("CPU"));
    // A trace of green along the bottom, like a board's edge.
    p.setPen(QPen(QColor(40, 170, 80), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 117), QPointF(104, 117));
    return pixmap;
}

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    AboutForm = this;
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About the Software"));
    // The fixed-size hint and setFixedSize keep the window from being resized, and the title and
    // close hints choose the caption's controls.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(uifonts::Sans(11, QStringLiteral("MS Sans Serif")));
    setFixedSize(416, 249);
    setModal(true);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Logo = new QLabel(this);
    Logo->setObjectName(QStringLiteral("Logo"));
    // The label has the pixmap's own 110 x 120 size, so scaled contents do not stretch the logo.
    Logo->setGeometry(8, 8, 110, 120);
    Logo->setAttribute(Qt::WA_TranslucentBackground);
    Logo->setScaledContents(true);
    Logo->setPixmap(DrawLogo(110, 120));

    QFont bold = uifonts::Sans(11);
    bold.setBold(true);
    LblProdName = FixedLabel(QStringLiteral("KUVO Z80 Board Emulator"), "LblProdName", bold, this, 170, 8, 209, 13);
    // Empty here; DoShow sets the version text when the dialog is shown.
    LblProdVer = FixedLabel(QString(), "LblProdVer", bold, this, 170, 24, 209, 13);
    LblCopyright = FixedLabel(QString::fromLatin1(kCopyrightText), "LblCopyright", bold, this, 170, 39, 209, 13);
    LblDisclaim = FixedLabel(
        QStringLiteral("An emulator of the KUVO Z80 hobby computer board: the Z80 processor, paged memory, "
                       "tile and bitmap video with sprites, blitter and LineCop, four sound channels, timer, "
                       "maths unit, PS/2 keyboard and mouse, SD card and configuration EEPROM.\n\n"
                       "Written with Qt and SDL. This program is provided \"as is\", without warranty of any "
                       "kind; keep copies of your card images."),
        "LblDisclaim", uifonts::Sans(11), this, 144, 58, 257, 137);
    LblDisclaim->setWordWrap(true);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(8, 201, 400, 9);
    // A lowered line along the top edge only.
    Bevel1->setStyleSheet(QStringLiteral("QFrame#Bevel1 { border: none; border-top: 2px groove palette(mid); }"));

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(170, 216, 75, 25);
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    // Centred on the primary screen's available area; with no screen the window stays where the
    // toolkit places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TAboutForm::~TAboutForm() {
    // A newer dialog that has already replaced the global keeps its registration.
    if (AboutForm == this) AboutForm = nullptr;
}

void TAboutForm::DoShow() { LblProdVer->setText(QString::fromLatin1(kVersionText)); }

void TAboutForm::showEvent(QShowEvent* event) {
    // The version text is set before the base class shows the window.
    DoShow();
    QDialog::showEvent(event);
}

#include "ui/viewer_form.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "ui/ui_fonts.h"

// ---- TDrawnFrom ----------------------------------------------------------------

bool TDrawnFrom::Changed(const std::vector<int>& options, std::initializer_list<Bytes> bytes) {
    size_t total = 0;
    for (const Bytes& b : bytes) total += b.size;
    bool same = valid_ && options == options_ && total == bytes_.size();
    if (same) {
        size_t at = 0;
        for (const Bytes& b : bytes) {
            if (b.size != 0 && std::memcmp(bytes_.data() + at, b.data, b.size) != 0) {
                same = false;
                break;
            }
            at += b.size;
        }
    }
    if (same) return false;
    options_ = options;
    bytes_.resize(total);
    size_t at = 0;
    for (const Bytes& b : bytes) {
        if (b.size != 0) std::memcpy(bytes_.data() + at, b.data, b.size);
        at += b.size;
    }
    valid_ = true;
    return true;
}

// ---- TViewerImage -------------------------------------------------------------

TViewerImage::TViewerImage(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TViewerImage::SetImage(const QImage& image) {
    const bool resized = image.size() != image_.size();
    image_ = image;
    if (resized) {
        resize(sizeHint());
        updateGeometry();
    }
    update();
}

void TViewerImage::SetZoom(int zoom) {
    zoom = std::clamp(zoom, 1, kMaxZoom);
    if (zoom == zoom_) return;
    zoom_ = zoom;
    resize(sizeHint());
    updateGeometry();
    update();
}

QSize TViewerImage::sizeHint() const { return image_.isNull() ? QSize(16, 16) : image_.size() * zoom_; }

QPoint TViewerImage::ImagePoint(QPoint widgetPoint) const {
    if (widgetPoint.x() < 0 || widgetPoint.y() < 0) return {-1, -1};
    const QPoint p(widgetPoint.x() / zoom_, widgetPoint.y() / zoom_);
    if (p.x() >= image_.width() || p.y() >= image_.height()) return {-1, -1};
    return p;
}

void TViewerImage::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (image_.isNull()) return;
    painter.drawImage(QRect(QPoint(0, 0), image_.size() * zoom_), image_);
    if (onOverlay) {
        painter.save();
        painter.scale(zoom_, zoom_);
        onOverlay(painter);
        painter.restore();
    }
}

void TViewerImage::mouseMoveEvent(QMouseEvent* event) {
    if (onHover) onHover(ImagePoint(event->position().toPoint()));
}

void TViewerImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = ImagePoint(event->position().toPoint());
    if (p.x() >= 0 && onClick) onClick(p);
}

void TViewerImage::leaveEvent(QEvent* /*event*/) {
    if (onHover) onHover({-1, -1});
}

// ---- TViewerForm --------------------------------------------------------------

TViewerForm::TViewerForm(const QString& caption, const QString& name, const QString& defaultFile, int zoom,
                         QWidget* parent)
    : QWidget(parent, Qt::Tool), defaultFile_(defaultFile) {
    setObjectName(name);
    setWindowTitle(caption);
    setFont(uifonts::Sans(11, QStringLiteral("MS Sans Serif")));
    resize(560, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    Options = new QHBoxLayout;
    top->addLayout(Options);
    top->addStretch(1);
    ZoomLabel = new QLabel(QStringLiteral("Zoom:"), this);
    top->addWidget(ZoomLabel);
    ZoomBox = new QComboBox(this);
    ZoomBox->setObjectName(QStringLiteral("ZoomBox"));
    for (int z = 1; z <= TViewerImage::kMaxZoom; ++z) ZoomBox->addItem(QStringLiteral("%1x").arg(z), z);
    top->addWidget(ZoomBox);
    BtnSave = new QPushButton(QStringLiteral("Save PNG..."), this);
    BtnSave->setObjectName(QStringLiteral("BtnSave"));
    top->addWidget(BtnSave);
    layout->addLayout(top);

    Source = new QLabel(this);
    Source->setObjectName(QStringLiteral("Source"));
    layout->addWidget(Source);

    Body = new QVBoxLayout;
    Scroll = new QScrollArea(this);
    Scroll->setBackgroundRole(QPalette::Dark);
    View = new TViewerImage(Scroll);
    View->setObjectName(QStringLiteral("View"));
    Scroll->setWidget(View);
    Body->addWidget(Scroll, 1);
    layout->addLayout(Body, 1);

    Hover = new QLabel(this);
    Hover->setObjectName(QStringLiteral("Hover"));
    Hover->setFont(uifonts::Mono(12));
    Hover->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Hover->setMinimumHeight(Hover->fontMetrics().height() + 2);
    layout->addWidget(Hover);

    View->SetZoom(zoom);
    ZoomBox->setCurrentIndex(View->Zoom() - 1);
    connect(ZoomBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { View->SetZoom(ZoomBox->itemData(index).toInt()); });
    connect(BtnSave, &QPushButton::clicked, this, &TViewerForm::SavePngClick);
}

QImage TViewerForm::PictureToSave() const { return View->Image(); }

bool TViewerForm::SavePng(const QString& file) {
    const QImage picture = PictureToSave();
    if (picture.isNull()) {
        SetHoverText(QStringLiteral("Nothing to save yet."));
        return false;
    }
    QImageWriter writer(file, "png");
    if (!writer.write(picture)) {
        SetHoverText(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(file), writer.errorString()));
        return false;
    }
    SetHoverText(QStringLiteral("Saved %1").arg(QDir::toNativeSeparators(file)));
    return true;
}

void TViewerForm::SavePngClick() {
    const QString file =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save %1 as PNG").arg(windowTitle()), defaultFile_,
                                     QStringLiteral("PNG images (*.png)"));
    if (!file.isEmpty()) SavePng(file);
}

QString TViewerForm::HoverText() const { return Hover->text(); }

void TViewerForm::SetHoverText(const QString& text) { Hover->setText(text); }

QString TViewerForm::SourceText() const { return Source->text(); }

void TViewerForm::ShowSourceOf(const VideoSnapshot& s) {
    Source->setText(
        s.midFrame
            ? QStringLiteral("Stopped at line %1, cycle %2 (frame %3)").arg(s.line).arg(s.cycle).arg(s.frame)
            : QStringLiteral("Frame %1").arg(s.frame));
}

bool TViewerForm::DrawnRecently(const VideoSnapshot& s, int ms) {
    if (s.midFrame || !lastDrawn_.isValid() || lastDrawn_.elapsed() >= ms) {
        lastDrawn_.start();
        if (drawLater_ != nullptr) drawLater_->stop();
        return false;
    }
    if (drawLater_ == nullptr) {
        drawLater_ = new QTimer(this);
        drawLater_->setSingleShot(true);
        connect(drawLater_, &QTimer::timeout, this, [this] {
            if (isVisible() && Snapshot() != nullptr) Redraw();
        });
    }
    if (!drawLater_->isActive())
        drawLater_->start(static_cast<int>(std::max<qint64>(ms - lastDrawn_.elapsed(), 0)));
    return true;
}

void TViewerForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit VisibilityChanged();
}

void TViewerForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit VisibilityChanged();
}

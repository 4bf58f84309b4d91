// The common parts of the video viewers: TViewerImage, a picture shown at a
// whole-number zoom that reports the picture coordinates under the pointer,
// and TViewerForm, the tool window each viewer is: a row of the viewer's
// options, its picture in a scroll area, a zoom choice, "Save PNG..." and a
// line saying what the pointer is over.
//
// A viewer draws only from the snapshot its manager (TVideoViewers) hands
// it, never from the running board.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

#include "video/video_snapshot.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// What a viewer's picture was drawn from: its options and the bytes it read
// (memory, colours, registers), so that a picture is decoded again only when
// one of them changed. A comparison costs far less than a decode.
class TDrawnFrom {
public:
    struct Bytes {
        const void* data;
        size_t size;
    };
    // True when the options or the bytes differ from those of the last call
    // that returned true, or after Forget; remembers them.
    bool Changed(const std::vector<int>& options, std::initializer_list<Bytes> bytes);
    void Forget() { valid_ = false; }

private:
    bool valid_ = false;
    std::vector<int> options_;
    std::vector<unsigned char> bytes_;
};

class TViewerImage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxZoom = 8;

    explicit TViewerImage(QWidget* parent);

    // Shows a picture (a copy is cheap: QImage shares its data).
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }
    void SetZoom(int zoom);  // 1 to kMaxZoom
    int Zoom() const { return zoom_; }
    // The picture coordinates under a point of the widget; (-1, -1) outside.
    QPoint ImagePoint(QPoint widgetPoint) const;

    // The pointer moved over the picture, or left it ((-1, -1)).
    std::function<void(QPoint imagePoint)> onHover;
    // A left click on the picture.
    std::function<void(QPoint imagePoint)> onClick;
    // Paints over the picture; the painter is scaled so that one unit is
    // one picture pixel.
    std::function<void(QPainter& painter)> onOverlay;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QImage image_;
    int zoom_ = 1;
};

class TViewerForm : public QWidget {
    Q_OBJECT
public:
    // caption: the window title ("Tiles"); name: the object name and the
    // default file name of its PNG ("TilesViewer" -> "kuvo-tiles.png" is the
    // subclass's choice through defaultFile).
    TViewerForm(const QString& caption, const QString& name, const QString& defaultFile, int zoom,
                QWidget* parent);

    // The snapshot to draw from, null before the first (UI thread; valid
    // until the manager takes the next, so never keep it).
    const VideoSnapshot* Snapshot() const { return source_ ? source_() : nullptr; }
    void SetSource(std::function<const VideoSnapshot*()> source) { source_ = std::move(source); }

    // Draw again from Snapshot(): a new snapshot came or an option changed.
    // Called only while the window is visible.
    virtual void Redraw() = 0;
    // What Save PNG writes: the picture at its own size, unless the viewer
    // has a better one (the sprite table with its sprites, say).
    virtual QImage PictureToSave() const;
    // Whether the viewer needs the frame's events recorded.
    virtual bool WantsEvents() const { return false; }
    // Paints over the main window's picture (the sprites' outlines):
    // picture is where the board's 400 x 240 picture lies in the painter's
    // coordinates.
    virtual void PaintOnPicture(QPainter& /*painter*/, const QRectF& /*picture*/) const {}

    // Writes PictureToSave as a PNG; false (and the reason on the hover
    // line) when it cannot be written.
    bool SavePng(const QString& file);
    // "Save PNG...": asks for the file, then SavePng.
    void SavePngClick();

    // The hover line's text (tests read it).
    QString HoverText() const;
    void SetHoverText(const QString& text);
    // The line under the options: which frame or stop the view shows.
    QString SourceText() const;

    QHBoxLayout* Options = nullptr;  // the viewer's controls, left to right
    QVBoxLayout* Body = nullptr;     // the scroll area; a viewer may add widgets
    QScrollArea* Scroll = nullptr;
    TViewerImage* View = nullptr;
    QLabel* ZoomLabel = nullptr;   // "Zoom:"
    QComboBox* ZoomBox = nullptr;  // "1x" ... "8x"
    QPushButton* BtnSave = nullptr;
    QLabel* Hover = nullptr;
    QLabel* Source = nullptr;

signals:
    // Shown or hidden (the manager turns snapshots and events on and off).
    void VisibilityChanged();
    // What PaintOnPicture paints changed outside a refresh (an option): the
    // main window repaints.
    void PictureOverlayChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The caption of the snapshot's origin: "Frame 1234" or "Stopped at
    // line 100, cycle 512 (frame 1234)". Viewers call it in Redraw.
    void ShowSourceOf(const VideoSnapshot& s);
    // For a viewer whose drawing costs more than seeing every frame is worth:
    // true while the board runs and it drew less than `ms` ago, and then
    // Redraw is called again once that time is up (with the newest snapshot
    // by then). A snapshot from a stop is always drawn.
    bool DrawnRecently(const VideoSnapshot& s, int ms);

private:
    std::function<const VideoSnapshot*()> source_;
    QElapsedTimer lastDrawn_;
    QTimer* drawLater_ = nullptr;
    QString defaultFile_;
};

// TVideoViewers: the seven video viewers of the Debug menu (Tiles, Tilemaps,
// Sprites, Palettes, Bitmap, LineCop, Events) and their supply of snapshots.
//
// While any viewer is visible the board's video copies itself at the end of
// every frame (and the board at every stop of the debugger) into its viewer
// feed; every kRefreshMs (or kQuickRefreshMs) the manager takes the newest copy and has the
// visible viewers draw it. Events are recorded only while a viewer that
// wants them is visible. With every viewer closed the feed is off and the
// emulation does nothing for them.
#pragma once

#include <QObject>
#include <QRectF>
#include <array>
#include <functional>

#include "video/video_snapshot.h"

class QPainter;
class QTimer;
class QWidget;
class TKUVOBoard;
class TViewerForm;

enum class VideoViewer { Tiles, Tilemaps, Sprites, Palettes, Bitmap, LineCop, Events };
inline constexpr int kVideoViewerCount = 7;

class TVideoViewers final : public QObject {
    Q_OBJECT
public:
    // How often the visible viewers are refreshed: while one of the large
    // pictures is shown (tiles, maps, palettes by line, bitmaps), ten times
    // a second, which keeps the whole program at full pace under a third of
    // a core; otherwise at every other frame, so that the sprites' outlines
    // keep up with the picture.
    static constexpr int kRefreshMs = 100;
    static constexpr int kQuickRefreshMs = 40;

    // board answers the board whose video the viewers show (null while
    // there is none); the windows are tool windows of parent.
    TVideoViewers(std::function<TKUVOBoard*()> board, QWidget* parent);
    ~TVideoViewers() override;

    // The Debug menu's caption of each viewer ("&Tiles" ...) and its title.
    static QString MenuCaption(VideoViewer v);
    static QString Title(VideoViewer v);

    TViewerForm* Form(VideoViewer v) const { return forms_[static_cast<size_t>(v)]; }
    // Shows a viewer and brings it to the front.
    void Open(VideoViewer v);
    bool AnyVisible() const;

    // Takes the newest snapshot, if one came, and has the visible viewers
    // draw it; true when one came. The timer calls it.
    bool Refresh();
    // The snapshot the viewers draw from (null before the first).
    const VideoSnapshot* Current() const;

    // The board is about to go (another folder, closing): the viewers let go
    // of its snapshots. After a new board exists, BoardCreated points the
    // feed's flags at it.
    void BoardGoing();
    void BoardCreated();

    // Lets each visible viewer paint over the main window's picture.
    void PaintOnPicture(QPainter& painter, const QRectF& picture) const;

signals:
    // What PaintOnPicture paints changed: the main window repaints.
    void PictureOverlayChanged();

private:
    void UpdateFeedFlags();
    VideoViewerFeed* Feed() const;

    std::function<TKUVOBoard*()> board_;
    std::array<TViewerForm*, kVideoViewerCount> forms_{};
    QTimer* timer_ = nullptr;
    // The snapshot drawn last, from the board that made it (null once the
    // board has gone).
    const VideoSnapshot* current_ = nullptr;
};

// Each viewer's window, made by the source file that defines it.
TViewerForm* MakeTilesViewer(QWidget* parent);
TViewerForm* MakeTilemapsViewer(QWidget* parent);
TViewerForm* MakeSpritesViewer(QWidget* parent);
TViewerForm* MakePalettesViewer(QWidget* parent);
TViewerForm* MakeBitmapViewer(QWidget* parent);
TViewerForm* MakeLineCopViewer(QWidget* parent);
TViewerForm* MakeEventsViewer(QWidget* parent);

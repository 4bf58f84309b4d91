#include "ui/video_viewers.h"

#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "machine/board.h"
#include "ui/machine_hold.h"
#include "ui/viewer_form.h"

namespace {

struct ViewerRow {
    const char* menu;
    const char* title;
    TViewerForm* (*make)(QWidget*);
};

constexpr ViewerRow kViewers[kVideoViewerCount] = {
    {"&Tiles", "Tiles", MakeTilesViewer},       {"Tile&maps", "Tilemaps", MakeTilemapsViewer},
    {"&Sprites", "Sprites", MakeSpritesViewer}, {"&Palettes", "Palettes", MakePalettesViewer},
    {"&Bitmap", "Bitmap", MakeBitmapViewer},    {"&LineCop", "LineCop", MakeLineCopViewer},
    {"&Events", "Events", MakeEventsViewer},
};

}  // namespace

TVideoViewers::TVideoViewers(std::function<TKUVOBoard*()> board, QWidget* parent)
    : QObject(parent), board_(std::move(board)) {
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TVideoViewers::Refresh);
    for (int i = 0; i < kVideoViewerCount; ++i) {
        TViewerForm* form = kViewers[i].make(parent);
        form->SetSource([this] { return current_; });
        connect(form, &TViewerForm::PictureOverlayChanged, this, &TVideoViewers::PictureOverlayChanged);
        connect(form, &TViewerForm::VisibilityChanged, this, [this, form] {
            UpdateFeedFlags();
            if (!form->isVisible()) {
                emit PictureOverlayChanged();
                return;
            }
            // Opened: a copy of the machine as it is now, so that a viewer
            // opened while the processor stands still shows it as it is.
            TKUVOBoard* b = board_();
            if (b != nullptr) {
                if (MachineHold hold(*b); hold) b->CaptureVideoForViewers();
            }
            Refresh();
            if (current_ != nullptr) form->Redraw();
        });
        forms_[static_cast<size_t>(i)] = form;
    }
}

TVideoViewers::~TVideoViewers() {
    if (VideoViewerFeed* feed = Feed()) {
        feed->SetWanted(false);
        feed->SetEventsWanted(false);
    }
}

QString TVideoViewers::MenuCaption(VideoViewer v) {
    return QString::fromLatin1(kViewers[static_cast<size_t>(v)].menu);
}

QString TVideoViewers::Title(VideoViewer v) {
    return QString::fromLatin1(kViewers[static_cast<size_t>(v)].title);
}

void TVideoViewers::Open(VideoViewer v) {
    TViewerForm* form = Form(v);
    if (!form->isVisible()) form->show();
    form->raise();
    form->activateWindow();
}

bool TVideoViewers::AnyVisible() const {
    for (const TViewerForm* form : forms_)
        if (form->isVisible()) return true;
    return false;
}

VideoViewerFeed* TVideoViewers::Feed() const {
    TKUVOBoard* board = board_();
    return board != nullptr ? &board->GetVideo().Viewers() : nullptr;
}

const VideoSnapshot* TVideoViewers::Current() const { return current_; }

bool TVideoViewers::Refresh() {
    VideoViewerFeed* feed = Feed();
    if (feed == nullptr) return false;
    const VideoSnapshot* newest = feed->TakeNewest();
    if (newest == nullptr) return false;
    current_ = newest;
    bool overlay = false;
    for (TViewerForm* form : forms_) {
        if (!form->isVisible()) continue;
        form->Redraw();
        overlay = true;
    }
    if (overlay) emit PictureOverlayChanged();
    return true;
}

void TVideoViewers::BoardGoing() {
    if (VideoViewerFeed* feed = Feed()) {
        feed->SetWanted(false);
        feed->SetEventsWanted(false);
    }
    current_ = nullptr;
}

void TVideoViewers::BoardCreated() {
    current_ = nullptr;
    UpdateFeedFlags();
    TKUVOBoard* board = board_();
    if (board != nullptr && AnyVisible()) {
        if (MachineHold hold(*board); hold) board->CaptureVideoForViewers();
        Refresh();
    }
}

void TVideoViewers::UpdateFeedFlags() {
    bool any = false;
    bool events = false;
    bool large = false;
    for (size_t i = 0; i < forms_.size(); ++i) {
        const TViewerForm* form = forms_[i];
        if (!form->isVisible()) continue;
        any = true;
        events = events || form->WantsEvents();
        const auto v = static_cast<VideoViewer>(i);
        large = large || v == VideoViewer::Tiles || v == VideoViewer::Tilemaps ||
                v == VideoViewer::Palettes || v == VideoViewer::Bitmap;
    }
    timer_->setInterval(large ? kRefreshMs : kQuickRefreshMs);
    if (VideoViewerFeed* feed = Feed()) {
        feed->SetWanted(any);
        feed->SetEventsWanted(events);
    }
    if (any && !timer_->isActive())
        timer_->start();
    else if (!any)
        timer_->stop();
}

void TVideoViewers::PaintOnPicture(QPainter& painter, const QRectF& picture) const {
    if (current_ == nullptr) return;
    for (const TViewerForm* form : forms_)
        if (form->isVisible()) form->PaintOnPicture(painter, picture);
}

// The Events viewer: one frame's 312 lines by the 1024 processor cycles of
// each, with a mark wherever the processor or the LineCop wrote the video
// registers, palettes or sprites, the raster interrupt was raised or
// acknowledged, or the blitter ran. While it is open the video records the
// frame's events; with it closed nothing is recorded.
#pragma once

#include <QImage>
#include <array>
#include <vector>

#include "ui/viewer_form.h"

class QCheckBox;
class QLabel;

class TEventsViewer final : public TViewerForm {
    Q_OBJECT
public:
    // What a mark stands for, each in its own colour.
    enum class Mark {
        CpuRegister,
        CpuPalette,
        CpuSprite,
        LineCop,
        RasterRaised,
        RasterAcknowledged,
        Blit,
    };
    static constexpr int kMarkCount = 7;
    static constexpr int kLines = 312;
    static constexpr int kCyclesPerLine = 1024;
    static constexpr int kWidth = kCyclesPerLine / 2;  // a pixel for 2 cycles
    static constexpr int kHeight = kLines * 2;         // 2 pixels a line

    explicit TEventsViewer(QWidget* parent);

    void Redraw() override;
    QImage PictureToSave() const override;
    bool WantsEvents() const override { return true; }

    static Mark MarkOf(const VideoEvent& e);
    static QString MarkName(Mark mark);
    static QRgb MarkColour(Mark mark);
    // Where an event's mark lies in the picture (its centre).
    static QPoint MarkPoint(const VideoEvent& e);
    // The events of the frame the picture shows (the snapshot's when it was
    // drawn), in the order they happened.
    const std::vector<VideoEvent>& DrawnEvents() const { return events_; }
    // The index in DrawnEvents of the drawn event nearest a picture point,
    // within a few pixels; -1 when there is none.
    int EventAt(QPoint p) const;
    // The text the hover line shows for a picture point.
    QString HoverTextAt(QPoint p) const;

    std::array<QCheckBox*, kMarkCount> MarkBoxes{};  // the legend; unticked kinds are not drawn
    QLabel* Counts = nullptr;                        // events of each kind, and any dropped

private:
    // Draws the picture and the counts from the snapshot now.
    void Draw();
    bool Shown(Mark mark) const;
    QImage Background() const;

    QImage background_;  // the bands, drawn once
    // What the picture shows now: each drawn mark's place and kind, and the
    // beam's place at a stop (-1 otherwise). The next frame's picture is drawn
    // only when this changes.
    struct Drawn {
        std::vector<uint32_t> marks;  // y << 16 | x << 4 | kind
        int beamLine = -1, beamCycle = -1;
        bool operator==(const Drawn&) const = default;
    };
    Drawn drawn_;
    std::vector<VideoEvent> events_;
};

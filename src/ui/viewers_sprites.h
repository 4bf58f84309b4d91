// The Sprites and Palettes viewers.
//
// Sprites lists the 128 sprite entries (position, height, definition, and
// whether the hardware draws it and whether it shows on the screen), draws
// every sprite from sprite memory, and can outline the drawn sprites on the
// main window's picture. Palettes shows both palettes as swatches and the
// colours each shown line was drawn with, so that palette changes made by the
// LineCop or the program in the middle of a frame can be seen.
#pragma once

#include <QImage>
#include <QRect>
#include <vector>

#include "ui/viewer_form.h"
#include "video/video_inspect.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QTableWidget;

class TSpritesViewer final : public TViewerForm {
    Q_OBJECT
public:
    // The outline colours on the main picture: every drawn sprite, and the
    // one selected in the table.
    static constexpr QRgb kOutline = 0xFFFF00FFu;
    static constexpr QRgb kSelectedOutline = 0xFF00FFFFu;

    explicit TSpritesViewer(QWidget* parent);

    void Redraw() override;
    // The strip of sprites above the table as text.
    QImage PictureToSave() const override;
    void PaintOnPicture(QPainter& painter, const QRectF& picture) const override;

    // The sprite drawn at a point of the strip (-1: none).
    int SpriteAt(QPoint imagePoint) const;
    // Where sprite n lies in the strip.
    QRect SpriteRect(int n) const;
    // The sprite selected in the table (-1: none).
    int SelectedSprite() const;
    // The entries as last drawn.
    const std::vector<video_inspect::SpriteInfo>& Sprites() const { return sprites_; }

    QComboBox* PaletteBox = nullptr;
    QCheckBox* OutlineBox = nullptr;  // "Outline sprites on the main picture"
    QTableWidget* Table = nullptr;    // Sprite, X, Y, Height, Definition, Address, Drawn, On screen

private:
    void HoverAt(QPoint p);
    void FillTable();
    void LayOut();

    bool followRegisters_ = true;  // the live palette until the user picks one
    bool settingDefaults_ = false;
    std::vector<video_inspect::SpriteInfo> sprites_;
    std::vector<QRect> rects_;  // of each sprite in the strip
    TDrawnFrom drawn_;
};

class TPalettesViewer final : public TViewerForm {
    Q_OBJECT
public:
    static constexpr int kSwatch = 16;  // pixels a side of one entry's swatch
    static constexpr int kLabelHeight = 18;
    static constexpr int kGap = 16;  // between the two palettes

    explicit TPalettesViewer(QWidget* parent);

    void Redraw() override;
    // The swatches with the colours by line below them.
    QImage PictureToSave() const override;

    // The palette and entry of the swatch at a point of the swatches (false
    // outside them).
    bool SwatchAt(QPoint imagePoint, int* palette, int* entry) const;
    // Where palette p's entry n lies in the swatches.
    static QRect SwatchRect(int palette, int entry);

    TViewerImage* LinesView = nullptr;   // the colours by line: entry across, line 16 + y down
    QListWidget* ChangesList = nullptr;  // "Line 40: entries 0x01, 0x02 changed"
    QLabel* LinesCaption = nullptr;

private:
    void HoverSwatch(QPoint p);
    void HoverLine(QPoint p);

    TDrawnFrom swatchesFrom_;
    TDrawnFrom linesFrom_;
    QStringList changes_;
};

// The Tiles and Tilemaps viewers.
//
// Tiles shows every tile of a bank in one of the three tile formats, in a
// chosen palette; hovering names the tile, its address and the pixel under
// the pointer, and a click shows the tile enlarged with its colour indices.
// Tilemaps shows a playfield's map buffer as the tile generator reads it,
// with the part the display window shows outlined.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

#include "ui/viewer_form.h"
#include "video/video_inspect.h"

class QComboBox;
class QLabel;
class QTableWidget;

// A decoder's picture as a QImage of its own.
QImage ViewerImage(const video_inspect::Image& image);
// "0x" and the value in upper-case hexadecimal, digits wide.
QString HexText(uint32_t value, int digits);

class TTilesViewer final : public TViewerForm {
    Q_OBJECT
public:
    explicit TTilesViewer(QWidget* parent);

    void Redraw() override;

    // The options as chosen.
    video_inspect::TileFormat Format() const;
    bool UpperBank() const;
    int PaletteChoice() const;
    int Columns() const;
    // The tile at a point of the sheet (-1 outside any tile).
    int TileAt(QPoint imagePoint) const;
    // Shows a tile enlarged with its pixel values (-1: none).
    void SelectTile(int tile);
    int SelectedTile() const { return selected_; }

    QComboBox* FormatBox = nullptr;      // "Legacy 16x16", "Extended 16x16", "Extended 8x8"
    QComboBox* BankBox = nullptr;        // "Lower", "Upper"
    QComboBox* PaletteBox = nullptr;     // "0", "1"
    QComboBox* ColumnsBox = nullptr;     // 8, 16, 32
    QLabel* TileCaption = nullptr;       // "Tile 0x0041 at 0x01040"
    QTableWidget* TilePixels = nullptr;  // the selected tile: a cell per pixel, its value in hex

private:
    void HoverAt(QPoint p);
    void OptionChanged();
    void ShowSelectedTile();

    // Format, bank and palette follow the registers until the user picks one.
    bool followRegisters_ = true;
    bool settingDefaults_ = false;
    int selected_ = -1;
    TDrawnFrom drawn_;
};

class TTilemapsViewer final : public TViewerForm {
    Q_OBJECT
public:
    explicit TTilemapsViewer(QWidget* parent);

    void Redraw() override;

    video_inspect::TileFormat Format() const;
    int Playfield() const;
    bool BufferB() const;
    bool UpperBank() const;
    int PaletteChoice() const;
    // The window's size over the map as last drawn.
    video_inspect::MapWindow Window() const { return window_; }

    QComboBox* PlayfieldBox = nullptr;  // "0", "1"
    QComboBox* BufferBox = nullptr;     // "A", "B"
    QComboBox* FormatBox = nullptr;
    QComboBox* BankBox = nullptr;
    QComboBox* PaletteBox = nullptr;
    QLabel* WindowText = nullptr;  // "Window 400 x 240 at (96, 16); Y scroll 0 (stored, not applied)"

private:
    void HoverAt(QPoint p);
    void OptionChanged();
    // Sets buffer and bank to what the registers choose for the playfield.
    void FollowRegisters(const VideoRegisterView& r);

    // The options follow the registers until the user picks one.
    bool followRegisters_ = true;
    bool settingDefaults_ = false;
    video_inspect::MapWindow window_;
    TDrawnFrom drawn_;
};

// The Bitmap and LineCop viewers.
//
// TBitmapViewer draws video memory as a planar or chunky bitmap from an
// address, width, height, plane count and modulo of the user's choice,
// starting from what the registers say; TLineCopViewer lists the LineCop's
// program word by word with the line each word runs on and the register it
// writes, the word the LineCop reads next marked.
#pragma once

#include <QImage>
#include <vector>

#include "ui/viewer_form.h"
#include "video/video_inspect.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class TBitmapViewer final : public TViewerForm {
    Q_OBJECT
public:
    explicit TBitmapViewer(QWidget* parent);

    void Redraw() override;

    // Sets every option from the registers of the snapshot shown.
    void FromRegisters();
    // The view the options describe; false (and why, in error) when one of
    // the fields holds no valid value.
    bool ReadOptions(video_inspect::BitmapView* view, QString* error) const;

    QComboBox* ModeBox = nullptr;  // "Planar", "Chunky"
    QLineEdit* EditAddress = nullptr;
    QCheckBox* CheckPlanesFromRegisters = nullptr;
    QLineEdit* EditPlaneSize = nullptr;
    QSpinBox* PlanesBox = nullptr;  // 1-8
    QLineEdit* EditWidth = nullptr;
    QLineEdit* EditHeight = nullptr;
    QLineEdit* EditModulo = nullptr;
    QComboBox* PaletteBox = nullptr;  // 0, 1
    QPushButton* BtnFromRegisters = nullptr;

private:
    void OptionsChanged();
    void UpdateEnabled();
    void ShowHover(QPoint p);

    bool fromRegistersDone_ = false;  // the first snapshot sets the options once
    bool setting_ = false;            // FromRegisters is filling the fields
    QString error_;                   // what is wrong with the fields, if anything
    // What the picture shows (valid once haveShown_).
    video_inspect::BitmapView shown_;
    bool haveShown_ = false;
};

class TLineCopViewer final : public TViewerForm {
    Q_OBJECT
public:
    // The table's columns.
    enum Column { ColMark, ColOffset, ColWord, ColInstruction, ColLine, ColWrites, ColumnCount };

    explicit TLineCopViewer(QWidget* parent);

    void Redraw() override;
    QImage PictureToSave() const override;

    // The listing shown.
    const std::vector<video_inspect::LineCopLine>& Listing() const { return listing_; }
    // The row of the word the LineCop reads next, -1 when it is not listed.
    int CurrentRow() const { return currentRow_; }

    QLabel* State = nullptr;  // start, PC, pointer, wait line, running or idle
    QTableWidget* Table = nullptr;

private:
    void SetCell(int row, int column, const QString& text, bool bold);
    // The state line and the listing drawn as text, for the PNG.
    QImage RenderListing() const;

    std::vector<video_inspect::LineCopLine> listing_;
    int currentRow_ = -1;
};

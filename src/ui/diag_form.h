// TDiagForm: the Device Diagnostics Monitor. It owns the diagnostics channel
// (and with it the log file "kuvoemu.log"), hands it to the board, and shows
// the channel's list: the check boxes choose the categories listed, the list
// keeps the newest 32768 rows, newest at the bottom.
//
// Devices post on the CPU thread; the window takes the rows added since its
// last look on the user-interface thread, every few milliseconds, so a flood
// of messages costs the window one update per look.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <array>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/diagnostics.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QPushButton;
class QTableView;
class QTimer;

// The rows the list shows: a copy of the channel's list, kept in step.
class DiagListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Append(std::vector<DiagRow>&& rows);
    void Replace(std::vector<DiagRow>&& rows);
    void Clear();
    const DiagRow& Row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }

private:
    std::deque<DiagRow> rows_;
};

class TDiagForm final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollMs = 40;

    // Creates the log file at logPath; throws std::runtime_error when it
    // cannot be created.
    explicit TDiagForm(const std::filesystem::path& logPath, QWidget* parent = nullptr);
    ~TDiagForm() override;

    DiagChannel& Channel() { return *channel_; }
    DiagListModel& Model() { return model_; }
    // Takes the rows posted since the last look (the timer calls it).
    void Drain();
    // Writes the list as Export All does; false (and the error shown) when
    // the file cannot be written.
    bool ExportTo(const QString& fileName);

    // Controls.
    QGroupBox* GrpFilters = nullptr;
    QCheckBox* ChkCPU = nullptr;
    QCheckBox* ChkPIC = nullptr;
    QCheckBox* ChkTimer = nullptr;
    QCheckBox* ChkAudio = nullptr;
    QCheckBox* ChkKUVOMisc = nullptr;
    QCheckBox* ChkPalette = nullptr;
    QCheckBox* ChkVideo = nullptr;
    QCheckBox* ChkKBMouse = nullptr;
    QCheckBox* ChkMathsUnit = nullptr;
    QCheckBox* ChkSDMMC = nullptr;
    QCheckBox* ChkRS232 = nullptr;
    QCheckBox* ChkUnused8 = nullptr;
    QCheckBox* ChkLogToFile = nullptr;
    QTableView* ListMessages = nullptr;
    QPushButton* BtnClear = nullptr;
    QPushButton* BtnCopy = nullptr;
    QPushButton* BtnExport = nullptr;
    QPushButton* BtnClose = nullptr;
    QFileDialog* SaveDialog = nullptr;  // made by the first Export All
    std::array<QCheckBox*, kDiagCategoryCount> categoryBoxes{};

    // Handlers.
    void ChkTypeModified(QCheckBox* sender);
    void ChkLogModified();
    void BtnClearClick();
    void BtnCopyClick();
    void BtnExportClick();
    void BtnCloseClick();

private:
    std::unique_ptr<DiagChannel> channel_;
    DiagListModel model_;
    uint64_t next_ = 0;  // the channel's mark of the rows taken
    QTimer* pollTimer_ = nullptr;
};

extern TDiagForm* DiagForm;

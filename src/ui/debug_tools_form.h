// TDebugToolsForm: the "Debugger Tools" window that the debugger window opens
// (its Trace button, and its listing's context menu). Three pages:
//   Breakpoints  the breakpoints and watchpoints of the debugging core, each
//                enabled or not, with its condition, hit count and log
//                message edited in place; the debugger window's breakpoint
//                field and its box are the first row.
//   Call Stack   the routines entered and not yet left, innermost first; a
//                double-click lists the code at the return address.
//   Trace        the last instructions executed, newest last, and their
//                export to a text file.
// A status line says why the processor stands still, or that it runs.
//
// The window reads the core only while the debugger window holds the
// processor: at each stop, and under a short hold for a change made while
// the board runs (the call stack and trace then show what they showed at
// the last stop).
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class DebugCore;
class TDebugForm;

class TDebugToolsForm final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTraceLines = 1000;  // shown; the export writes all the core keeps
    enum BreakColumn {
        ColKind,
        ColAddress,
        ColEnabled,
        ColCondition,
        ColHitCount,
        ColLog,
        ColHits,
        ColCount
    };
    enum StackColumn { ColReturn, ColRoutine, ColSp, ColFrameKind, StackColCount };

    explicit TDebugToolsForm(TDebugForm& debugger);

    QTabWidget* Tabs = nullptr;
    QLabel* StatusLine = nullptr;
    QWidget* BreakpointsPage = nullptr;
    QTableWidget* BreakList = nullptr;
    QLineEdit* EditEntry = nullptr;  // "ADDRESS [if CONDITION]" or "KIND:FIRST[-LAST] [if CONDITION]"
    QPushButton* BtnAddBreakpoint = nullptr;
    QPushButton* BtnAddWatchpoint = nullptr;
    QPushButton* BtnRemove = nullptr;
    QWidget* CallStackPage = nullptr;
    QTableWidget* CallList = nullptr;
    QWidget* TracePage = nullptr;
    QPlainTextEdit* TraceView = nullptr;
    QPushButton* BtnExport = nullptr;

    // Everything read anew (the processor stopped).
    void Refresh();
    // The breakpoint list read anew (under a short hold while running).
    void RefreshBreakpoints();
    // Running: the status line says so.
    void ShowRunning();
    // The first row follows the debugger's breakpoint field and box.
    void RefreshBpFieldRow();

    // Add what EditEntry says; false (and a message) when it is refused.
    bool AddBreakpoint();
    bool AddWatchpoint();
    // Removes the selected row's entry (the field's row: unticks the box).
    void RemoveSelected();
    // The id of a row's entry; 0 for the breakpoint field's row.
    int RowId(int row) const;

    // Writes the whole trace to path; false with error when it cannot.
    bool ExportTraceTo(const QString& path, QString* error);
    void ExportClick();  // asks for the file

private:
    void FillBreakpoints(const DebugCore& core);
    void FillCallStack(const DebugCore& core);
    void FillTrace(const DebugCore& core);
    void BreakItemChanged(QTableWidgetItem* item);
    void CallStackActivated(int row);

    TDebugForm& debugger_;
    bool filling_ = false;  // the tables' texts are being set
};

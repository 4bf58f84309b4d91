/*
 * Shows the debugging core's breakpoints and watchpoints, its call stack and its trace in three
 * tabs, and turns edits in the list back into core changes. The list's row 0 stands for the
 * debugger's own BP field and box, and its Kind cell carries id 0 in UserRole. Later rows carry
 * their core id there: breakpoints first, then watchpoints. Every read or change of the core
 * happens inside a TDebugForm::CoreHold; when the hold fails, the action does nothing. After a
 * change the list is refilled from the core and the debugger's listing is rebuilt, so that its
 * breakpoint marks match.
 */
#include "ui/debug_tools_form.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <sstream>
#include <string>

#include "debug/debug_core.h"
#include "host/format.h"
#include "machine/board.h"
#include "ui/debug_form.h"
#include "ui/ui_fonts.h"

namespace {

// Masks to 16 bits before formatting, so 0x12345 gives "2345".
QString Hex4(uint32_t value) { return QString::fromStdString(FormatC("%04X", value & 0xFFFF)); }

// Memory kinds are tested before port kinds, and the first match wins: Read|In gives "Watch r",
// and Read|Write gives "Watch rw".
QString KindText(unsigned kinds) {
    const bool read = kinds & static_cast<unsigned>(AccessKind::Read);
    const bool write = kinds & static_cast<unsigned>(AccessKind::Write);
    const bool in = kinds & static_cast<unsigned>(AccessKind::In);
    const bool out = kinds & static_cast<unsigned>(AccessKind::Out);
    if (read && write) return QStringLiteral("Watch rw");
    if (read) return QStringLiteral("Watch r");
    if (write) return QStringLiteral("Watch w");
    if (in && out) return QStringLiteral("Watch io");
    if (in) return QStringLiteral("Watch in");
    return QStringLiteral("Watch out");
}

// The cell at (row, column), made when the row is new; editable or not.
QTableWidgetItem* Cell(QTableWidget* table, int row, int column, bool editable) {
    // The flags are set anew on every call, so a reused item drops any flag an earlier fill gave
    // it. The table owns the new item once setItem has it.
    QTableWidgetItem* item = table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        table->setItem(row, column, item);
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    return item;
}

void SetCell(QTableWidget* table, int row, int column, const QString& text, bool editable = false) {
    QTableWidgetItem* item = Cell(table, row, column, editable);
    item->setData(Qt::CheckStateRole, QVariant());  // no box but in the enabled column
    item->setText(text);
}

// Only the enabled column is made user-checkable, and its text is cleared so that only the box
// shows.
void SetCheck(QTableWidget* table, int row, bool checked) {
    QTableWidgetItem* item = Cell(table, row, TDebugToolsForm::ColEnabled, false);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setText(QString());
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

}  // namespace

// Parented to the debugger with Qt::Tool, so it is a separate window that the debugger owns and
// closes with itself.
TDebugToolsForm::TDebugToolsForm(TDebugForm& debugger) : QWidget(&debugger, Qt::Tool), debugger_(debugger) {
    setObjectName(QStringLiteral("DebugToolsForm"));
    setWindowTitle(QStringLiteral("Debugger Tools"));
    resize(640, 380);
    const QFont mono = uifonts::Mono(12);
    auto* layout = new QVBoxLayout(this);
    Tabs = new QTabWidget(this);
    layout->addWidget(Tabs);
    StatusLine = new QLabel(this);
    StatusLine->setObjectName(QStringLiteral("StatusLine"));
    layout->addWidget(StatusLine);

    // Breakpoints and watchpoints.
    BreakpointsPage = new QWidget;
    auto* breakLayout = new QVBoxLayout(BreakpointsPage);
    // Made with no rows; RefreshBpFieldRow at the end of the constructor adds row 0 before the
    // core is first read.
    BreakList = new QTableWidget(0, ColCount, BreakpointsPage);
    BreakList->setObjectName(QStringLiteral("BreakList"));
    BreakList->setHorizontalHeaderLabels(
        {QStringLiteral("Kind"), QStringLiteral("Address"), QStringLiteral("On"), QStringLiteral("Condition"),
         QStringLiteral("Hit Count"), QStringLiteral("Log Message"), QStringLiteral("Hits")});
    BreakList->verticalHeader()->hide();
    BreakList->setSelectionBehavior(QAbstractItemView::SelectRows);
    BreakList->setSelectionMode(QAbstractItemView::SingleSelection);
    BreakList->horizontalHeader()->setStretchLastSection(true);
    BreakList->setColumnWidth(ColKind, 90);
    BreakList->setColumnWidth(ColAddress, 110);
    BreakList->setColumnWidth(ColEnabled, 30);
    BreakList->setColumnWidth(ColCondition, 140);
    BreakList->setColumnWidth(ColHitCount, 60);
    BreakList->setColumnWidth(ColLog, 120);
    breakLayout->addWidget(BreakList);
    auto* addRow = new QHBoxLayout;
    EditEntry = new QLineEdit(BreakpointsPage);
    EditEntry->setObjectName(QStringLiteral("EditEntry"));
    // The placeholder shows both entry forms: a breakpoint address with an optional condition, and
    // a watch range with a kind prefix.
    EditEntry->setPlaceholderText(QStringLiteral("main+4 if a == 0   /   w:0x8000-0x80FF if value == 0"));
    BtnAddBreakpoint = new QPushButton(QStringLiteral("Add Breakpoint"), BreakpointsPage);
    BtnAddWatchpoint = new QPushButton(QStringLiteral("Add Watchpoint"), BreakpointsPage);
    BtnRemove = new QPushButton(QStringLiteral("Remove"), BreakpointsPage);
    addRow->addWidget(EditEntry, 1);
    addRow->addWidget(BtnAddBreakpoint);
    addRow->addWidget(BtnAddWatchpoint);
    addRow->addWidget(BtnRemove);
    breakLayout->addLayout(addRow);
    Tabs->addTab(BreakpointsPage, QStringLiteral("Breakpoints"));
    // The buttons drop the bool results; a refusal reaches the user through ShowError.
    connect(BtnAddBreakpoint, &QPushButton::clicked, this, [this] { AddBreakpoint(); });
    connect(BtnAddWatchpoint, &QPushButton::clicked, this, [this] { AddWatchpoint(); });
    connect(BtnRemove, &QPushButton::clicked, this, &TDebugToolsForm::RemoveSelected);
    // itemChanged also fires for cells the code sets itself, which is why the fill routines raise
    // filling_.
    connect(BreakList, &QTableWidget::itemChanged, this, &TDebugToolsForm::BreakItemChanged);

    // Call stack.
    CallStackPage = new QWidget;
    auto* stackLayout = new QVBoxLayout(CallStackPage);
    CallList = new QTableWidget(0, StackColCount, CallStackPage);
    CallList->setObjectName(QStringLiteral("CallList"));
    CallList->setHorizontalHeaderLabels(
        {QStringLiteral("Return"), QStringLiteral("Routine"), QStringLiteral("SP"), QString()});
    CallList->verticalHeader()->hide();
    CallList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The call stack can't be edited; a double-click only moves the listing.
    CallList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CallList->horizontalHeader()->setStretchLastSection(true);
    CallList->setColumnWidth(ColReturn, 160);
    CallList->setColumnWidth(ColRoutine, 200);
    CallList->setFont(mono);
    stackLayout->addWidget(CallList);
    Tabs->addTab(CallStackPage, QStringLiteral("Call Stack"));
    connect(CallList, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { CallStackActivated(row); });

    // Trace.
    TracePage = new QWidget;
    auto* traceLayout = new QVBoxLayout(TracePage);
    TraceView = new QPlainTextEdit(TracePage);
    TraceView->setObjectName(QStringLiteral("TraceView"));
    TraceView->setReadOnly(true);
    TraceView->setLineWrapMode(QPlainTextEdit::NoWrap);
    TraceView->setFont(mono);
    traceLayout->addWidget(TraceView);
    auto* exportRow = new QHBoxLayout;
    BtnExport = new QPushButton(QStringLiteral("Export..."), TracePage);
    exportRow->addStretch(1);
    exportRow->addWidget(BtnExport);
    traceLayout->addLayout(exportRow);
    Tabs->addTab(TracePage, QStringLiteral("Trace"));
    connect(BtnExport, &QPushButton::clicked, this, &TDebugToolsForm::ExportClick);

    // Gives this window the debugger's F5/F9/F10/F11 keys while it has the focus.
    AddDebuggerShortcuts(this, debugger);
    RefreshBpFieldRow();
}

// ---- Reading the core ------------------------------------------------------------

void TDebugToolsForm::Refresh() {
    // The status line is set before the hold is taken. When the hold fails, the three views keep
    // what they showed.
    StatusLine->setText(debugger_.StopText());
    TDebugForm::CoreHold hold(debugger_);
    if (!hold) return;
    const DebugCore& core = hold.Core();
    FillBreakpoints(core);
    FillCallStack(core);
    FillTrace(core);
}

void TDebugToolsForm::RefreshBreakpoints() {
    TDebugForm::CoreHold hold(debugger_);
    if (hold) FillBreakpoints(hold.Core());
}

void TDebugToolsForm::ShowRunning() { StatusLine->setText(QStringLiteral("Running")); }

// Adds row 0 only when the table is empty, so the core's rows below it stay. Its address and tick
// come from the debugger's EditBP and ChkBP, and its other columns stay blank.
void TDebugToolsForm::RefreshBpFieldRow() {
    filling_ = true;
    if (BreakList->rowCount() == 0) BreakList->setRowCount(1);
    SetCell(BreakList, 0, ColKind, QStringLiteral("BP field"));
    BreakList->item(0, ColKind)->setData(Qt::UserRole, 0);
    SetCell(BreakList, 0, ColAddress, debugger_.EditBP->text(), true);
    SetCheck(BreakList, 0, debugger_.ChkBP->isChecked());
    for (int column : {ColCondition, ColHitCount, ColLog, ColHits}) SetCell(BreakList, 0, column, QString());
    filling_ = false;
}

// Row 0 plus one row per entry: two breakpoints and one watchpoint give four rows, with the
// watchpoint on row 3. Setting the count first drops the surplus rows of a longer earlier list,
// while Cell reuses the items that remain.
void TDebugToolsForm::FillBreakpoints(const DebugCore& core) {
    const auto& breakpoints = core.Breakpoints();
    const auto& watchpoints = core.Watchpoints();
    filling_ = true;
    BreakList->setRowCount(1 + static_cast<int>(breakpoints.size() + watchpoints.size()));
    int row = 1;
    for (const Breakpoint& b : breakpoints) {
        // An entry with a log message is shown as a log point.
        SetCell(BreakList, row, ColKind,
                b.logMessage.empty() ? QStringLiteral("Breakpoint %1").arg(b.id)
                                     : QStringLiteral("Log point %1").arg(b.id));
        BreakList->item(row, ColKind)->setData(Qt::UserRole, b.id);
        SetCell(BreakList, row, ColAddress, QString::fromStdString(b.addressText), true);
        const std::string name = core.Describe(b.address);
        // The tooltip adds the resolved address and its symbol to the text the user typed, e.g.
        // "8004 main+4".
        BreakList->item(row, ColAddress)
            ->setToolTip(Hex4(b.address) +
                         (name.empty() ? QString() : QStringLiteral(" ") + QString::fromStdString(name)));
        SetCheck(BreakList, row, b.enabled);
        SetCell(BreakList, row, ColCondition, QString::fromStdString(b.condition), true);
        // Counts of 0 and 1 are both shown blank.
        SetCell(BreakList, row, ColHitCount, b.hitCount > 1 ? QString::number(b.hitCount) : QString(), true);
        SetCell(BreakList, row, ColLog, QString::fromStdString(b.logMessage), true);
        SetCell(BreakList, row, ColHits, QString::number(b.hits));
        ++row;
    }
    for (const Watchpoint& w : watchpoints) {
        SetCell(BreakList, row, ColKind, KindText(w.kinds) + QStringLiteral(" %1").arg(w.id));
        BreakList->item(row, ColKind)->setData(Qt::UserRole, w.id);
        // A range shows both ends, "0x8000-0x80FF"; a single address shows only "0x8000". Unlike a
        // breakpoint's, a watchpoint's address cell is not editable.
        QString range = QStringLiteral("0x") + Hex4(w.first);
        if (w.last != w.first) range += QStringLiteral("-0x") + Hex4(w.last);
        SetCell(BreakList, row, ColAddress, range);
        SetCheck(BreakList, row, w.enabled);
        SetCell(BreakList, row, ColCondition, QString::fromStdString(w.condition), true);
        SetCell(BreakList, row, ColHitCount, QString());
        SetCell(BreakList, row, ColLog, QString());
        SetCell(BreakList, row, ColHits, QString::number(w.hits));
        ++row;
    }
    filling_ = false;
    // Writes row 0 again, with the debugger's current field and box.
    RefreshBpFieldRow();
}

// Fills back to front, so the core's last frame lands on the top row.
void TDebugToolsForm::FillCallStack(const DebugCore& core) {
    const auto& frames = core.CallStack();
    CallList->setRowCount(static_cast<int>(frames.size()));
    int row = 0;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it, ++row) {
        const std::string returnName = core.Describe(it->returnAddress);
        const std::string callee = core.Describe(it->callee);
        SetCell(CallList, row, ColReturn,
                Hex4(it->returnAddress) +
                    (returnName.empty() ? QString()
                                        : QStringLiteral(" (%1)").arg(QString::fromStdString(returnName))));
        // CallStackActivated reads the return address from here.
        CallList->item(row, ColReturn)->setData(Qt::UserRole, it->returnAddress);
        SetCell(CallList, row, ColRoutine,
                Hex4(it->callee) +
                    (callee.empty() ? QString() : QStringLiteral(" ") + QString::fromStdString(callee)));
        SetCell(CallList, row, ColSp, Hex4(it->sp));
        SetCell(CallList, row, ColFrameKind, it->interrupt ? QStringLiteral("interrupt") : QString());
    }
}

// The count is capped at kTraceLines, even when the core holds more entries.
void TDebugToolsForm::FillTrace(const DebugCore& core) {
    const std::size_t count = std::min<std::size_t>(kTraceLines, core.TraceLength());
    QString text;
    for (const TraceEntry& e : core.Trace(count)) {
        std::string line = core.TraceLine(e);
        // Pads each line to at least 28 characters so the register columns line up: a 17-character
        // line gets 11 spaces. Longer lines are not cut.
        line.resize(std::max<std::size_t>(line.size(), 28), ' ');
        line += FormatC("AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X SP=%04X\n", e.af, e.bc, e.de, e.hl,
                        e.ix, e.iy, e.sp);
        text += QString::fromStdString(line);
    }
    // Drops the final newline so the view has no empty last line.
    if (text.endsWith(u'\n')) text.chop(1);
    TraceView->setPlainText(text);
    TraceView->verticalScrollBar()->setValue(TraceView->verticalScrollBar()->maximum());  // newest in view
}

// ---- Changing the list --------------------------------------------------------------

int TDebugToolsForm::RowId(int row) const {
    // -1 means the row has no Kind cell, as for currentRow() -1 when nothing is selected; 0 means
    // the BP field row.
    const QTableWidgetItem* item = BreakList->item(row, ColKind);
    return item == nullptr ? -1 : item->data(Qt::UserRole).toInt();
}

// A syntax error is reported without taking the hold. A failed hold returns false with no message.
// The core returns an id, and 0 means refused; the list is refilled either way, but the listing is
// rebuilt only on success.
bool TDebugToolsForm::AddBreakpoint() {
    std::string address, condition, error;
    bool added = false;
    if (!DebugCore::SplitBreakpoint(EditEntry->text().toStdString(), &address, &condition)) {
        error = "expected ADDRESS or ADDRESS if CONDITION";
    } else {
        TDebugForm::CoreHold hold(debugger_);
        if (!hold) return false;
        Breakpoint breakpoint;
        breakpoint.addressText = address;
        breakpoint.condition = condition;
        added = hold.Core().AddBreakpoint(breakpoint, &error) != 0;
        FillBreakpoints(hold.Core());
        if (added) debugger_.RebuildListing(hold.Board());
    }
    // The message comes after the hold's scope has ended, so a running processor is released
    // first.
    if (!added) debugger_.ShowError(EditEntry->text() + QStringLiteral(": ") + QString::fromStdString(error));
    return added;
}

bool TDebugToolsForm::AddWatchpoint() {
    std::string error;
    bool added = false;
    {
        // The braces end the hold before any message is shown.
        TDebugForm::CoreHold hold(debugger_);
        if (!hold) return false;
        // The whole entry text, kind prefix and range included, is parsed by the core.
        added = hold.Core().AddWatchText(EditEntry->text().toStdString(), &error) != 0;
        FillBreakpoints(hold.Core());
    }
    if (!added) debugger_.ShowError(EditEntry->text() + QStringLiteral(": ") + QString::fromStdString(error));
    return added;
}

void TDebugToolsForm::RemoveSelected() {
    const int row = BreakList->currentRow();
    const int id = RowId(row);
    if (id < 0) return;
    // The field row can't be removed; unticking the debugger's box stands for removing it.
    if (id == 0) {
        debugger_.ChkBP->setChecked(false);
        return;
    }
    TDebugForm::CoreHold hold(debugger_);
    if (!hold) return;
    hold.Core().Remove(id);
    FillBreakpoints(hold.Core());
    debugger_.RebuildListing(hold.Board());
}

// An edit in place: the entry takes it, or keeps its old settings and the
// user is told why.
void TDebugToolsForm::BreakItemChanged(QTableWidgetItem* item) {
    // Cells written by the fill routines are not treated as user edits.
    if (filling_) return;
    const int id = RowId(item->row());
    const int column = item->column();
    if (id < 0) return;
    if (id == 0) {
        // The debugger's field and box, as if typed and ticked there.
        if (column == ColAddress) debugger_.EditBP->setText(item->text());
        if (column == ColEnabled) debugger_.ChkBP->setChecked(item->checkState() == Qt::Checked);
        RefreshBpFieldRow();
        return;
    }
    // Trimmed for the address, condition and hit count; the log message below keeps its spaces.
    const std::string text = item->text().trimmed().toStdString();
    // Read whichever column changed, because only the ticked state of the row matters for
    // ColEnabled.
    const bool enabled = BreakList->item(item->row(), ColEnabled)->checkState() == Qt::Checked;
    std::string error;
    bool ok = true;
    {
        TDebugForm::CoreHold hold(debugger_);
        if (!hold) return;
        DebugCore& core = hold.Core();
        // Works on a copy of the entry and hands the whole copy to UpdateBreakpoint, which may
        // refuse it and set error.
        for (Breakpoint b : core.Breakpoints()) {
            if (b.id != id) continue;
            if (column == ColAddress) b.addressText = text;
            if (column == ColEnabled) b.enabled = enabled;
            if (column == ColCondition) b.condition = text;
            if (column == ColLog) b.logMessage = item->text().toStdString();
            if (column == ColHitCount) {
                bool number = true;
                // An empty cell means 0. "abc" sets the error and leaves before UpdateBreakpoint,
                // so the entry is unchanged.
                const uint32_t count = text.empty() ? 0 : item->text().trimmed().toUInt(&number);
                if (!number) {
                    ok = false;
                    error = "hit count: expected a number";
                    break;
                }
                b.hitCount = count;
            }
            ok = core.UpdateBreakpoint(b, &error);
            break;
        }
        for (Watchpoint w : core.Watchpoints()) {
            if (w.id != id) continue;
            // Only the tick and the condition of a watchpoint can be edited.
            if (column == ColEnabled) w.enabled = enabled;
            if (column == ColCondition) w.condition = text;
            ok = core.UpdateWatchpoint(w, &error);
            break;
        }
        FillBreakpoints(core);  // the old settings again when refused
        debugger_.RebuildListing(hold.Board());
    }
    if (!ok) debugger_.ShowError(QString::fromStdString(error));
}

void TDebugToolsForm::CallStackActivated(int row) {
    const QTableWidgetItem* item = CallList->item(row, ColReturn);
    // Moves the listing to the frame's return address; the stored value is cut to 16 bits.
    if (item != nullptr) debugger_.ShowCodeAt(static_cast<uint16_t>(item->data(Qt::UserRole).toUInt()));
}

// ---- Export ---------------------------------------------------------------------------

bool TDebugToolsForm::ExportTraceTo(const QString& path, QString* error) {
    // The trace is written into a string while the processor is held, and the file is written
    // after the hold's scope ends, so disk output does not keep the processor stopped.
    std::ostringstream text;
    {
        TDebugForm::CoreHold hold(debugger_);
        if (!hold) {
            if (error) *error = QStringLiteral("The processor could not be stopped to read the trace.");
            return false;
        }
        hold.Core().ExportTrace(text);
    }
    const std::string data = text.str();
    QFile file(path);
    // Fails on an open error, a short write or a failed flush. Truncate replaces an existing
    // file's contents.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()) ||
        !file.flush()) {
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void TDebugToolsForm::ExportClick() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export Trace"), QStringLiteral("trace.txt"),
                                     QStringLiteral("Text files (*.txt);;All files (*)"));
    // A cancelled dialog gives an empty path, and nothing is written.
    if (path.isEmpty()) return;
    QString error;
    if (!ExportTraceTo(path, &error)) debugger_.ShowError(error);
}

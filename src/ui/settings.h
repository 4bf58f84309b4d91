// UiSettings: what the windowed program remembers between runs, in an INI
// file through QSettings: the main window's place and picture scale, smooth
// scaling, the speed, the volume, the recent folders, the monitor's ticked
// categories, the debugger's place and the saved-state slot in use.
//
// The file is $KUVO_SETTINGS when that is set, else kuvo.ini in the user's
// configuration folder (~/.config/KUVO). Every value is checked as it is
// read: one that is missing takes its default quietly, one that is of the
// wrong kind or out of range takes its default with a line on standard
// error. A file that cannot be read at all (not an INI file, no permission)
// is left as it is: the defaults are used and nothing is written to it.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

class QSettings;

class UiSettings {
public:
    static constexpr int kMaxRecentFolders = 8;
    static constexpr int kOriginalScale = 0;  // the 600 x 408 picture
    static constexpr int kMaxScale = 4;
    static constexpr int kStateSlots = 10;  // saved-state slots 0 to 9

    struct Values {
        std::optional<QRect> geometry;  // the main window's, outside full screen
        int scale = kOriginalScale;     // 0, or 1 to 4 times the board's 400 x 240
        bool smooth = false;
        int speed = 100;                 // 50, 100, 200, or 0 for unlimited
        int volume = 100;                // percent, in steps of 10
        QStringList recentFolders;       // most recent first, at most 8
        uint32_t monitorCategories = 0;  // bit n: category n ticked
        QByteArray debuggerGeometry;     // QWidget::saveGeometry of the debugger
        int stateSlot = 0;               // the slot quick save and quick load use
    };

    // The file named, or (empty) $KUVO_SETTINGS or the user's default file.
    explicit UiSettings(const QString& file = {});
    ~UiSettings();
    UiSettings(const UiSettings&) = delete;
    UiSettings& operator=(const UiSettings&) = delete;

    QString FileName() const;
    // False when the file exists but could not be read; nothing is then written.
    bool Usable() const { return usable_; }

    // Every value, checked; complaints go to standard error.
    Values Load();
    // Writes every value and flushes the file (not when it is unusable).
    void Save(const Values& values);

    // Whether a window rectangle shows enough of itself on one of the
    // screens to be reached (its top edge, where the title bar is).
    static bool OnSomeScreen(const QRect& rect);
    // Whether the speed is one the Speed menu offers.
    static bool KnownSpeed(int speed) { return speed == 0 || speed == 50 || speed == 100 || speed == 200; }

private:
    void Complain(const QString& key, const QString& what) const;

    std::unique_ptr<QSettings> settings_;
    bool usable_ = true;
};

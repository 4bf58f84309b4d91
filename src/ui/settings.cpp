#include "ui/settings.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#include "host/diagnostics.h"

namespace {

constexpr const char* kGeometry = "window/geometry";
constexpr const char* kScale = "view/scale";
constexpr const char* kSmooth = "view/smooth";
constexpr const char* kSpeed = "control/speed";
constexpr const char* kVolume = "sound/volume";
constexpr const char* kRecent = "file/recentFolders";
constexpr const char* kCategories = "monitor/categories";
constexpr const char* kDebugger = "debugger/geometry";
constexpr const char* kStateSlot = "state/slot";

// The largest window anyone has: anything bigger is not a window's size.
constexpr int kMaxWindowSide = 16384;
constexpr int kMinWindowSide = 100;

}  // namespace

UiSettings::UiSettings(const QString& file) {
    QString path = file;
    if (path.isEmpty()) path = QString::fromLocal8Bit(qgetenv("KUVO_SETTINGS"));
    if (path.isEmpty())
        settings_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                QStringLiteral("KUVO"), QStringLiteral("kuvo"));
    else
        settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings_->allKeys();  // reads the file now, so that its status is known
    if (settings_->status() != QSettings::NoError) {
        usable_ = false;
        std::fprintf(stderr,
                     "kuvo: the settings file %s cannot be read; the defaults are used and it is left "
                     "unchanged\n",
                     qPrintable(FileName()));
    }
}

UiSettings::~UiSettings() = default;

QString UiSettings::FileName() const { return settings_->fileName(); }

void UiSettings::Complain(const QString& key, const QString& what) const {
    std::fprintf(stderr, "kuvo: settings file %s: %s %s; the default is used\n", qPrintable(FileName()),
                 qPrintable(key), qPrintable(what));
}

bool UiSettings::OnSomeScreen(const QRect& rect) {
    // The top 30 pixels (the title bar) must show at least 50 pixels wide.
    const QRect grip(rect.left(), rect.top(), rect.width(), 30);
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = screen->availableGeometry().intersected(grip);
        if (seen.width() >= 50 && seen.height() >= 10) return true;
    }
    return false;
}

UiSettings::Values UiSettings::Load() {
    Values values;
    if (!usable_) return values;
    QSettings& s = *settings_;

    // A whole number in [low, high], or nothing (with a complaint when the
    // key is there but holds something else).
    auto number = [&](const char* key, int low, int high) -> std::optional<int> {
        const QString name = QString::fromLatin1(key);
        if (!s.contains(name)) return std::nullopt;
        const QVariant value = s.value(name);
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        if (!ok || n < low || n > high) {
            Complain(name, QStringLiteral("is not a number from %1 to %2").arg(low).arg(high));
            return std::nullopt;
        }
        return n;
    };

    if (s.contains(QString::fromLatin1(kGeometry))) {
        const QVariant value = s.value(QString::fromLatin1(kGeometry));
        const QRect rect = value.toRect();
        if (value.typeId() != QMetaType::QRect || rect.width() < kMinWindowSide ||
            rect.height() < kMinWindowSide || rect.width() > kMaxWindowSide || rect.height() > kMaxWindowSide)
            Complain(QString::fromLatin1(kGeometry), QStringLiteral("is not a window's size and place"));
        else if (!OnSomeScreen(rect))
            Complain(QString::fromLatin1(kGeometry), QStringLiteral("lies off every screen"));
        else
            values.geometry = rect;
    }
    if (auto n = number(kScale, kOriginalScale, kMaxScale)) values.scale = *n;
    if (auto n = number(kSmooth, 0, 1)) values.smooth = *n != 0;
    if (s.contains(QString::fromLatin1(kSpeed))) {
        bool ok = false;
        const int speed = s.value(QString::fromLatin1(kSpeed)).toString().trimmed().toInt(&ok);
        if (ok && KnownSpeed(speed))
            values.speed = speed;
        else
            Complain(QString::fromLatin1(kSpeed), QStringLiteral("is not 50, 100, 200 or 0 (unlimited)"));
    }
    if (auto n = number(kVolume, 0, 100)) values.volume = *n / 10 * 10;
    if (auto n = number(kStateSlot, 0, kStateSlots - 1)) values.stateSlot = *n;
    if (auto n = number(kCategories, 0, (1 << kDiagCategoryCount) - 1))
        values.monitorCategories = static_cast<uint32_t>(*n);

    if (s.contains(QString::fromLatin1(kRecent))) {
        const QVariant value = s.value(QString::fromLatin1(kRecent));
        if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QString) {
            Complain(QString::fromLatin1(kRecent), QStringLiteral("is not a list of folders"));
        } else {
            for (const QString& folder : value.toStringList()) {
                if (folder.isEmpty() || values.recentFolders.contains(folder)) continue;
                values.recentFolders.append(folder);
                if (values.recentFolders.size() == kMaxRecentFolders) break;
            }
        }
    }

    if (s.contains(QString::fromLatin1(kDebugger))) {
        const QVariant value = s.value(QString::fromLatin1(kDebugger));
        if (value.typeId() == QMetaType::QByteArray)
            values.debuggerGeometry = value.toByteArray();
        else
            Complain(QString::fromLatin1(kDebugger), QStringLiteral("is not a saved window geometry"));
    }
    return values;
}

void UiSettings::Save(const Values& values) {
    if (!usable_) return;
    QSettings& s = *settings_;
    if (values.geometry) s.setValue(QString::fromLatin1(kGeometry), *values.geometry);
    s.setValue(QString::fromLatin1(kScale), values.scale);
    s.setValue(QString::fromLatin1(kSmooth), values.smooth ? 1 : 0);
    s.setValue(QString::fromLatin1(kSpeed), values.speed);
    s.setValue(QString::fromLatin1(kVolume), values.volume);
    if (values.recentFolders.isEmpty())
        s.remove(QString::fromLatin1(kRecent));  // an empty list would read back as no value at all
    else
        s.setValue(QString::fromLatin1(kRecent), values.recentFolders);
    s.setValue(QString::fromLatin1(kCategories), static_cast<int>(values.monitorCategories));
    s.setValue(QString::fromLatin1(kStateSlot), values.stateSlot);
    if (!values.debuggerGeometry.isEmpty())
        s.setValue(QString::fromLatin1(kDebugger), values.debuggerGeometry);
    s.sync();
    if (s.status() != QSettings::NoError)
        std::fprintf(stderr, "kuvo: the settings could not be written to %s\n", qPrintable(FileName()));
}

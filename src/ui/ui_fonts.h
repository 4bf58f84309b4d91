// The windows' fonts: the named Windows fonts where installed, otherwise the
// closest installed family of the same kind and width, at the same pixel
// size.
#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace uifonts {

inline QFont Pick(const QStringList& families, QFont::StyleHint hint, int pixels, QFontDatabase::SystemFont fallback) {
    QFont font = QFontDatabase::systemFont(fallback);
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family)) {
            font = QFont(family);
            break;
        }
    }
    // DejaVu Sans, the usual last resort, is much wider than the Windows
    // faces; its condensed cut comes close to them.
    if (hint == QFont::SansSerif && font.family().startsWith(QLatin1String("DejaVu Sans")))
        font.setStretch(QFont::SemiCondensed);
    font.setStyleHint(hint);
    font.setPixelSize(pixels);
    return font;
}

// "Tahoma" (main window, About) and "MS Sans Serif" (tool windows).
inline QFont Sans(int pixels, const QString& family = QStringLiteral("Tahoma")) {
    return Pick({family, QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                 QStringLiteral("Arimo"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")},
                QFont::SansSerif, pixels, QFontDatabase::GeneralFont);
}
// "Courier New" (the monitor's list, the debugger's grids).
inline QFont Mono(int pixels) {
    return Pick({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                 QStringLiteral("DejaVu Sans Mono")},
                QFont::TypeWriter, pixels, QFontDatabase::FixedFont);
}

}  // namespace uifonts

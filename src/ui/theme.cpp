/*
 * Hands out the generated colour roles as QColor values, together with the list of font families
 * for text. The colour methods each convert one constant of theme_scheme.h on every call and read
 * no member, so a colour is changed by regenerating that header, not here.
 */
#include "theme.h"

#include "theme_scheme.h"

Theme::Theme(QObject *parent)
    : QObject(parent)
{
}

// fromRgba keeps the top byte as alpha, which the QColor constructor taking a QRgb would ignore.
// The seed 0xFF673AB7 becomes red 0x67, green 0x3A and blue 0xB7 at full alpha.
QColor Theme::seed() { return QColor::fromRgba(ThemeScheme::seed); }
QColor Theme::primary() { return QColor::fromRgba(ThemeScheme::primary); }
// In Material 3 an "on" role colours the text and icons drawn upon the role it is named after, so
// the two belong together as a pair.
QColor Theme::onPrimary() { return QColor::fromRgba(ThemeScheme::onPrimary); }
QColor Theme::primaryContainer() { return QColor::fromRgba(ThemeScheme::primaryContainer); }
QColor Theme::onPrimaryContainer() { return QColor::fromRgba(ThemeScheme::onPrimaryContainer); }
QColor Theme::secondary() { return QColor::fromRgba(ThemeScheme::secondary); }
QColor Theme::onSecondary() { return QColor::fromRgba(ThemeScheme::onSecondary); }
QColor Theme::secondaryContainer() { return QColor::fromRgba(ThemeScheme::secondaryContainer); }
QColor Theme::onSecondaryContainer() { return QColor::fromRgba(ThemeScheme::onSecondaryContainer); }
QColor Theme::tertiary() { return QColor::fromRgba(ThemeScheme::tertiary); }
QColor Theme::onTertiary() { return QColor::fromRgba(ThemeScheme::onTertiary); }
QColor Theme::tertiaryContainer() { return QColor::fromRgba(ThemeScheme::tertiaryContainer); }
QColor Theme::onTertiaryContainer() { return QColor::fromRgba(ThemeScheme::onTertiaryContainer); }
QColor Theme::error() { return QColor::fromRgba(ThemeScheme::error); }
QColor Theme::onError() { return QColor::fromRgba(ThemeScheme::onError); }
QColor Theme::errorContainer() { return QColor::fromRgba(ThemeScheme::errorContainer); }
QColor Theme::onErrorContainer() { return QColor::fromRgba(ThemeScheme::onErrorContainer); }
QColor Theme::surface() { return QColor::fromRgba(ThemeScheme::surface); }
QColor Theme::onSurface() { return QColor::fromRgba(ThemeScheme::onSurface); }
QColor Theme::surfaceVariant() { return QColor::fromRgba(ThemeScheme::surfaceVariant); }
QColor Theme::onSurfaceVariant() { return QColor::fromRgba(ThemeScheme::onSurfaceVariant); }
QColor Theme::outline() { return QColor::fromRgba(ThemeScheme::outline); }
QColor Theme::outlineVariant() { return QColor::fromRgba(ThemeScheme::outlineVariant); }
QColor Theme::inverseSurface() { return QColor::fromRgba(ThemeScheme::inverseSurface); }
QColor Theme::inverseOnSurface() { return QColor::fromRgba(ThemeScheme::inverseOnSurface); }

QStringList Theme::fontFamilies()
{
    // The order counts: Qt takes the first family it finds and turns to later ones for characters
    // that one lacks. Emoji families stay last because they also carry glyphs for plain digits.
    return {
        QStringLiteral("Segoe UI"),
        QStringLiteral("Microsoft YaHei UI"),
        QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Segoe UI Emoji"),
#ifndef Q_OS_WIN
        // Windows draws emoji with Segoe UI Emoji. Under wine this family
        // comes from the Linux host, and its colour tables crash Qt's GDI
        // font engine while the first text is drawn.
        QStringLiteral("Noto Color Emoji"),
#endif
    };
}

/*
 * Publishes a fixed set of colours, shape numbers and font names to QML as one singleton. QML
 * reads a property, which calls the static getter of the same name; C++ code can call that getter
 * directly without an object. No getter depends on instance state, and since the properties are
 * CONSTANT and have no change signal, bindings do not update after their first read. A theme that
 * changes at run time would need notify signals and stored values first.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

// The one light theme: Material 3 colour roles derived from the seed colour,
// the Material palette colours the views name, and the card and button shapes.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor seed READ seed CONSTANT FINAL)
    Q_PROPERTY(QColor primary READ primary CONSTANT FINAL)
    Q_PROPERTY(QColor onPrimary READ onPrimary CONSTANT FINAL)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT FINAL)
    Q_PROPERTY(QColor onSecondary READ onSecondary CONSTANT FINAL)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor tertiary READ tertiary CONSTANT FINAL)
    Q_PROPERTY(QColor onTertiary READ onTertiary CONSTANT FINAL)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor error READ error CONSTANT FINAL)
    Q_PROPERTY(QColor onError READ onError CONSTANT FINAL)
    Q_PROPERTY(QColor errorContainer READ errorContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer CONSTANT FINAL)
    Q_PROPERTY(QColor surface READ surface CONSTANT FINAL)
    Q_PROPERTY(QColor onSurface READ onSurface CONSTANT FINAL)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant CONSTANT FINAL)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant CONSTANT FINAL)
    Q_PROPERTY(QColor outline READ outline CONSTANT FINAL)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant CONSTANT FINAL)
    // Tooltips: light text on a dark surface.
    Q_PROPERTY(QColor inverseSurface READ inverseSurface CONSTANT FINAL)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface CONSTANT FINAL)

    // Material Design palette colours used by gradients and placeholders.
    Q_PROPERTY(QColor blue400 READ blue400 CONSTANT FINAL)
    Q_PROPERTY(QColor blue500 READ blue500 CONSTANT FINAL)
    Q_PROPERTY(QColor purple400 READ purple400 CONSTANT FINAL)
    Q_PROPERTY(QColor purple500 READ purple500 CONSTANT FINAL)
    Q_PROPERTY(QColor grey200 READ grey200 CONSTANT FINAL)
    Q_PROPERTY(QColor grey400 READ grey400 CONSTANT FINAL)
    Q_PROPERTY(QColor grey500 READ grey500 CONSTANT FINAL)
    Q_PROPERTY(QColor grey600 READ grey600 CONSTANT FINAL)

    // Shapes: cards elevation 2 and radius 16; raised buttons elevation 2 and radius 12.
    Q_PROPERTY(int cardElevation READ cardElevation CONSTANT FINAL)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT FINAL)
    Q_PROPERTY(int buttonElevation READ buttonElevation CONSTANT FINAL)
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT FINAL)

    // The application's font family list, CJK shown with Simplified Chinese glyphs.
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT FINAL)

public:
    // The default argument lets the QML engine construct the singleton by itself; a required
    // parameter would take that away unless a static create function were added.
    explicit Theme(QObject *parent = nullptr);

    // Defined in theme.cpp from the ThemeScheme constants, so this header does not pull in the
    // generated one.
    static QColor seed();
    // Material 3 pairs a fill with an "on" colour for the text and icons laid over it, such as
    // primary with onPrimary. Mixing members of different pairs can cost contrast.
    static QColor primary();
    static QColor onPrimary();
    static QColor primaryContainer();
    static QColor onPrimaryContainer();
    static QColor secondary();
    static QColor onSecondary();
    static QColor secondaryContainer();
    static QColor onSecondaryContainer();
    static QColor tertiary();
    static QColor onTertiary();
    static QColor tertiaryContainer();
    static QColor onTertiaryContainer();
    static QColor error();
    static QColor onError();
    static QColor errorContainer();
    static QColor onErrorContainer();
    static QColor surface();
    static QColor onSurface();
    static QColor surfaceVariant();
    static QColor onSurfaceVariant();
    static QColor outline();
    static QColor outlineVariant();
    static QColor inverseSurface();
    static QColor inverseOnSurface();

    // These palette colours are written here as red, green and blue bytes and are opaque, since
    // the three-argument constructor sets alpha to 255. They do not come from ThemeScheme, so
    // regenerating the scheme for another seed leaves them as they are.
    static QColor blue400() { return QColor(0x42, 0xA5, 0xF5); }
    static QColor blue500() { return QColor(0x21, 0x96, 0xF3); }
    static QColor purple400() { return QColor(0xAB, 0x47, 0xBC); }
    static QColor purple500() { return QColor(0x9C, 0x27, 0xB0); }
    static QColor grey200() { return QColor(0xEE, 0xEE, 0xEE); }
    static QColor grey400() { return QColor(0xBD, 0xBD, 0xBD); }
    static QColor grey500() { return QColor(0x9E, 0x9E, 0x9E); }
    static QColor grey600() { return QColor(0x75, 0x75, 0x75); }

    // Cards and buttons have separate numbers even where these agree: both elevations are 2, yet
    // changing one leaves the other alone.
    static int cardElevation() { return 2; }
    static int cardRadius() { return 16; }
    static int buttonElevation() { return 2; }
    static int buttonRadius() { return 12; }

    // Returns a list in order of preference, not a single family name.
    static QStringList fontFamilies();
};

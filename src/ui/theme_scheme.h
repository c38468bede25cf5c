// Material 3 light colour roles of the tonal-spot scheme for the seed
// 0xFF673AB7. Written by tools/theme/material_scheme.py; do not edit by hand.
#pragma once

#include <QRgb>

namespace ThemeScheme {
inline constexpr QRgb seed = 0xFF673AB7;
inline constexpr QRgb primary = 0xFF68548E;
inline constexpr QRgb onPrimary = 0xFFFFFFFF;
inline constexpr QRgb primaryContainer = 0xFFEBDDFF;
inline constexpr QRgb onPrimaryContainer = 0xFF4F3D74;
inline constexpr QRgb secondary = 0xFF635B70;
inline constexpr QRgb onSecondary = 0xFFFFFFFF;
inline constexpr QRgb secondaryContainer = 0xFFE9DEF8;
inline constexpr QRgb onSecondaryContainer = 0xFF4B4358;
inline constexpr QRgb tertiary = 0xFF7E525D;
inline constexpr QRgb onTertiary = 0xFFFFFFFF;
inline constexpr QRgb tertiaryContainer = 0xFFFFD9E1;
inline constexpr QRgb onTertiaryContainer = 0xFF643B46;
inline constexpr QRgb error = 0xFFBA1A1A;
inline constexpr QRgb onError = 0xFFFFFFFF;
inline constexpr QRgb errorContainer = 0xFFFFDAD6;
inline constexpr QRgb onErrorContainer = 0xFF93000A;
inline constexpr QRgb surface = 0xFFFEF7FF;
inline constexpr QRgb onSurface = 0xFF1D1B20;
inline constexpr QRgb surfaceVariant = 0xFFE7E0EB;
inline constexpr QRgb onSurfaceVariant = 0xFF49454E;
inline constexpr QRgb outline = 0xFF7A757F;
inline constexpr QRgb outlineVariant = 0xFFCBC4CF;
inline constexpr QRgb inverseSurface = 0xFF322F35;
inline constexpr QRgb inverseOnSurface = 0xFFF5EFF7;
} // namespace ThemeScheme

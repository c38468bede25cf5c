#pragma once

#include <QString>

// What Windows offers and other systems lack sits behind this layer.
namespace Platform {

// "windows" or "linux" (or another system's name): the side of the layer in use.
QString systemName();

} // namespace Platform

#pragma once

#include <QString>

// What the chat screen remembers across restarts: the aspect ratio chosen
// last. It is kept in screen.ini beside the app's own .env file (nothing is
// kept where that folder is unknown); a missing, unreadable or unknown value
// reads as the default ratio.
class ScreenPreferences
{
public:
    static QString aspectRatio();
    static void setAspectRatio(const QString &ratio);
};

#pragma once

#include <QString>

// What the chat screen remembers across restarts: the aspect ratio chosen
// last and the folder the picture picker was last used in. They are kept in screen.ini beside the app's own .env file (nothing is
// kept where that folder is unknown); a missing, unreadable or unknown value
// reads as the default ratio (and as no folder).
class ScreenPreferences
{
public:
    static QString aspectRatio();
    static void setAspectRatio(const QString &ratio);
    // An absolute folder path, or empty.
    static QString pickerFolder();
    static void setPickerFolder(const QString &folder);
};

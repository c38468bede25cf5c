#pragma once

#include <QString>

// Edits the text of a ".env" file so that EnvConfig reads the new value back,
// touching nothing else: every other line, comment, blank line and line end
// stays as it was, character for character. Values are written bare, because
// the reader keeps quotes and escapes literally.
class EnvFileText
{
public:
    EnvFileText() = delete;

    // The text with `key` set to `value`. The line the reader takes the key
    // from (the last one that sets it) gets the new value in place, keeping
    // what stands before the value (the key as written, "=", the white space
    // after it); a file that does not set the key gets "KEY=value" appended
    // on a line of its own, ended like the file's first line.
    // The key and the value must pass isWritableKey and isWritableValue.
    static QString withValue(const QString &text, const QString &key, const QString &value);
    // The text without any line that sets `key` (with its line end); every
    // other line stays as it was.
    static QString withoutKey(const QString &text, const QString &key);

    // A key the reader can give back: not empty, no "=", no line break, no
    // white space at its ends, not beginning with "#".
    static bool isWritableKey(const QString &key);
    // A value the reader gives back unchanged: no line break (a line ends at
    // LF or CR) and no white space at its ends (the reader trims it).
    static bool isWritableValue(const QString &value);

    // The line end of a new file on this system.
    static QString systemLineEnd();
};

#pragma once

#include <QString>

// The image type of a picked reference image, chosen from its file name: the
// text after the last ".", looked up in the program's one extension table
// (ImageTypes::byExtension); no extension, a trailing "." or an unknown
// extension gives "image/png".
QString resolveMimeType(const QString &fileName);

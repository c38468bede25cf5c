#pragma once

#include "image_type.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

// Pictures sent inline as data addresses, "data:image/<type>;base64,<payload>".
// Everything here is a pure function of its input: no clock, no settings, no
// shared state.
namespace DataImageUrl {

// Standard Base64 (the RFC 4648 alphabet, not the URL-safe one): "=" fill
// optional, white space (space, tab, line feed, carriage return, form feed)
// ignored anywhere. Nothing when another character occurs, when "=" is
// followed by data, when there are more than two "=", when the fill does not
// complete a group of four, or when one character would be left over.
std::optional<QByteArray> decodeBase64(QByteArrayView payload);
std::optional<QByteArray> decodeBase64(QStringView payload);

// A decoded picture: its bytes and the type those bytes show.
struct DataImage
{
    QByteArray bytes;
    ImageType type;
};

// The picture a whole data address holds: "data:", "image/" and ";base64,"
// in any letter case, a type token of letters, digits and ".+-_", then the
// payload. Nothing when the address has another form, when the payload does
// not decode, or when the bytes are not a recognised image (whatever type
// the address declares).
std::optional<DataImage> decodeImage(QByteArrayView address);
std::optional<DataImage> decodeImage(QStringView address);

// The payload of a base64 image data address: where it starts in address,
// or -1 when the text does not begin with "data:image/<type>;base64,".
qsizetype payloadStart(QByteArrayView address);
qsizetype payloadStart(QStringView address);

} // namespace DataImageUrl

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringView>

// Compact JSON output written by hand, because QJsonDocument sorts object keys
// and a request body must keep its keys in the order the service documents.
// Strings follow the usual compact form: only the quotation mark, the
// backslash, control characters and unpaired surrogates are escaped; every
// other character is written as UTF-8.
namespace JsonWriter {

// Appends the characters of a JSON string without the surrounding quotes.
void appendStringContent(QByteArray &out, QStringView text);
// Appends a whole JSON string, quotes included.
void appendString(QByteArray &out, QStringView text);

// Appends any JSON value in compact form, object keys in the order the
// value holds them.
void appendJson(QByteArray &out, const QJsonValue &value);

// The number of characters the standard Base64 form of size bytes takes.
qsizetype base64Size(qsizetype size);
// Writes the standard Base64 form (RFC 4648 alphabet, "=" fill, no line
// breaks) of bytes to out, which has room for base64Size(bytes.size()).
void encodeBase64(QByteArrayView bytes, char *out);
// Appends that form of bytes, writing straight into out's buffer.
void appendBase64(QByteArray &out, QByteArrayView bytes);

// The text form of a JSON value as the reply interpretation shows it: a
// string is itself; anything else is its compact JSON (whole numbers without
// a fraction).
QString text(const QJsonValue &value);

} // namespace JsonWriter

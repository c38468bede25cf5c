/*
 * Turns the manifest's JSON object into a VersionInfo, key by key. fromJson starts from a default
 * record and hands its defaults to readString as fallbacks, so an absent key leaves the field
 * unchanged. A wrong type ends in wrongType, whose exception leaves fromJson before a half-filled
 * record can be returned; only the signature is read without that check.
 */
#include "version_info.h"

#include "errors.h"

#include <QJsonValue>

namespace {

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("String");
    case QJsonValue::Array:
        return QStringLiteral("List");
    case QJsonValue::Object:
        return QStringLiteral("Map");
    default:
        return QStringLiteral("Null");
    }
}

[[noreturn]] void wrongType(const QString &key, const QJsonValue &value, const QString &wanted)
{
    // For {"version": 2} the text reads: TypeError: manifest key "version" is a number, not a
    // String.
    throw PlatformError(QStringLiteral("TypeError: manifest key \"%1\" is a %2, not a %3")
                            .arg(key, typeName(value), wanted));
}

QString readString(const QJsonObject &json, const QString &key, const QString &fallback)
{
    const QJsonValue value = json.value(key);
    // A missing key reads as undefined. An empty string is neither undefined nor null, so it is
    // returned as it is and replaces the default.
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        wrongType(key, value, QStringLiteral("String"));
    return value.toString();
}

} // namespace

VersionInfo VersionInfo::fromJson(const QJsonObject &json)
{
    VersionInfo info;
    info.version = readString(json, QStringLiteral("version"), info.version);
    info.downloadUrl = readString(json, QStringLiteral("downloadUrl"), info.downloadUrl);
    info.releaseNotes = readString(json, QStringLiteral("releaseNotes"), info.releaseNotes);
    const QJsonValue forced = json.value(QStringLiteral("isForced"));
    if (!forced.isUndefined() && !forced.isNull()) {
        if (!forced.isBool())
            wrongType(QStringLiteral("isForced"), forced, QStringLiteral("bool"));
        info.isForced = forced.toBool();
    }
    // Brought to one form, so " AB12 " is kept as "ab12".
    info.sha256 = readString(json, QStringLiteral("sha256"), QString()).trimmed().toLower();
    // Any other type leaves the package unsigned, and the rest of the
    // manifest usable.
    if (const QJsonValue signature = json.value(QStringLiteral("signature")); signature.isString())
        info.signature = signature.toString().trimmed();
    return info;
}

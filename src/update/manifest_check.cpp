/*
 * Fetches the published manifest over HTTP, turns its bytes into a version record, and judges
 * whether a version string is newer than the one built in. check() drives the network exchange and
 * hands the body to readManifest(), which decodes it by charset, parses the JSON and builds the
 * record. isUpdateAvailable() is a separate step on a version string: it splits both versions with
 * parseVersion() and orders them with compareVersions(). The reading and parsing steps report
 * failure by throwing; check() and isUpdateAvailable() catch, write a line to stderr and answer
 * with nothing or false.
 */
#include "manifest_check.h"

#include "diagnostics.h"
#include "network_reply.h"
#include "update_errors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <cstdio>
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace {

// The body as text by the charset the Content-Type names: JSON without one is
// UTF-8, anything else without one is Latin-1. Undecodable bytes fail.
QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    QByteArray charset;
    QByteArray mediaType;
    const QList<QByteArray> parts = contentType.split(';');
    if (!parts.isEmpty())
        mediaType = parts.first().trimmed().toLower();
    // Index 0 is the media type, so the parameters start at 1. Names are compared in lower case,
    // so "Charset=GBK" counts too, and when charset occurs twice the last one wins.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        charset = part.mid(eq + 1).trimmed();
        // The size test keeps a lone quote from being taken as both the opening and the closing
        // one. A quoted "utf-8" loses its quotes; an empty pair of quotes leaves nothing and so
        // takes the default below.
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
    }
    if (charset.isEmpty())
        charset = mediaType == "application/json" ? QByteArray("utf-8") : QByteArray("iso-8859-1");

    // Stateless makes a multi-byte sequence cut off at the end of the body an error, instead of
    // state kept for a next call.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        throw PlatformError(QStringLiteral("FormatException: Unsupported encoding \"%1\"").arg(QString::fromLatin1(charset)));
    // decode() gives a lazy proxy, and the conversion to QString does the decoding. hasError()
    // therefore has meaning only after this line, and auto in place of QString would break the
    // check.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw PlatformError(QStringLiteral("FormatException: The body is not valid %1 text").arg(QString::fromLatin1(charset)));
    return text;
}

} // namespace

// A build of another version, for the self-update's end-to-end tests, sets
// QYV_TEST_VERSION for this file alone: its second build compiles nothing else
// anew (the compiler cache has the rest).
#ifdef QYV_TEST_VERSION
constexpr auto kCurrentVersion = QYV_TEST_VERSION;
#else
// Has to stay readable by parseVersion(): with a component that has no digits, isUpdateAvailable()
// would answer false for every manifest.
constexpr auto kCurrentVersion = "1.2.2";
#endif

QString ManifestCheck::currentVersion()
{
    return QString::fromLatin1(kCurrentVersion);
}

ManifestCheck::ManifestCheck(UpdateSettings settings)
    : m_settings(std::move(settings))
{
}

// The coroutine reads m_settings again after it was suspended, so this object has to live until
// the task has ended.
QCoro::Task<std::optional<VersionInfo>> ManifestCheck::check() const
{
    const QUrl url = m_settings.manifestUrl;
    try {
        QNetworkAccessManager client;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(UpdateSettings::kMaxRedirects);
        NetworkReply::Pointer reply(client.get(request));

        // One limit for the whole exchange; Qt's transfer timeout only
        // measures silence.
        NetworkReply::Waiter events(reply.get());
        events.startLimit(m_settings.manifestTimeLimit);
        while (!reply->isFinished() && !events.limitExpired())
            co_await events.next();
        // A reply that finished just as the limit ran out still counts, so only an unfinished one
        // is aborted and reported as a timeout.
        if (events.limitExpired() && !reply->isFinished()) {
            reply->abort();
            throw UpdateTimeoutError(QStringLiteral("TimeoutException: 版本检查未在 %1 秒内完成")
                                         .arg(double(m_settings.manifestTimeLimit.count()) / 1000.0));
        }

        // Transport failures (and redirect chains that were cut off) fail the
        // check; a plain HTTP status other than 200 leaves it silent.
        if (NetworkReply::isTransferError(reply->error()))
            throw PlatformError(reply->errorString());
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            throw PlatformError(reply->errorString());
        if (status.toInt() != 200)
            co_return std::nullopt;
        if (reply->error() != QNetworkReply::NoError)
            throw PlatformError(reply->errorString());

        // Stays inside the try, so that an unreadable body ends as a diagnostic line and an empty
        // result, like a network failure.
        co_return readManifest(reply->readAll(), reply->rawHeader("Content-Type"));
    } catch (...) {
        Diagnostics::writeLine(stderr, QStringLiteral("版本检查失败: ") + errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

VersionInfo ManifestCheck::readManifest(const QByteArray &body, const QByteArray &contentType)
{
    const QString text = decodeBody(body, contentType);
    QJsonParseError parseError;
    // fromJson() takes UTF-8, so the decoded text is encoded again. The offset in the error
    // message counts bytes of that text, which can differ from the position in the received body.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw PlatformError(QStringLiteral("FormatException: ") + parseError.errorString()
                            + QStringLiteral(" (at offset %1)").arg(parseError.offset));
    if (!document.isObject())
        throw PlatformError(QStringLiteral("TypeError: the manifest is not a JSON object"));
    return VersionInfo::fromJson(document.object());
}

bool ManifestCheck::isUpdateAvailable(const QString &version)
{
    try {
        // With "1.2.2" built in, "1.2.10" is newer since 10 > 2 as numbers, while "1.2" is read as
        // 1.2.0 and is not.
        const QList<qint64> current = parseVersion(currentVersion());
        const QList<qint64> latest = parseVersion(version);
        return compareVersions(latest, current) > 0;
    } catch (...) {
        Diagnostics::writeLine(stderr, QStringLiteral("版本比较错误: ") + errorText(std::current_exception()));
        return false;
    }
}

namespace {

// A version component as a message quotes it: a hostile manifest may send
// megabytes of digits, the message keeps the beginning.
QString quotedComponent(const QString &component)
{
    constexpr qsizetype kShown = 40;
    return component.size() <= kShown ? component : component.left(kShown) + QStringLiteral("…");
}

} // namespace

QList<qint64> ManifestCheck::parseVersion(const QString &version)
{
    QList<qint64> numbers;
    // Empty parts are kept so that "1..2" fails below instead of passing as [1, 2]. An empty
    // string gives one empty component and fails as well.
    const QStringList components = version.split(u'.', Qt::KeepEmptyParts);
    for (const QString &component : components) {
        QString digits;
        for (const QChar c : component) {
            if (c >= u'0' && c <= u'9')
                digits += c;
        }
        if (digits.isEmpty())
            throw PlatformError(QStringLiteral("FormatException: Invalid version component \"%1\"").arg(quotedComponent(component)));
        qint64 value = 0;
        for (const QChar c : digits) {
            const int digit = c.unicode() - u'0';
            // Tests before multiplying, as signed overflow is undefined. 9223372036854775807 still
            // passes; with a last digit of 8 the bound drops to 922337203685477579, below the
            // 922337203685477580 gathered so far, and it throws.
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
                throw PlatformError(QStringLiteral("FormatException: Version component out of range \"%1\"")
                                        .arg(quotedComponent(component)));
            value = value * 10 + digit;
        }
        numbers.append(value);
    }
    return numbers;
}

int ManifestCheck::compareVersions(const QList<qint64> &a, const QList<qint64> &b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < a.size() ? a.at(i) : 0;
        const qint64 y = i < b.size() ? b.at(i) : 0;
        if (x > y)
            return 1;
        if (x < y)
            return -1;
    }
    return 0;
}

// The reply reading of a generation: the body decoded as JSON, the content
// found and interpreted, the error message read; and the text rules on the
// body taken as text. Failures are answers (exceptions of the program's own
// kinds); anything else is a finding. The linear link scans are checked
// against the regular expressions they stand for on short texts.

#include "fuzz_support.h"

#include "chat_request.h"
#include "errors.h"
#include "image_link_patterns.h"
#include "reply_interpretation.h"

#include <QRegularExpression>

#include <cstring>

namespace {

QString withoutUnpairedSurrogates(const QString &text)
{
    QString copy = text;
    for (qsizetype i = 0; i < copy.size(); ++i) {
        const char16_t c = copy.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < copy.size() && QChar::isLowSurrogate(copy.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(c))
            copy[i] = QChar::ReplacementCharacter;
    }
    return copy;
}

QList<ImageLinkPatterns::Match> reference(const QRegularExpression &regex, const QString &text, int group)
{
    QList<ImageLinkPatterns::Match> matches;
    QRegularExpressionMatchIterator it = regex.globalMatch(withoutUnpairedSurrogates(text));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        ImageLinkPatterns::Match match;
        match.start = m.capturedStart(0);
        match.end = m.capturedEnd(0);
        match.captureStart = m.capturedStart(group);
        match.captureEnd = m.capturedEnd(group);
        matches.append(match);
    }
    return matches;
}

bool same(const QList<ImageLinkPatterns::Match> &a, const QList<ImageLinkPatterns::Match> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].captureStart != b[i].captureStart
            || a[i].captureEnd != b[i].captureEnd)
            return false;
    }
    return true;
}

void checkText(const QString &text)
{
    const QStringList urls = ReplyInterpretation::extractImageUrls(text);
    const QString stripped = ReplyInterpretation::stripImageMarkdown(text);
    FUZZ_CHECK(stripped.size() <= text.size());
    for (const QString &url : urls) {
        FUZZ_CHECK(!url.isEmpty());
        FUZZ_CHECK(text.contains(url));
        FUZZ_CHECK(!ReplyInterpretation::resolveMimeTypeFromUrl(url).isEmpty());
        FUZZ_CHECK(!ReplyInterpretation::resolveFileNameFromUrl(url, ImageGenerationOptions()).isEmpty());
    }
    if (text.size() <= 2048) {
        FUZZ_CHECK(same(ImageLinkPatterns::markdownImageLinks(text),
                        reference(ImageLinkPatterns::markdownImageRegex(), text, 1)));
        FUZZ_CHECK(same(ImageLinkPatterns::directImageUrls(text),
                        reference(ImageLinkPatterns::directImageUrlRegex(), text, 0)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    try {
        const QJsonObject decoded = ChatRequest::decodeJsonFromResponse(body);
        const QString message = ChatRequest::extractErrorMessage(502, QStringLiteral("Bad Gateway"), decoded);
        FUZZ_CHECK(!message.isEmpty());
        if (const std::optional<QJsonValue> content = ReplyInterpretation::extractResponseContent(decoded)) {
            for (const bool reference : {false, true}) {
                try {
                    const ChatResponse response = ReplyInterpretation::parseResponseContent(
                        *content, reference, ImageGenerationOptions(QStringLiteral("16:9")));
                    FUZZ_CHECK(!response.text.isEmpty() || !response.images.isEmpty());
                    for (const GeneratedImagePtr &image : response.images) {
                        FUZZ_CHECK(image && !image->url.isEmpty());
                        FUZZ_CHECK(!image->fileName.isEmpty());
                    }
                } catch (const Exception &) {
                }
            }
        }
    } catch (const PlatformError &) {
    }

    // The body as text, both as UTF-8 and as raw UTF-16 code units (which
    // may hold unpaired surrogates, as a JSON string with "\ud800" does).
    checkText(QString::fromUtf8(body));
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size_t(units.size()) * sizeof(QChar));
    checkText(units);
    return 0;
}

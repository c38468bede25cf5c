// The data-address decoder: Base64 payloads, whole data addresses, the
// addresses found in a text and the lifting of large pictures out of a reply
// body. The input is used as the payload, the address, the text and the body
// at once. Every answer is checked against what the decoder promises.

#include "fuzz_support.h"

#include "data_image_text.h"
#include "data_image_url.h"
#include "image_lifter.h"
#include "image_type.h"

#include <QString>

namespace {

bool isBase64Text(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void checkDecode(const QByteArray &input)
{
    const std::optional<QByteArray> bytes = DataImageUrl::decodeBase64(QByteArrayView(input));
    // The text form reads Latin-1 input exactly as the bytes.
    const QString latin1 = QString::fromLatin1(input);
    const std::optional<QByteArray> fromText = DataImageUrl::decodeBase64(QStringView(latin1));
    FUZZ_CHECK(bytes.has_value() == fromText.has_value());
    if (!bytes)
        return;
    FUZZ_CHECK(*bytes == *fromText);
    qsizetype letters = 0;
    for (const char c : input)
        letters += isBase64Text(c) ? 1 : 0;
    FUZZ_CHECK(bytes->size() == letters * 3 / 4);
    // Encoding again and decoding gives the same bytes.
    const QByteArray again = bytes->toBase64();
    const std::optional<QByteArray> round = DataImageUrl::decodeBase64(QByteArrayView(again));
    FUZZ_CHECK(round && *round == *bytes);
}

void checkAddress(const QByteArray &input)
{
    const std::optional<DataImageUrl::DataImage> image = DataImageUrl::decodeImage(QByteArrayView(input));
    const QString latin1 = QString::fromLatin1(input);
    const std::optional<DataImageUrl::DataImage> fromText = DataImageUrl::decodeImage(QStringView(latin1));
    FUZZ_CHECK(image.has_value() == fromText.has_value());
    const qsizetype start = DataImageUrl::payloadStart(QByteArrayView(input));
    FUZZ_CHECK(start == DataImageUrl::payloadStart(QStringView(latin1)));
    FUZZ_CHECK(start >= -1 && start <= input.size());
    if (!image)
        return;
    FUZZ_CHECK(start > 0);
    FUZZ_CHECK(image->bytes == fromText->bytes);
    // The type is what the bytes show, whatever the address declares.
    const std::optional<ImageType> detected = ImageTypes::detectFromBytes(image->bytes);
    FUZZ_CHECK(detected && detected->extension == image->type.extension);
    const std::optional<QByteArray> payload = DataImageUrl::decodeBase64(QByteArrayView(input).sliced(start));
    FUZZ_CHECK(payload && *payload == image->bytes);
}

void checkText(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const QList<DataImageUrl::TextMatch> matches = DataImageUrl::findInText(text);
    qsizetype previousEnd = 0;
    for (const DataImageUrl::TextMatch &m : matches) {
        FUZZ_CHECK(previousEnd <= m.start);
        FUZZ_CHECK(m.start <= m.addressStart && m.addressStart <= m.addressEnd && m.addressEnd <= m.end);
        FUZZ_CHECK(m.end <= text.size());
        FUZZ_CHECK(QStringView(text).sliced(m.addressStart, m.addressEnd - m.addressStart)
                       .startsWith(QLatin1String("data:"), Qt::CaseInsensitive));
        previousEnd = m.end;
    }
}

void checkLift(const QByteArray &input)
{
    static const QByteArray key("k");
    const DataImageUrl::LiftedBody lifted = DataImageUrl::liftImages(input, key, 16);
    FUZZ_CHECK(lifted.body.size() <= input.size() + lifted.images.size() * 40);
    if (lifted.images.isEmpty()) {
        FUZZ_CHECK(lifted.body == input);
        return;
    }
    for (const DataImageUrl::DataImage &image : lifted.images)
        FUZZ_CHECK(ImageTypes::detectFromBytes(image.bytes).has_value());
    // Each lifted picture is named by exactly one reference, in order.
    const QString body = QString::fromLatin1(lifted.body).replace(QLatin1String("\\u0001"), QStringLiteral("\u0001"));
    qsizetype next = 0;
    for (qsizetype pos = 0; pos < body.size(); ++pos) {
        const qsizetype end = DataImageUrl::referenceEnd(body, pos);
        if (end < 0)
            continue;
        FUZZ_CHECK(end > pos && end <= body.size());
        const qsizetype index = DataImageUrl::referenceIndex(QStringView(body).sliced(pos, end - pos), u"k");
        if (index >= 0 && index == next)
            ++next;
        pos = end - 1;
    }
    FUZZ_CHECK(next >= lifted.images.size() || input.contains("\\u0001") || input.contains('\x01'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    checkDecode(input);
    checkAddress(input);
    checkText(input);
    checkLift(input);
    return 0;
}

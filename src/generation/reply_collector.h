#pragma once

#include "data_image_text.h"
#include "data_image_url.h"
#include "image_lifter.h"
#include "image_link_patterns.h"
#include "records.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace ReplyInterpretation {

// Whether a JSON value is there: neither missing nor null.
bool isPresent(const QJsonValue &value);

// The name of a generated picture that has none of its own:
// "packy_<ratio with x>_<milliseconds><extension>".
QString generatedName(const ImageGenerationOptions &options, QLatin1StringView extension);

// The text with the Markdown image links taken out.
QString withoutLinks(const QString &text, const QList<ImageLinkPatterns::Match> &links);

// The working state of one interpretation: images in the order their
// addresses were first seen, and the text parts in order.
class Collector
{
public:
    Collector(bool hasReferenceImage, const ImageGenerationOptions &options,
              const DataImageUrl::LiftedBody *lifted = nullptr, QString liftKey = {});

    // The picture a lifted-picture reference names, when it is one of ours.
    std::optional<DataImageUrl::DataImage> liftedImage(QStringView reference) const;

    // The picture of a data address, lifted or inline.
    std::optional<DataImageUrl::DataImage> decodeAddress(QStringView address) const;

    // Text as it came: references to lifted pictures that no rule took are
    // written back as the Base64 they stand for.
    QString restored(const QString &text) const;

    // The text without its Markdown image links and its data images joins
    // the text parts; every address in the text as received, links first,
    // joins the images, and then the data images in order of appearance. A
    // data address that is not an image stays in the text.
    void addText(const QString &text);

    void addImageUrl(const QString &candidate);

    // A picture whose bytes came in the reply; the same bytes are taken once.
    void addDataImage(DataImageUrl::DataImage image);

    // Base64 text without the data-address head (as in "b64_json").
    void addBase64Image(const QJsonValue &value);

    bool hasImages() const { return !m_images.isEmpty(); }

    void addObject(const QJsonObject &object);

    void addPart(const QJsonObject &part);

    ChatResponse result() const;

private:
    const bool m_hasReferenceImage;
    const ImageGenerationOptions &m_options;
    QList<GeneratedImagePtr> m_images;
    // Distinct pictures found beyond kMaxImagesPerReply.
    qsizetype m_leftOut = 0;
    QStringList m_textParts;
    QSet<QString> m_seen;
    QSet<QByteArray> m_seenData;
    const DataImageUrl::LiftedBody *m_lifted;
    const QString m_liftKey;
};

} // namespace ReplyInterpretation

#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

// The records the conversation is made of. They are immutable once built and
// shared by reference between the screen, the bubbles and the downloads; two
// records are the same only when they are the same object.

enum class Role { User, Bot };

// The reference image the user picked: the whole file content, never empty
// (but for one deleted from the history since, see isDeleted()).
class ChatImageAttachment
{
public:
    ChatImageAttachment(QByteArray bytes, QString name, QString mimeType);

    const QByteArray bytes;
    const QString name;
    const QString mimeType;

    // A reference picture deleted from the history since: its message
    // shows where it was, and it is never sent again.
    bool isDeleted() const { return bytes.isEmpty(); }
};

// The options of one request; today only the aspect ratio.
class ImageGenerationOptions
{
public:
    // The nine ratios offered, in the order the drop-down shows them.
    static const QStringList &supportedAspectRatios();

    ImageGenerationOptions() = default; // "1:1"
    explicit ImageGenerationOptions(QString aspectRatio);

    const QString &aspectRatio() const { return m_aspectRatio; }

    // A new record whose ratio is this one when it is one of the nine, else "1:1".
    ImageGenerationOptions normalized() const;
    // The normalized form of a record with the given ratio.
    ImageGenerationOptions copyWith(const QString &aspectRatio) const;

private:
    QString m_aspectRatio = QStringLiteral("1:1");
};

// One image the service returned: an address to fetch it from, or, for a
// picture sent inline as a data address, its decoded bytes. An inline
// picture's url is only the head of its address ("data:image/png;base64,"),
// so that no view or model ever holds the megabytes of its text.
class GeneratedImageAsset
{
public:
    GeneratedImageAsset(QString url, QString fileName, QString mimeType, QByteArray data = {});

    const QString url;
    const QString fileName;
    const QString mimeType;
    const QByteArray data;

    bool isInline() const { return !data.isEmpty(); }
    // A picture deleted from the history since (it has neither an address
    // nor bytes): its message shows where it was.
    bool isDeleted() const { return url.isEmpty() && data.isEmpty(); }
    // The whole address: url itself, or for an inline picture its data
    // address with the detected type and the standard Base64 of its bytes.
    QString fullUrl() const;
};

using AttachmentPtr = std::shared_ptr<const ChatImageAttachment>;
using GeneratedImagePtr = std::shared_ptr<const GeneratedImageAsset>;

// The result of one successful generation request.
struct ChatResponse
{
    QString text;
    QList<GeneratedImagePtr> images;
    // The text as the reply brought it, when the text to show leaves some of
    // it out (a stream's progress lines); empty otherwise.
    QString receivedText = {};
};

// One entry of the conversation. Its timestamp is taken when it is built and
// is strictly increasing within the process, so it identifies the message's
// view in the list.
// Where a message's request went: the relay profile chosen when it was sent
// and the model the request named. Empty for messages kept before either
// was recorded.
struct MessageOrigin
{
    QString profileName;
    QString model;
};

class ChatMessage
{
public:
    ChatMessage(QString text, Role role, ImageGenerationOptions options,
                QList<GeneratedImagePtr> generatedImages = {},
                QList<AttachmentPtr> localImages = {}, MessageOrigin origin = {});
    // A message brought back from the history, with the timestamp it was
    // made with.
    ChatMessage(QString text, Role role, ImageGenerationOptions options, qint64 timestamp,
                QList<GeneratedImagePtr> generatedImages, QList<AttachmentPtr> localImages,
                MessageOrigin origin = {});

    const QString text;
    const Role role;
    // Local time in microseconds since the epoch.
    const qint64 timestamp;
    const QList<GeneratedImagePtr> generatedImages;
    const QList<AttachmentPtr> localImages;
    const ImageGenerationOptions options;
    const MessageOrigin origin;

    bool hasImages() const { return !generatedImages.isEmpty() || !localImages.isEmpty(); }

    // The next timestamp: now in microseconds, or one more than the last one
    // handed out when the clock has not moved on (or went back).
    static qint64 nextTimestamp();
};

using ChatMessagePtr = std::shared_ptr<const ChatMessage>;

// Lets a view hand an image record on (to the download control) as an opaque
// value, so an inline picture's bytes never become a text in QML.
Q_DECLARE_METATYPE(GeneratedImagePtr)

/*
 * Runs the copy and reference actions as coroutines on top of one shared read step. That step
 * fetches the bytes, reports a failure in the snack bar and checks that the object still exists
 * before any member is touched. Each action then only handles what is special to it: decoding and
 * filling the clipboard, or naming the bytes and adding them to the references.
 */
#include "picture_tools.h"

#include "chat_history.h"
#include "errors.h"
#include "image_download_metadata.h"
#include "image_type.h"
#include "mime_type.h"
#include "reference_picture_reader.h"
#include "snack_bar_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>

#include <exception>
#include <utility>

namespace {

const QString kCopiedMessage = QStringLiteral("图片已复制");
const QString kCopyFailurePrefix = QStringLiteral("复制图片失败：");
const QString kReferenceFailurePrefix = QStringLiteral("无法用作参考图：");

} // namespace

PictureTools::PictureTools(ChatHistory *history, ReferencePictureReader *references, SnackBarHost *notices,
                           QObject *parent)
    : QObject(parent)
    , m_history(history)
    , m_references(references)
    , m_notices(notices)
{
}

// Needs a valid picture: when reference is not set, image is dereferenced without a check. Only
// the last branch suspends on the history; the other two hand back bytes already in memory.
QCoro::Task<QByteArray> PictureTools::bytesOf(ConversationPicture picture)
{
    if (picture.reference)
        co_return picture.reference->bytes;
    if (picture.image->isInline())
        co_return picture.image->data;
    QCoro::Task<QByteArray> read = m_history->pictureBytes(picture.image->url);
    co_return co_await std::move(read);
}

QCoro::Task<std::optional<QByteArray>> PictureTools::read(ConversationPicture picture, QString failurePrefix)
{
    // Lives in the coroutine's frame, not in the object, so it can still be asked after the await
    // when the tools have been destroyed.
    const QPointer<PictureTools> self(this);
    QString failure;
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> reading = bytesOf(picture);
        bytes = co_await std::move(reading);
    } catch (...) {
        // The text is only kept here; m_notices is a member and must not be used until self has
        // been checked below.
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return std::nullopt;
    if (!failure.isEmpty()) {
        m_notices->showSnackBar(failurePrefix + failure);
        co_return std::nullopt;
    }
    // A value tells the caller that the tools were still there after the read, which is why copy
    // and useAsReference go on to use members without a guard of their own.
    co_return bytes;
}

QCoro::Task<> PictureTools::copy(ConversationPicture picture)
{
    QCoro::Task<std::optional<QByteArray>> reading = read(picture, kCopyFailurePrefix);
    const std::optional<QByteArray> readBytes = co_await std::move(reading);
    if (!readBytes)
        co_return; // told, or the screen is gone
    const QByteArray &bytes = *readBytes;
    QString failure;
    QImage image;
    // Empty bytes fail to decode as well, so an empty read ends in this message and needs no
    // separate test.
    if (!image.loadFromData(bytes))
        failure = QStringLiteral("无法识别图片内容");
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (failure.isEmpty() && !clipboard)
        failure = QStringLiteral("剪贴板不可用");
    if (!failure.isEmpty()) {
        m_notices->showSnackBar(kCopyFailurePrefix + failure);
        co_return;
    }
    // Created only after the last early return, as setMimeData takes ownership and no other path
    // would delete it.
    auto *data = new QMimeData;
    data->setImageData(image);
    // The original bytes go along when they are PNG, so a program that
    // takes PNG gets them unchanged.
    if (ImageTypes::isPng(bytes))
        data->setData(QStringLiteral("image/png"), bytes);
    clipboard->setMimeData(data);
    m_notices->showSnackBar(kCopiedMessage);
}

QCoro::Task<> PictureTools::useAsReference(ConversationPicture picture)
{
    if (picture.reference) {
        // A reference picture joins as the object it already is, so this branch reads nothing and
        // never suspends.
        if (!m_references->contains(picture.reference))
            m_references->add(picture.reference);
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> reading = read(picture, kReferenceFailurePrefix);
    const std::optional<QByteArray> readBytes = co_await std::move(reading);
    if (!readBytes)
        co_return; // told, or the screen is gone
    const QByteArray &bytes = *readBytes;
    if (bytes.isEmpty()) {
        m_notices->showSnackBar(ReferencePictureReader::emptyPictureMessage());
        co_return;
    }
    // Named and typed as a download of the same picture would be.
    const GeneratedImageAsset &image = *picture.image;
    // Only the leading bytes are passed on for the naming, not the whole picture. An inline image
    // has no address to offer, so an empty one goes in its place.
    const QString name = resolveImageDownloadMetadata(bytes.left(ImageDownloadNaming::kSignatureBytes),
                                                      image.mimeType, image.fileName,
                                                      image.isInline() ? QString() : image.url)
                             .fileName;
    // The type is resolved from the name just chosen, not taken from image.mimeType, so it follows
    // the same decision as the name.
    m_references->add(std::make_shared<ChatImageAttachment>(bytes, name, resolveMimeType(name)));
}

/*
 * Turns files and clipboard or drag data into attachments and appends them to the reference
 * strip's model. takeMimeData sorts what a paste or drop holds: local files go to readFiles, image
 * data goes through pngFromMimeData, and both ways end in add. add asks fits, which compares the
 * model's count and bytes with the limits; readFiles also asks it before opening a file and
 * compares the bytes again while they arrive. The function that finds a refusal shows its notice,
 * so callers must not show a second one.
 */
#include "reference_picture_reader.h"

#include "errors.h"
#include "image_type.h"
#include "mime_type.h"
#include "read_file_in_pieces.h"
#include "reference_images_model.h"
#include "snack_bar_host.h"
#include "text_trim.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPointer>

#include <exception>
#include <optional>
#include <utility>

namespace {

const QString kOnlyPicturesMessage = QStringLiteral("仅支持图片文件");

} // namespace

ReferencePictureReader::ReferencePictureReader(ReferenceImagesModel *references, SnackBarHost *notices,
                                               QObject *parent)
    : QObject(parent)
    , m_references(references)
    , m_notices(notices)
{
}

const QString &ReferencePictureReader::emptyPictureMessage()
{
    static const QString text = QStringLiteral("暂时无法读取所选图片，请更换一张后重试。");
    return text;
}

const QString &ReferencePictureReader::pickFailurePrefix()
{
    static const QString text = QStringLiteral("选择图片失败：");
    return text;
}

// The count is tested first, so a full strip is reported as too many pictures whatever the size.
// Reaching the byte limit exactly is allowed: with maxBytes 100 and 80 held, 20 more fit and 21 do
// not.
bool ReferencePictureReader::fits(qint64 size)
{
    if (m_references->count() >= m_limits.maxImages) {
        m_notices->showSnackBar(ChatRequest::tooManyReferencesMessage());
        return false;
    }
    if (m_references->totalBytes() + size > m_limits.maxBytes) {
        m_notices->showSnackBar(ChatRequest::referencesTooLargeMessage());
        return false;
    }
    return true;
}

bool ReferencePictureReader::add(AttachmentPtr image)
{
    if (!fits(image->bytes.size()))
        return false;
    m_references->append(std::move(image));
    return true;
}

bool ReferencePictureReader::contains(const AttachmentPtr &image) const
{
    return m_references->contains(image);
}

// The list is taken by value because the coroutine goes on after its caller has returned. A
// refusal for count or size ends the whole batch; a file that is empty, no picture or unreadable
// costs only itself, and the next one is tried.
QCoro::Task<> ReferencePictureReader::readFiles(QList<QUrl> files, bool onlyImages)
{
    // The reader may be destroyed during a wait, so self is tested after it before a member is
    // touched, in the catch block too.
    const QPointer<ReferencePictureReader> self(this);
    for (const QUrl &file : std::as_const(files)) {
        if (file.isEmpty())
            continue;
        // A full strip takes no more; the files are not read.
        if (!fits(0))
            co_return;
        bool notAPicture = false;
        // A file that is not a picture is known by its first piece: the
        // rest is not read; nor is the rest of one that cannot fit.
        bool tooLarge = false;
        // Returning false stops the read. The flags live in the coroutine frame with this lambda,
        // and tell the code after the wait why the read stopped.
        const auto keepGoing = [&](const QByteArray &soFar) {
            if (!self)
                return false;
            // With fewer than signatureBytes at hand, a failed detection proves nothing yet, so
            // reading goes on.
            if (onlyImages && soFar.size() >= ImageTypes::signatureBytes && !ImageTypes::detectFromBytes(soFar)) {
                notAPicture = true;
                return false;
            }
            // totalBytes is asked anew for each piece, so pictures added by another path during
            // the read are counted.
            if (self->m_references->totalBytes() + soFar.size() > self->m_limits.maxBytes) {
                tooLarge = true;
                return false;
            }
            return true;
        };
        try {
            // Thrown inside the try so that it is told like a failed read, and the loop goes on.
            if (!file.isLocalFile())
                throw PlatformError(QStringLiteral("Not a local file: %1").arg(file.toDisplayString()));
            const QString path = file.toLocalFile();
            QCoro::Task<std::optional<QByteArray>> read = readFileInPieces(path, m_readChunkSize, keepGoing);
            const std::optional<QByteArray> bytes = co_await std::move(read);
            if (!self)
                co_return;
            if (tooLarge) {
                m_notices->showSnackBar(ChatRequest::referencesTooLargeMessage());
                co_return;
            }
            // Tested ahead of the picture check, so an empty file gets its own message and not the
            // one for a wrong kind of file.
            if (bytes && bytes->isEmpty()) {
                m_notices->showSnackBar(emptyPictureMessage());
                continue;
            }
            // The second half judges files shorter than signatureBytes, which keepGoing let
            // through undecided.
            if (notAPicture || (onlyImages && bytes && !ImageTypes::detectFromBytes(*bytes))) {
                m_notices->showSnackBar(kOnlyPicturesMessage);
                continue;
            }
            if (!bytes)
                continue;
            const QString name = QFileInfo(path).fileName();
            // add checks count and size again, as the strip may have filled during the wait; on
            // false the notice has been shown already.
            if (!add(std::make_shared<ChatImageAttachment>(*bytes, name, resolveMimeType(name))))
                co_return;
        } catch (...) {
            if (!self)
                co_return;
            m_notices->showSnackBar(pickFailurePrefix() + errorText(std::current_exception()));
        }
    }
}

QByteArray ReferencePictureReader::pngFromMimeData(const QMimeData *data)
{
    // PNG bytes as they were put there need no second encoding.
    const QByteArray offered = data->data(QStringLiteral("image/png"));
    // Bytes offered as PNG are believed only if they are PNG; otherwise the decoded image is tried
    // below.
    if (ImageTypes::isPng(offered))
        return offered;
    if (!data->hasImage())
        return {};
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

bool ReferencePictureReader::canTake(const QMimeData *data)
{
    // Looks only at what is offered. takeMimeData can still refuse afterwards, for example when
    // text wins or the image cannot be decoded.
    if (!data)
        return false;
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            return true;
    }
    return data->hasImage() || data->hasFormat(QStringLiteral("image/png"));
}

// Files are looked for first, then text, then image data, so textWins does not hold back files.
// True means the data was recognised, not that a picture was added: the reads may still be
// running, and add may have refused.
bool ReferencePictureReader::takeMimeData(const QMimeData *data, bool textWins, const QString &name)
{
    if (!data)
        return false;
    // Copied or dragged files: every local one, in the order given.
    QList<QUrl> files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (!files.isEmpty()) {
        // The task is dropped on purpose: a QCoro coroutine starts at once and runs on without its
        // Task object.
        readFiles(std::move(files), true);
        return true;
    }
    // Text of nothing but white space does not count as text.
    if (textWins && data->hasText() && !Text::trimmed(data->text()).isEmpty())
        return false;
    const QByteArray png = pngFromMimeData(data);
    if (png.isEmpty())
        return false;
    add(std::make_shared<ChatImageAttachment>(png, name, QString(ImageTypes::png.mimeType)));
    return true;
}

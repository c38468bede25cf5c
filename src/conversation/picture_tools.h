#pragma once

#include "message_list_model.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class ChatHistory;
class ReferencePictureReader;
class SnackBarHost;

// The tools of a picture of the conversation: copying it to the clipboard
// and using it as a reference image. Both read the picture's bytes first:
// a reference picture's own, the bytes that came in the reply, or its kept
// file or the views' cached copy (through the history).
//
// Rules it keeps: the outcome is told in the snack bar (copying) or by the
// new reference (a reference picture already in the strip is not added
// twice); a read that outlives the screen touches nothing when it ends.
class PictureTools : public QObject
{
    Q_OBJECT

public:
    // All three outlive the tools.
    PictureTools(ChatHistory *history, ReferencePictureReader *references, SnackBarHost *notices,
                 QObject *parent = nullptr);

    // The picture's bytes go on the clipboard (as an image, and as the
    // original PNG bytes when they are PNG). Returns at once.
    QCoro::Task<> copy(ConversationPicture picture);
    // The picture joins the reference images, named and typed by its bytes
    // as a download would name it. Returns at once.
    QCoro::Task<> useAsReference(ConversationPicture picture);

private:
    QCoro::Task<QByteArray> bytesOf(ConversationPicture picture);
    // The bytes of a picture for a tool; nothing when reading failed (told
    // after failurePrefix) or the tools went meanwhile.
    QCoro::Task<std::optional<QByteArray>> read(ConversationPicture picture, QString failurePrefix);

    ChatHistory *const m_history;
    ReferencePictureReader *const m_references;
    SnackBarHost *const m_notices;
};

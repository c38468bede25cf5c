#pragma once

#include "image_download_action_state.h"
#include "kept_image_source.h"
#include "snack_bar_host.h"

#include <QtQml/qqml.h>

// The download control's state and the snack-bar host, as QML types of this
// module; the classes themselves know nothing of QML.
struct ImageDownloadActionStateQmlType
{
    Q_GADGET
    QML_FOREIGN(ImageDownloadActionState)
    QML_NAMED_ELEMENT(ImageDownloadActionState)
};

struct SnackBarHostQmlType
{
    Q_GADGET
    QML_FOREIGN(SnackBarHost)
    QML_NAMED_ELEMENT(SnackBarHost)
};

struct KeptImageSourceQmlType
{
    Q_GADGET
    QML_FOREIGN(KeptImageSource)
    QML_NAMED_ELEMENT(KeptImageSource)
    QML_UNCREATABLE("Handed out by the screen")
};

#pragma once

#include "update_controller.h"

#include <QtQml/qqml.h>

// The update controller as a QML type of the dialogs' module; the class
// itself knows nothing of QML.
struct UpdateControllerQmlType
{
    Q_GADGET
    QML_FOREIGN(UpdateController)
    QML_NAMED_ELEMENT(UpdateController)
    QML_UNCREATABLE("The application owns the update controller")
};

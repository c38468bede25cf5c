#pragma once

#include "process_memory.h"

#include <QObject>
#include <QQmlEngine>

// What the root window does with the process's memory once the start's work
// (the first frame, the history's check, the message list) is over: the
// heap's freed pages go back to the system.
class StartMemory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void releaseFreed() const { Platform::releaseFreedMemory(); }
};

#pragma once

#include <QLoggingCategory>

// One logging category per subsystem. Debug messages are off unless asked
// for (QT_LOGGING_RULES="qyv.*.debug=true"); the fixed console lines of the
// program are written by Diagnostics, not through these.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)     // qyv.platform
Q_DECLARE_LOGGING_CATEGORY(lcGeneration)   // qyv.generation
Q_DECLARE_LOGGING_CATEGORY(lcDownload)     // qyv.download
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)       // qyv.update
Q_DECLARE_LOGGING_CATEGORY(lcConversation) // qyv.conversation
Q_DECLARE_LOGGING_CATEGORY(lcApp)          // qyv.app

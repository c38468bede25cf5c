/*
 * Defines the logging categories; QtInfoMsg is the lowest level each one lets through by default.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "qyv.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGeneration, "qyv.generation", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDownload, "qyv.download", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "qyv.update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConversation, "qyv.conversation", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "qyv.app", QtInfoMsg)

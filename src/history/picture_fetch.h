#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>

class QNetworkAccessManager;

// The limits of fetching one generated picture for the history; tests
// shorten them.
struct PictureFetchSettings
{
    // The longest silence before the head and between two body chunks.
    std::chrono::milliseconds silenceTimeout{30000};
    // The whole fetch, however steadily the bytes trickle in.
    std::chrono::milliseconds overallTimeout{std::chrono::minutes(10)};
    // Larger bodies are not pictures worth keeping.
    qint64 maximumBytes = 256ll * 1024 * 1024;
    int maxRedirects = 5;
    // Take the manager's cached copy when it has one, without asking the
    // server again.
    bool preferCache = false;
};

struct FetchedPicture
{
    QByteArray bytes;
    // The response's content type, or empty when it had none.
    QString contentType;
};

// Fetches the bytes of a generated picture's http(s) address through the
// given manager (the views' manager, so its cache is shared and the picture
// is fetched once). Throws HistoryError on any failure: a status other than
// 200, a transport failure, an empty or oversized body, a body shorter than
// its announced length.
QCoro::Task<FetchedPicture> fetchPicture(QNetworkAccessManager *manager, QString url,
                                         PictureFetchSettings settings = {});

#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Whatever keeps the bytes of generated pictures (the history): asked by a
// download whose address no longer serves the picture. Held weakly by the
// download controls; the default keeps nothing.
class KeptImageSource : public QObject
{
    Q_OBJECT

public:
    explicit KeptImageSource(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // A file holding the picture's bytes, if they are kept.
    virtual std::optional<QString> keptImagePath(const QString &url) const
    {
        Q_UNUSED(url);
        return std::nullopt;
    }
};

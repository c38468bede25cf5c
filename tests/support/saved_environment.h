#pragma once

#include <QByteArray>
#include <QList>

#include <initializer_list>
#include <optional>
#include <utility>

namespace TestSupport {

// Environment variables as they were when the object was made (a value, or
// not set at all), for a test program that changes them to put them back.
class SavedEnvironment
{
public:
    explicit SavedEnvironment(std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            const std::optional<QByteArray> value =
                qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
            m_saved.append({name, value});
        }
    }

    void restore() const
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace TestSupport

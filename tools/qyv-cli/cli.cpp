#include "cli.h"

#include <QHash>
#include <QSet>

#include <cstdio>

namespace Cli {

const QList<Command> &commands()
{
    static const QList<Command> list = {
        {QStringLiteral("config"), QStringLiteral("config"),
         QStringLiteral("print the endpoint, model, masked API key and the .env files read"), runConfig},
        {QStringLiteral("check-update"), QStringLiteral("check-update [--manifest URL]"),
         QStringLiteral("fetch the version manifest; print its fields and whether it is newer"), runCheckUpdate},
        {QStringLiteral("generate"), QStringLiteral("generate [--ratio R] [--image FILE] [--json] TEXT"),
         QStringLiteral("send one generation request as the chat screen does; print the text and the images"), runGenerate},
        {QStringLiteral("save"), QStringLiteral("save URL [--name NAME] [--type MIME]"),
         QStringLiteral("save one image into the Downloads folder as the download button does"), runSave},
    };
    return list;
}

void out(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void err(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int usageError(const QString &message)
{
    err(QStringLiteral("qyv-cli: ") + message);
    err(QStringLiteral("Try 'qyv-cli --help'."));
    return kUsage;
}

bool Options::parse(const QStringList &args, const QStringList &valueOptions, const QStringList &flags)
{
    bool onlyPositional = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (onlyPositional || !arg.startsWith(QLatin1String("--")) || arg == QLatin1String("-")) {
            m_positional.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        QString name = arg.mid(2);
        std::optional<QString> inlineValue;
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            inlineValue = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (valueOptions.contains(name)) {
            if (inlineValue) {
                m_values.insert(name, *inlineValue);
            } else if (i + 1 < args.size()) {
                m_values.insert(name, args.at(++i));
            } else {
                usageError(QStringLiteral("option --%1 needs a value").arg(name));
                return false;
            }
        } else if (flags.contains(name) && !inlineValue) {
            m_flags.insert(name);
        } else {
            usageError(QStringLiteral("unknown option --%1").arg(name));
            return false;
        }
    }
    return true;
}

std::optional<QString> Options::value(const QString &name) const
{
    const auto it = m_values.constFind(name);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool Options::isSet(const QString &flag) const
{
    return m_flags.contains(flag);
}

} // namespace Cli

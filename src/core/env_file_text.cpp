#include "env_file_text.h"
#include "text_trim.h"

#include "env_config.h"

#include <QList>

namespace {

// One line as it stands in the file: its content and the line end after it
// (empty for a last line without one).
struct Line
{
    QString content;
    QString end;
};

QList<Line> splitKeepingEnds(const QString &text)
{
    QList<Line> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r')
            continue;
        const qsizetype endLength = (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ? 2 : 1;
        lines.append({text.mid(start, i - start), text.mid(i, endLength)});
        i += endLength - 1;
        start = i + 1;
    }
    if (start < n)
        lines.append({text.mid(start), QString()});
    return lines;
}

// Where the value of `key` begins in this line, by the reader's rules, or -1
// when the line does not set the key.
qsizetype valueStart(const QString &line, const QString &key)
{
    if (Text::trimmed(line).isEmpty() || line.startsWith(u'#'))
        return -1;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0 || Text::trimmed(line.left(eq)) != key)
        return -1;
    qsizetype start = eq + 1;
    // White space after "=" is not part of the value; it stays as written.
    while (start < line.size() && Text::isWhiteSpace(line.at(start)))
        ++start;
    return start;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace

QString EnvFileText::systemLineEnd()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

bool EnvFileText::isWritableKey(const QString &key)
{
    return !key.isEmpty() && !key.contains(u'=') && !hasLineBreak(key) && Text::trimmed(key) == key
        && !key.startsWith(u'#');
}

bool EnvFileText::isWritableValue(const QString &value)
{
    return !hasLineBreak(value) && Text::trimmed(value) == value;
}

QString EnvFileText::withValue(const QString &text, const QString &key, const QString &value)
{
    Q_ASSERT(isWritableKey(key) && isWritableValue(value));
    QList<Line> lines = splitKeepingEnds(text);

    // The reader keeps the last line that sets the key; that one changes.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const qsizetype start = valueStart(lines[i].content, key);
        if (start < 0)
            continue;
        lines[i].content = lines[i].content.left(start) + value;
        QString result;
        result.reserve(text.size() + value.size());
        for (const Line &line : std::as_const(lines))
            result += line.content + line.end;
        return result;
    }

    QString lineEnd = systemLineEnd();
    for (const Line &line : std::as_const(lines)) {
        if (!line.end.isEmpty()) {
            lineEnd = line.end;
            break;
        }
    }
    QString result = text;
    if (!lines.isEmpty() && lines.last().end.isEmpty())
        result += lineEnd;
    return result + key + u'=' + value + lineEnd;
}

QString EnvFileText::withoutKey(const QString &text, const QString &key)
{
    QString result;
    result.reserve(text.size());
    for (const Line &line : splitKeepingEnds(text)) {
        if (valueStart(line.content, key) < 0)
            result += line.content + line.end;
    }
    return result;
}

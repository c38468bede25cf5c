#include "chat_layout.h"

#include "byte_size.h"

#include "chat_request.h"
#include "records.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

ChatLayout::ChatLayout(QObject *parent)
    : QObject(parent)
{
}

qreal ChatLayout::dropdownWidth(qreal available)
{
    return available < dropdownBreakpoint() ? std::max<qreal>(0, available) : narrowDropdownWidth();
}

bool ChatLayout::animatesAt(int index, int count, bool isLoading)
{
    return !isLoading && count > 0 && index == count - 1;
}

QString ChatLayout::byteSizeText(qint64 bytes)
{
    return ByteSize::format(bytes);
}

QObject *ChatLayout::popupOf(QQuickItem *item)
{
    // A popup's item is its child object.
    for (QQuickItem *it = item; it; it = it->parentItem()) {
        if (it->parent() && it->parent()->inherits("QQuickPopup"))
            return it->parent();
    }
    return nullptr;
}

QSizeF ChatLayout::fitWithin(const QSizeF &size, const QSizeF &limits)
{
    if (size.width() <= 0 || size.height() <= 0 || limits.width() <= 0 || limits.height() <= 0)
        return {0, 0};
    const qreal scale = std::min({qreal(1), limits.width() / size.width(), limits.height() / size.height()});
    return {size.width() * scale, size.height() * scale};
}

QSizeF ChatLayout::pictureLimits(qreal columnWidth, qreal listHeight)
{
    // Beside the picture, the list shows its bubble's summary above it and
    // its download card below it.
    constexpr qreal kRoomAround = 140;
    const QSizeF base(imageMaxWidth(), imageMaxHeight());
    for (const qreal step : {2.0, 1.5}) {
        const QSizeF grown = base * step;
        if (grown.width() <= columnWidth && grown.height() + kRoomAround <= listHeight)
            return grown;
    }
    return {std::clamp<qreal>(columnWidth, 0, base.width()), base.height()};
}

void ChatLayout::applyLineHeight(QQuickTextDocument *document, qreal factor)
{
    if (!document || !document->textDocument())
        return;
    QTextDocument *text = document->textDocument();
    // The change below makes the view tell of a changed text: a document
    // that has the height already is left alone.
    const qreal percent = factor * 100;
    bool done = true;
    for (QTextBlock block = text->begin(); block.isValid() && done; block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        done = current.lineHeightType() == QTextBlockFormat::ProportionalHeight && current.lineHeight() == percent;
    }
    if (done)
        return;
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(percent, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
}

void ChatLayout::setCaretBlinks(bool blinks)
{
    QStyleHints *hints = QGuiApplication::styleHints();
    // The platform's own flash time, taken before the first change.
    static const int platformFlashTime = hints->cursorFlashTime();
    hints->setCursorFlashTime(blinks ? platformFlashTime : 0);
}

QString ChatLayout::referenceOnlyPlaceholder()
{
    // The description part of the prompt, without the ratio line.
    const QString prompt = ChatRequest::composePrompt(true, ImageGenerationOptions(), QString());
    return QStringLiteral("留空将按“%1”生成，也可输入描述一起生成").arg(prompt.section(QStringLiteral("\n\n"), 0, 0));
}

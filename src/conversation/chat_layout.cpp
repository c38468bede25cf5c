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
    // A width of 559 is returned as is, 560 gives 160, and a negative one becomes 0.
    return available < dropdownBreakpoint() ? std::max<qreal>(0, available) : narrowDropdownWidth();
}

bool ChatLayout::animatesAt(int index, int count, bool isLoading)
{
    // Without the count check, index -1 in an empty list would match count - 1.
    return !isLoading && count > 0 && index == count - 1;
}

QString ChatLayout::byteSizeText(qint64 bytes)
{
    return ByteSize::format(bytes);
}

QPointF ChatLayout::toolTipPosition(const QRectF &control, const QSizeF &tip, const QSizeF &window, qreal margin)
{
    constexpr qreal gap = 8;
    const qreal left = margin;
    const qreal top = margin;
    const qreal right = window.width() - margin;
    const qreal bottom = window.height() - margin;
    // Along one axis: centred on the control, kept inside the window.
    const auto along = [](qreal centre, qreal length, qreal low, qreal high) {
        return std::max(low, std::min(centre - length / 2, high - length));
    };
    const qreal centredX = along(control.center().x(), tip.width(), left, right);
    const qreal centredY = along(control.center().y(), tip.height(), top, bottom);

    const qreal above = control.top() - gap - tip.height();
    const qreal below = control.bottom() + gap;
    const qreal besideRight = control.right() + gap;
    const qreal besideLeft = control.left() - gap - tip.width();
    // A large control (a picture) has its neighbours above and below (the
    // message's text): its tooltip goes beside it where there is room.
    const bool large = control.height() > 2 * tip.height();
    if (large && besideRight + tip.width() <= right)
        return {besideRight, centredY};
    if (large && besideLeft >= left)
        return {besideLeft, centredY};
    if (above >= top)
        return {centredX, above};
    if (below + tip.height() <= bottom)
        return {centredX, below};
    if (besideRight + tip.width() <= right)
        return {besideRight, centredY};
    if (besideLeft >= left)
        return {besideLeft, centredY};

    // A control (nearly) as large as the window: the band above or below
    // it with the more room, as far from its middle as the window allows.
    if (control.top() - top >= bottom - control.bottom())
        return {centredX, top};
    return {centredX, bottom - tip.height()};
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
    // For 700x400 within 350x300 the smallest of 1, 0.5 and 0.75 wins, giving 350x200.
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
    // Merging sets only the line height, so the blocks' other formatting, such as alignment,
    // stays.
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

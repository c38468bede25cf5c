#include "quick_dialog_texts.h"

#include <cstring>
#include <iterator>

namespace {

struct Text
{
    const char *context; // the QML file's name
    const char *source;
    const char16_t *chinese;
};

// The words of the system's own file dialog on a Chinese desktop.
constexpr Text kTexts[] = {
    {"FileDialog", "Filter", u"文件类型"},
    {"FileDialog", "File name", u"文件名"},
};

} // namespace

QString QuickDialogTexts::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (!context || !sourceText)
        return {};
    for (const Text &text : kTexts) {
        if (std::strcmp(context, text.context) == 0 && std::strcmp(sourceText, text.source) == 0)
            return QString::fromUtf16(text.chinese);
    }
    return {};
}

#pragma once

#include <QTranslator>

// The Chinese of the few texts that Qt Quick's own file dialog writes in
// its QML ("Filter", "File name") and that Qt's translation catalogues of
// this version leave out; every other text of Qt's comes from those
// catalogues. Installed before them, so that a catalogue that has a text
// wins.
class QuickDialogTexts final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
};

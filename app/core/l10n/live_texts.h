#pragma once
// Keeps every text and colour on screen in step with the language and the brand.
//
// Installing it on a QML engine puts a translator in front of qsTrId() that answers
// from AppLocalizations, and connects language and brand changes to
// rebuildAllWidgets(): the theme is rebuilt from the branding in force and every
// engine re-evaluates its text bindings, so the whole window changes in one frame.

#include <QTranslator>

class QQmlEngine;

namespace halvex {

class LiveTexts : public QTranslator {
    Q_OBJECT
public:
    // Idempotent per engine; the translator is installed once per application.
    static void install(QQmlEngine* engine);
    // Redraws every text and colour of every installed engine.
    static void rebuildAllWidgets();

    bool isEmpty() const override { return false; }
    // Keys of the text table get their text; anything else is left to Qt (null).
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;

private:
    using QTranslator::QTranslator;
};

}  // namespace halvex

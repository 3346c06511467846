#pragma once
// The C++ side of the application frame `VpnApp`: keeps the language, the theme mode,
// the window title and the tray in step with the settings, the system's colour scheme
// and the branding, and sends the user to "/login" when the provider ends the session.
//
// Created by VpnApp.qml (as `AppFrame`) and living as long as the frame.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQmlParserStatus>

#include "core/branding/branding.h"

namespace halvex {

class AppScope;

class AppFrame : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The theme the settings ask for (the system's when they leave it to the system).
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    // How long the change from one theme to the other takes, in milliseconds.
    Q_PROPERTY(int themeAnimationMs READ themeAnimationMs CONSTANT)
public:
    explicit AppFrame(QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    bool dark() const { return _dark; }
    // Follows the system's colour scheme while the settings leave the theme to it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    int themeAnimationMs() const;

signals:
    void darkChanged();

private:
    void settingsChanged();
    void brandingChanged();
    void setDark(bool dark);

    AppScope* _scope = nullptr;
    Branding _branding;
    bool _dark = false;
};

}  // namespace halvex

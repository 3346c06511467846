#pragma once
// The settings screen's actions that outlive a single tap: the manual update check, the
// language choice that applies at once, and signing out. One model per screen; work
// that finishes after the screen has gone changes nothing.

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "screens/screen_context.h"

class QQuickItem;

namespace halvex {

class SettingsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)
    Q_PROPERTY(bool checkingForUpdates READ checkingForUpdates NOTIFY checkingForUpdatesChanged)
    Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageCodeChanged)
public:
    explicit SettingsScreenModel(QObject* parent = nullptr);

    // The running build's label ("1.4.2 (57)"), empty when the package is unknown.
    QString versionLabel() const { return _versionLabel; }
    bool checkingForUpdates() const { return _checking; }
    // The stored language in canonical form ("ar", "en", …).
    QString languageCode() const;

    // Asks the provider for a newer build at once. A newer build is offered in the
    // update dialog over `context`; any other answer ends in `updateCheckAnswered` with
    // the text key to show. Does nothing while a check runs.
    Q_INVOKABLE void checkForUpdates(QQuickItem* context);
    // Stores the language and switches every text to it at once.
    Q_INVOKABLE void chooseLanguage(const QString& languageCode);
    // Signs out, then shows the sign-in page (unless the screen has gone by then).
    Q_INVOKABLE void signOut();

signals:
    void checkingForUpdatesChanged();
    void languageCodeChanged();
    void updateCheckAnswered(const QString& textKey);

private:
    QCoro::Task<void> runUpdateCheck(QPointer<QQuickItem> context);
    QCoro::Task<void> runSignOut();
    void setChecking(bool checking);

    std::optional<ScreenContext> _app;  // none before the app scope exists
    QString _versionLabel;
    bool _checking = false;
};

}  // namespace halvex

#pragma once
// The help screen's two actions on a support contact: open it in the system's handler,
// or put it on the clipboard.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QUrl>


namespace halvex {

class HelpContacts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Opens only "https" and "mailto" links; any other link, a handler that refuses it
    // or one that fails gives false.
    Q_INVOKABLE bool open(const QUrl& link) const;
    // The support website as a link, or an empty one when the text is no URL.
    Q_INVOKABLE QUrl websiteLink(const QString& address) const;
    // A "mailto" link to the address.
    Q_INVOKABLE QUrl mailLink(const QString& address) const;
    Q_INVOKABLE void copy(const QString& text) const;
};

}  // namespace halvex

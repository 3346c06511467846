#pragma once
// The Help screen's problem report: gathers it (the app's facts, its log and the VPN
// service's answer over the wireguard channel), and copies or saves the text the user
// has read.

#include <QtQml/qqmlregistration.h>

#include <QCoroQmlTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

#include "screens/help/diagnostics_report.h"

namespace halvex {


class HelpDiagnostics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // How long the service may take to answer.
    static constexpr std::chrono::milliseconds kServiceWait{10000};

    // The report text (a QString), ready to be shown; never fails: what could not be
    // gathered is named in it.
    Q_INVOKABLE QCoro::QmlTask gather();
    QCoro::Task<QString> report();

    Q_INVOKABLE void copy(const QString& report) const;
    // "saved", "cancelled" or "failed".
    Q_INVOKABLE QString save(const QString& report) const;
};

}  // namespace halvex

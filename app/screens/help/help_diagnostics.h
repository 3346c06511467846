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

#include "providers/app_scope.h"
#include "screens/help/diagnostics_report.h"

namespace halvex {

// Where "Save diagnostics…" writes: a path the user picked, or "" when they cancelled.
// The system's save dialog by default; tests put a fixed answer here.
using DiagnosticsSaveLocation = std::function<QString(const QString& suggestedName)>;
extern const Slot<DiagnosticsSaveLocation> diagnosticsSaveLocationProvider;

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

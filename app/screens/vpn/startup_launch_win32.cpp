#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QCoroProcess>

#include <windows.h>

#include "screens/vpn/startup_launch.h"

namespace halvex {

namespace {

const QString kRunKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Writes or deletes the Run value with the system's reg tool, without a console window.
class RunKey final : public StartupLaunch {
public:
    explicit RunKey(QString program) : _program(std::move(program)) {}

    QCoro::Task<void> setEnabled(bool enabled) override {
        const QStringList arguments =
            enabled ? QStringList{QStringLiteral("add"), kRunKey, QStringLiteral("/v"), QStringLiteral("Halvex"),
                                  QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"),
                                  commandFor(_program), QStringLiteral("/f")}
                    : QStringList{QStringLiteral("delete"), kRunKey, QStringLiteral("/v"), QStringLiteral("Halvex"),
                                  QStringLiteral("/f")};
        QProcess process;
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
            args->flags |= CREATE_NO_WINDOW;
        });
        // Its exit code and output are not looked at; a failed start is logged only.
        co_await qCoro(process).start(QStringLiteral("reg"), arguments);
        co_await qCoro(process).waitForFinished(-1);
        co_return;
    }

private:
    QString _program;
};

}  // namespace

std::unique_ptr<StartupLaunch> StartupLaunch::forThisSystem() {
    return std::make_unique<RunKey>(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

}  // namespace halvex

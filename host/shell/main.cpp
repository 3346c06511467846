// halvex: the program the user starts. Keeps one instance per user session, creates the
// window and the engine, and answers the app's channels.
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QCoroTask>
#include <cstdio>

#include "core/platform/app_log.h"
#include "host/shell/host_window.h"
#include "host/bridge/single_instance.h"
#include "host/bridge/ui_task_queue.h"
#include "host/bridge/window_chrome.h"

namespace {
// The window that show requests from later starts reach; set on the UI thread only.
QPointer<halvex::host::HostWindow> g_hostWindow;
}  // namespace

int main(int argc, char** argv) {
    using namespace halvex::host;
    AttachParentConsole();

    // Decided before the toolkit starts, so a second start costs next to nothing.
    auto claim = ClaimSingleInstance([] {
        PostToUiThread([] {
            if (g_hostWindow) g_hostWindow->showForAnotherStart();
        });
    });
    if (claim && claim->anotherInstanceRuns) return 0;

    const std::unique_ptr<ComApartment> com = EnterComApartment();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvex"));
    // From here every log line of the host and the app also goes to the app log file.
    halvex::installAppLog(std::make_shared<halvex::AppLogFile>(halvex::AppLogFile::defaultPath()));
    if (!claim)
        qWarning().noquote() << "[Host] running without the single-instance check:"
                             << QString::fromStdString(claim.error().message());
    QApplication::setWindowIcon(QIcon(QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("app_icon.ico"))));
    // The app lives on in the tray with its window closed (hidden); it ends through its
    // own quit sequence, never because a window or menu closed.
    QApplication::setQuitOnLastWindowClosed(false);
    ProcessUiTaskQueue().setWake([&app] {
        QMetaObject::invokeMethod(
            &app, [] { RunUiTasks(); }, Qt::QueuedConnection);
    });

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) arguments.removeFirst();

    int status = 1;
    {
        HostWindow host;
        g_hostWindow = &host;
        QCoro::connect(host.create(arguments), &host, [](bool started) {
            // From the event loop, so an answer that comes before exec() still ends it.
            if (!started) QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
        });
        status = app.exec();
        g_hostWindow = nullptr;
        // Results that arrive from now on have nobody to answer; drop them.
        ProcessUiTaskQueue().shutDown();
    }
    return status;
}

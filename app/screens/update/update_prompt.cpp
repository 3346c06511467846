#include "screens/update/update_prompt.h"

#include "core/platform/async.h"
#include "core/update/update_installer.h"
#include "core/update/update_service.h"
#include "screens/update/update_dialog_model.h"

#include <QDebug>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace halvex {

namespace {

bool g_showing = false;

// Creates the dialog over the window of `context`, opened; none when it cannot be made.
QObject* openDialog(QQuickItem* context, UpdateDialogModel* model) {
    QQmlEngine* engine = qmlEngine(context);
    if (!engine || !context->window()) return nullptr;
    QQmlComponent component(engine);
    // A local base URL keeps loading synchronous: the module comes from the import path.
    component.setData("import Halvex\nUpdateDialog {}\n", QUrl(QStringLiteral("file:///halvex/update-dialog.qml")));
    QObject* dialog = component.beginCreate(engine->rootContext());
    if (!dialog) {
        for (const QQmlError& e : component.errors()) qWarning().noquote() << "[Update]" << e.toString();
        return nullptr;
    }
    dialog->setProperty("model", QVariant::fromValue(model));
    dialog->setProperty("parent", QVariant::fromValue(context->window()->contentItem()));
    component.completeCreate();
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    QMetaObject::invokeMethod(dialog, "open");
    return dialog;
}

// Shows the dialog once: whether the user answered it, or none when it could not be shown.
QCoro::Task<std::optional<bool>> showOnce(QPointer<QQuickItem> context, const AppVersion& current, const UpdateInfo& info,
                           UpdateService& service, UpdateInstaller& installer) {
    // The model belongs to the dialog: a dialog that disappears with its window takes
    // the model (and a running download) with it and ends the wait.
    auto* model = new UpdateDialogModel(info, current, service, installer);
    QPointer<QObject> dialog = openDialog(context, model);
    if (!dialog) {
        delete model;
        co_return std::nullopt;
    }
    model->setParent(dialog);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(model, &UpdateDialogModel::closeRequested, model, [answered](bool result) { *answered = result; });
    co_await waitForSignal(model, &UpdateDialogModel::closeRequested, Millis(-1));
    if (dialog) dialog->deleteLater();
    co_return *answered;
}

}  // namespace

bool UpdatePrompt::isShowing() { return g_showing; }

QCoro::Task<void> UpdatePrompt::show(QQuickItem* context, AppVersion current, UpdateInfo info,
                                     std::shared_ptr<UpdateService> service,
                                     std::shared_ptr<UpdateInstaller> installer, UpdateTimings timings) {
    if (g_showing) co_return;
    g_showing = true;
    QPointer<QQuickItem> screen(context);
    try {
        while (screen) {
            // Started apart from the co_await: GCC 12 destroys temporaries of a call inside
            // a co_await expression twice.
            auto showing = showOnce(screen, current, info, *service, *installer);
            const std::optional<bool> answered = co_await std::move(showing);
            if (!answered || *answered || !info.required) break;
            co_await sleepFor(timings.repromptDelay);
        }
    } catch (...) {
        g_showing = false;
        throw;
    }
    g_showing = false;
}

}  // namespace halvex

/*
 * Takes one update from the offer through its download to the started setup, for a dialog that
 * binds to the properties. updateNow and install start coroutines on the installer; these set the
 * stage, counters and failure and emit changed, which makes the dialog read them again. Cancelling
 * only raises a shared token: the running download ends by exception, and the coroutine then puts
 * the stage back. The coroutines can outlive the object, so they look at a QPointer before
 * touching it after a wait.
 */
#include "screens/update/update_dialog_model.h"

#include "core/l10n/app_localizations.h"
#include "core/platform/async.h"
#include "core/platform/url_launcher.h"
#include "core/update/update_installer.h"
#include "core/update/update_service.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace halvex {

// _offersDownloadPage is worked out from _info, not from info, which has been moved from by then;
// this relies on _info being declared first.
UpdateDialogModel::UpdateDialogModel(UpdateInfo info, AppVersion current, UpdateService& service,
                                     UpdateInstaller& installer, QObject* parent)
    : QObject(parent), _info(std::move(info)), _current(std::move(current)), _service(service),
      _installer(installer), _offersDownloadPage(!installer.installableHere(_info)),
      _openUrl([](const QUrl& url) { return DesktopUrlLauncher().open(url); }) {}

UpdateDialogModel::~UpdateDialogModel() {
    if (_cancelToken) _cancelToken->cancel();
}

QString UpdateDialogModel::stageName() const {
    switch (_stage) {
    case Stage::prompt:
        return QStringLiteral("prompt");
    case Stage::downloading:
        return QStringLiteral("downloading");
    case Stage::permission:
        return QStringLiteral("permission");
    case Stage::launched:
        return QStringLiteral("launched");
    case Stage::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString UpdateDialogModel::failureKey() const {
    if (!_failure) return {};
    switch (*_failure) {
    case UpdateFailure::invalidFile:
        return QStringLiteral("updateFileInvalid");
    case UpdateFailure::launch:
    case UpdateFailure::unsupported:
        return QStringLiteral("updateInstallerFailed");
    case UpdateFailure::download:
        break;
    }
    return QStringLiteral("updateDownloadFailed");
}

QUrl UpdateDialogModel::downloadPage() const {
    const QString host = AppLocalizations::providerWebsiteHost();
    QUrl page;
    page.setScheme(QStringLiteral("https"));
    page.setHost(host);
    page.setPath(QStringLiteral("/"));
    if (host.isEmpty() || !page.isValid()) return _info.url.value_or(QUrl());
    return page;
}

QString UpdateDialogModel::downloadAddress() const {
    if (_offersDownloadPage) return downloadPage().toString();
    return _info.url ? _info.url->toString() : QString();
}

void UpdateDialogModel::openDownloadPage() {
    const QUrl page = downloadPage();
    // The fallback address may have another scheme, so the scheme is checked here; only https
    // reaches the opener.
    if (page.scheme() != QLatin1String("https") || !_openUrl(page))
        qDebug().noquote() << "[Update] the download page could not be opened:" << page.toString();
}

// Clamped, so receiving more than the announced total still gives 100.
int UpdateDialogModel::percent() const {
    if (!_total) return -1;
    const double fraction = std::clamp(double(_received) / double(*_total), 0.0, 1.0);
    return int(std::lround(fraction * 100));
}

QString UpdateDialogModel::sizeText() const {
    auto mb = [](qint64 bytes) { return QString::number(double(bytes) / (1024 * 1024), 'f', 1); };
    if (!_total) return mb(_received) + QStringLiteral(" MB");
    return mb(_received) + QStringLiteral(" / ") + mb(*_total) + QStringLiteral(" MB");
}

// One signal notifies every property that can change, so failure and counters have to be set
// before this call.
void UpdateDialogModel::setStage(Stage stage) {
    _stage = stage;
    emit changed();
}

void UpdateDialogModel::fail(UpdateFailure kind) {
    _failure = kind;
    setStage(Stage::failed);
}

void UpdateDialogModel::later() {
    if (_info.required || _stage == Stage::downloading) return;
    _service.markPostponed();
    emit closeRequested(true);
}

// During a download closing means cancelling, so one Escape leads back to the offer and the next
// one closes it.
void UpdateDialogModel::requestClose() {
    if (_info.required) return;
    if (_stage == Stage::downloading)
        cancelDownload();
    else
        later();
}

// Leaves the stage alone; runUpdateNow sets it to prompt once the download has ended with
// UpdateCancelled.
void UpdateDialogModel::cancelDownload() {
    if (_cancelToken) _cancelToken->cancel();
}

void UpdateDialogModel::updateNow() {
    if (_offersDownloadPage) return openDownloadPage();
    if (_stage == Stage::downloading) return;
    fireAndForget(runUpdateNow());
}

void UpdateDialogModel::install() {
    if (_offersDownloadPage) return openDownloadPage();
    if (_stage == Stage::downloading) return;
    fireAndForget(runInstall());
}

QCoro::Task<void> UpdateDialogModel::runUpdateNow() {
    QPointer<UpdateDialogModel> self(this);
    _service.markUpdateStarted();
    auto token = std::make_shared<DownloadCancelToken>();
    _cancelToken = token;
    _failure.reset();
    _received = 0;
    _total.reset();
    setStage(Stage::downloading);
    QString file;
    bool cancelled = false;
    std::optional<UpdateFailure> failure;
    // Captures the QPointer rather than this, so that progress arriving after the dialog is gone
    // is dropped.
    const DownloadProgress onProgress = [self](qint64 received, std::optional<qint64> total) {
        if (!self) return;
        self->_received = received;
        self->_total = total;
        emit self->changed();
    };
    try {
        // Started apart from the co_await: GCC 12 destroys temporaries of a call inside a
        // co_await expression twice.
        auto downloading = _installer.download(_info, token, onProgress);
        file = co_await std::move(downloading);
    } catch (const UpdateCancelled&) {
        cancelled = true;
    } catch (const UpdateException& e) {
        failure = e.kind();
    } catch (...) {
        qDebug().noquote() << "[Update] download failed:" << describeCurrentException();
        failure = UpdateFailure::download;
    }
    if (!self) co_return;
    // Clears only its own token; a newer download's token must stay, so that it can still be
    // cancelled.
    if (_cancelToken == token) _cancelToken.reset();
    if (cancelled) {
        setStage(Stage::prompt);
        co_return;
    }
    if (failure) {
        fail(*failure);
        co_return;
    }
    _downloadedFile = file;
    co_await runInstall();
}

QCoro::Task<void> UpdateDialogModel::runInstall() {
    if (_downloadedFile.isEmpty()) {
        // runUpdateNow goes on to runInstall itself once it has a file, so returning here keeps
        // the setup from starting twice.
        co_await runUpdateNow();
        co_return;
    }
    QPointer<UpdateDialogModel> self(this);
    try {
        const bool allowed = co_await _installer.canInstall();
        if (!self) co_return;
        // The desktop hosts always allow it; a host that does not cannot start setups.
        if (!allowed) throw UpdateException(UpdateFailure::launch, QStringLiteral("installs not allowed"));
        co_await _installer.install(_downloadedFile, _info);
        if (!self) co_return;
        setStage(Stage::launched);
    } catch (const UpdateException& e) {
        if (!self) co_return;
        fail(e.kind());
    }
}

}  // namespace halvex

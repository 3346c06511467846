#pragma once
// The state behind the update dialog: offer → download with progress → setup started,
// or failed with a reason. The dialog shows it; every action comes back here.
//
// Stages: "prompt", "downloading", "launched", "failed". A mandatory update offers no
// Later and ignores attempts to close it.
//
// An update this system cannot install from the answer (on Linux: one without a Linux
// package) is offered through the provider's download page instead: the dialog stays in
// "prompt" and its action opens that page in the browser.

#include "core/update/app_version.h"
#include "core/update/download_cancel_token.h"
#include "core/update/update_failure.h"
#include "core/update/update_info.h"

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace halvex {

class UpdateInstaller;
class UpdateService;

class UpdateDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by UpdatePrompt")
    Q_PROPERTY(QString stage READ stageName NOTIFY changed)
    Q_PROPERTY(QString failureKey READ failureKey NOTIFY changed)
    Q_PROPERTY(double received READ received NOTIFY changed)
    Q_PROPERTY(double total READ total NOTIFY changed)          // -1 while unknown
    Q_PROPERTY(int percent READ percent NOTIFY changed)         // -1 while the total is unknown
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(QString newVersion READ newVersion CONSTANT)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString notes READ notes CONSTANT)
    Q_PROPERTY(bool required READ required CONSTANT)
    Q_PROPERTY(QString downloadAddress READ downloadAddress CONSTANT)
    Q_PROPERTY(bool offersDownloadPage READ offersDownloadPage CONSTANT)
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    enum class Stage { prompt, downloading, permission, launched, failed };

    UpdateDialogModel(UpdateInfo info, AppVersion current, UpdateService& service, UpdateInstaller& installer,
                      QObject* parent = nullptr);
    // Breaks off a running download.
    ~UpdateDialogModel() override;

    Stage stage() const { return _stage; }
    QString stageName() const;
    std::optional<UpdateFailure> failure() const { return _failure; }
    QString failureKey() const;
    double received() const { return double(_received); }
    double total() const { return _total ? double(*_total) : -1.0; }
    int percent() const;
    QString sizeText() const;
    QString newVersion() const { return _info.displayVersion(); }
    QString currentVersion() const { return _current.version; }
    QString notes() const { return _info.notes; }
    bool required() const { return _info.required; }
    // The address to fetch the update by hand: the download page when that is what the
    // dialog offers, else the update's own address.
    QString downloadAddress() const;
    bool offersDownloadPage() const { return _offersDownloadPage; }
    // The provider's website (the place the texts send users to install the app from).
    QUrl downloadPage() const;

    // How links are opened; the desktop's handler unless a test sets another.
    void setUrlOpener(UrlOpener open) { _openUrl = std::move(open); }

    // "Later": forget the pending mark and close with true. Not for mandatory updates.
    Q_INVOKABLE void later();
    // "Update now" and "Try again": download, then start the setup.
    Q_INVOKABLE void updateNow();
    // "Open installer again": start the downloaded setup (or download it first).
    Q_INVOKABLE void install();
    // "Open the download page": the page in the browser; the dialog stays as it is.
    Q_INVOKABLE void openDownloadPage();
    // "Cancel" during the download: back to the offer.
    Q_INVOKABLE void cancelDownload();
    // Escape or the back key.
    Q_INVOKABLE void requestClose();

signals:
    void changed();
    // The dialog should close; `result` is true when the user answered (Later).
    void closeRequested(bool result);

private:
    QCoro::Task<void> runUpdateNow();
    QCoro::Task<void> runInstall();
    void fail(UpdateFailure kind);
    void setStage(Stage stage);

    UpdateInfo _info;
    AppVersion _current;
    UpdateService& _service;
    UpdateInstaller& _installer;
    bool _offersDownloadPage;
    UrlOpener _openUrl;
    Stage _stage = Stage::prompt;
    std::optional<UpdateFailure> _failure;
    qint64 _received = 0;
    std::optional<qint64> _total;
    QString _downloadedFile;
    std::shared_ptr<DownloadCancelToken> _cancelToken;
};

}  // namespace halvex

#pragma once
// The link between whoever shows a download and the running transfer: cancel() may be
// called at any moment and breaks the transfer off at once.

#include <QNetworkReply>
#include <QPointer>

namespace halvex {

class DownloadCancelToken {
public:
    bool cancelled() const { return _cancelled; }

    void cancel() {
        _cancelled = true;
        if (_activeTransfer) _activeTransfer->abort();
    }

    // The running transfer, or none; set and cleared by the downloader.
    void setActiveTransfer(QNetworkReply* reply) { _activeTransfer = reply; }
    QNetworkReply* activeTransfer() const { return _activeTransfer; }

private:
    bool _cancelled = false;
    QPointer<QNetworkReply> _activeTransfer;
};

}  // namespace halvex

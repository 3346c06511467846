#include "core/platform/reply_deadline.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace halvex {

QCoro::Task<bool> finishWithin(QNetworkReply* reply, std::chrono::milliseconds limit) {
    // The timer belongs to the reply, which goes later: the abort resumes this coroutine
    // from inside the timer's own signal.
    auto timedOut = std::make_shared<bool>(false);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [timedOut, reply] {
        *timedOut = true;
        reply->abort();
    });
    deadline->start(limit);
    co_await reply;
    deadline->stop();
    co_return *timedOut;
}

}  // namespace halvex

#pragma once
// A pinger that answers from a table after a short wait, and records how many pings
// ran at once.

#include "core/platform/async.h"
#include "services/server_ping.h"

#include <QHash>
#include <QStringList>

namespace halvex::test {

class FakePinger final : public ServerPinger {
public:
    QCoro::Task<int> ping(QString host) override {
        asked.append(host);
        ++running;
        maxRunning = std::max(maxRunning, running);
        startedWhileRunning.append(running);
        co_await sleepFor(wait);
        --running;
        co_return answers.value(host, 7);
    }

    QHash<QString, int> answers;  // host → ms; 7 when not listed
    std::chrono::milliseconds wait{5};
    QStringList asked;
    QList<int> startedWhileRunning;  // how many ran when each one started
    int running = 0;
    int maxRunning = 0;
};

}  // namespace halvex::test

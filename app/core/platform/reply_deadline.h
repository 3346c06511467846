#pragma once
// A time limit on a whole network exchange. QNetworkRequest's own transfer time-out only
// limits the silence between bytes, so a slow server could run past it.

#include <QCoroTask>

#include <chrono>

class QNetworkReply;

namespace halvex {

// Waits until `reply` has finished; aborts it when `limit` passes first. Returns true when
// the limit was reached. The caller owns the reply and must delete it later (deleteLater),
// since this may resume from inside the reply's own signal.
QCoro::Task<bool> finishWithin(QNetworkReply* reply, std::chrono::milliseconds limit);

}  // namespace halvex

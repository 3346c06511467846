#pragma once
// Asks the provider which Windows build is current: at most once per throttle period in
// the background, at once when forced. Concurrent callers share one check.
//
// Persisted:
//   "update_last_check_ms"  when the provider last answered (ms since the epoch)
//   "update_pending"        true while an update is mandatory or has been started; it
//                           makes the next background check skip the throttle

#include "core/update/app_version.h"
#include "core/update/update_info.h"
#include "core/update/update_timings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace halvex {

class Clock;
class PackageInfo;
class PreferenceStore;

enum class UpdateCheckStatus { throttled, upToDate, available, failed };

struct UpdateCheckResult {
    UpdateCheckStatus status = UpdateCheckStatus::failed;
    std::optional<UpdateInfo> info;                // upToDate and available only
    std::optional<AppVersion> currentVersion;      // upToDate and available only
};

class UpdateService : public QObject {
    Q_OBJECT
public:
    static inline const QString kLastCheckKey = QStringLiteral("update_last_check_ms");
    static inline const QString kPendingKey = QStringLiteral("update_pending");
    // The provider serves Windows builds, whatever system the app runs on.
    static inline const QString kPlatform = QStringLiteral("windows");

    // `preferences` may be null (no store could be opened): nothing is then throttled
    // or remembered.
    UpdateService(QString baseUrl, PreferenceStore* preferences, const PackageInfo& package, const Clock& clock,
                  UpdateTimings timings = {}, QObject* parent = nullptr);
    ~UpdateService() override;

    // The provider's version address for Windows builds.
    QString endpoint() const;

    // Never throws for network or server trouble: those give `failed`. A forced caller
    // never accepts a throttled answer from a check another caller started.
    QCoro::Task<UpdateCheckResult> check(bool force);

    void markUpdateStarted();
    void markPostponed();

    bool checkInFlight() const { return _inFlight != nullptr; }

private:
    struct SharedCheck;
    QCoro::Task<UpdateCheckResult> runCheck(bool force);
    QCoro::Task<UpdateCheckResult> innerCheck(bool force);
    bool isThrottled() const;

    QString _baseUrl;
    PreferenceStore* _preferences;
    const PackageInfo& _package;
    const Clock& _clock;
    UpdateTimings _timings;
    std::shared_ptr<SharedCheck> _inFlight;
};

}  // namespace halvex

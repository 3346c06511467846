/*
 * Loads the user profile and keeps the newest good one readable. Each invalidate starts a load
 * with an Evaluation of its own and makes it current; run fills it in, opens its gate and then
 * updates the shown state only if it is still current. A caller of profile() holds on to the
 * evaluation it found, so it gets that result even when a newer load has begun.
 */
#include "core/account/user_profile_state.h"

#include "core/l10n/failure_text.h"
#include <QPointer>

namespace halvex {

UserProfileState::UserProfileState(Loader load, QObject* parent) : QObject(parent), _load(std::move(load)) {
    invalidate();
}

UserProfileState::~UserProfileState() { dispose(); }

void UserProfileState::dispose() { _disposed = true; }

void UserProfileState::invalidate() {
    if (_disposed) return;
    auto evaluation = std::make_shared<Evaluation>();
    _current = evaluation;
    fireAndForget(run(evaluation));
    // A loader that finished without waiting has already emitted changed from run.
    if (!evaluation->done.isOpen()) emit changed();  // now loading
}

QCoro::Task<void> UserProfileState::run(std::shared_ptr<Evaluation> evaluation) {
    QPointer<UserProfileState> self(this);
    try {
        evaluation->value = co_await _load();
    } catch (...) {
        evaluation->error = std::current_exception();
        evaluation->errorText = failureText(evaluation->error, QStringLiteral("unableToLoadProfile"));
    }
    // Opened before the check below, so that waiters of an overtaken load are released too.
    evaluation->done.open();
    if (!self || self->_disposed || self->_current != evaluation) co_return;
    if (!evaluation->error) _shown = evaluation->value;
    _errorMessage = evaluation->errorText;
    emit changed();
}

QCoro::Task<std::optional<UserProfile>> UserProfileState::profile() {
    std::shared_ptr<Evaluation> evaluation = _current;
    if (!evaluation->done.isOpen()) co_await qCoro(&evaluation->done, &detail::Gate::opened);
    if (evaluation->error) std::rethrow_exception(evaluation->error);
    co_return std::optional<UserProfile>(evaluation->value);  // a copy: other callers share it
}

}  // namespace halvex

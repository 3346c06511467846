/*
 * Holds one process-wide reduced-motion flag, read from the environment when the singleton is
 * first built and shared by C++ and QML.
 */
#include "widgets/motion.h"

#include <QQmlEngine>

namespace halvex {

Motion::Motion() {
    // An unset variable gives an empty array, which leaves the flag false.
    const QByteArray value = qgetenv(kReduceMotionEnv).trimmed().toLower();
    _reduced = value == "1" || value == "true";
}

Motion& Motion::instance() {
    static auto* motion = new Motion();
    return *motion;
}

Motion* Motion::create(QQmlEngine*, QJSEngine*) {
    Motion* motion = &instance();
    QQmlEngine::setObjectOwnership(motion, QQmlEngine::CppOwnership);
    return motion;
}

void Motion::setReduced(bool reduced) {
    if (reduced == _reduced) return;
    _reduced = reduced;
    emit reducedChanged();
}

}  // namespace halvex

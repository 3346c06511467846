#include "screens/vpn/startup_launch.h"

namespace halvex {

QString StartupLaunch::commandFor(const QString& program) { return QLatin1Char('"') + program + QLatin1Char('"'); }

}  // namespace halvex

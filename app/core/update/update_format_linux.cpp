/*
 * Makes Debian packages the update format wherever this definition is linked.
 */
#include "core/update/update_format.h"

namespace halvex {

UpdateFormat systemUpdateFormat() { return UpdateFormat::debianPackage; }

}  // namespace halvex

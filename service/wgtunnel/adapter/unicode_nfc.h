#pragma once
// Unicode normalisation form C, so names typed with composed or decomposed characters
// compare and hash alike.

#include <string>
#include <string_view>

#include "sys/error.h"

namespace halvex::adapter {

// `utf8` in NFC, as UTF-8. Fails on text that is not valid UTF-8.
Result<std::string> toNfc(std::string_view utf8);

}  // namespace halvex::adapter

/*
 * Implements toNfc with ICU: UTF-8 is decoded to UTF-16, normalised to form C and encoded again,
 * and a failing ICU status becomes an Error that names it.
 */
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

#include "service/wgtunnel/adapter/unicode_nfc.h"

namespace halvex::adapter {

Result<std::string> toNfc(std::string_view utf8) {
    if (utf8.empty()) return std::string();

    // Decode strictly: ICU's lenient reader would turn bad bytes into U+FFFD silently.
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // A measuring pass: with no destination, ICU stores the needed length in units and reports a
    // buffer overflow, which is therefore the expected outcome and not a failure.
    u_strFromUTF8(nullptr, 0, &units, utf8.data(), int32_t(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return Error(std::string("Unable to normalise text: ") + u_errorName(status));
    std::vector<UChar> decoded(std::size_t(units) + 1);
    // ICU functions return at once when status already holds a failure, so the overflow must be
    // cleared before the second pass.
    status = U_ZERO_ERROR;
    u_strFromUTF8(decoded.data(), int32_t(decoded.size()), &units, utf8.data(), int32_t(utf8.size()), &status);
    if (U_FAILURE(status)) return Error(std::string("Unable to normalise text: ") + u_errorName(status));

    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return Error(std::string("Unable to normalise text: ") + u_errorName(status));
    const icu::UnicodeString normalised = nfc->normalize(icu::UnicodeString(decoded.data(), units), status);
    if (U_FAILURE(status)) return Error(std::string("Unable to normalise text: ") + u_errorName(status));

    std::string out;
    normalised.toUTF8String(out);
    return out;
}

}  // namespace halvex::adapter

#pragma once
// The built-in text tables: one entry per key, in the order screens are grouped.
//
// Placeholders in braces are filled at lookup: "{brand}" with the brand in force and
// "{website}" with the provider's website host; "{new}" and "{current}" are left for
// the caller.

#include <vector>

namespace halvex::l10n {

struct TextEntry {
    const char* key;
    const char16_t* text;
};

const std::vector<TextEntry>& englishTexts();
const std::vector<TextEntry>& arabicTexts();

}  // namespace halvex::l10n

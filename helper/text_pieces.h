#pragma once

#include <string_view>
#include <vector>

namespace helper {

// The non-empty pieces of text between separators: doubled, leading and
// trailing separators give no empty piece. The pieces view text.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator);

}  // namespace helper

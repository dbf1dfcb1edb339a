// JSON text for the commands' one-line reports.
#pragma once

#include <string>
#include <string_view>

namespace pixmora::cli {

// s as a JSON string literal, quotes included. A byte that is not part of
// well-formed UTF-8 becomes the escaped lone surrogate U+DC80 ... U+DCFF.
std::string JsonString(std::string_view s);

}  // namespace pixmora::cli

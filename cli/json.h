// JSON text for the commands' one-line reports.
#pragma once

#include <string>
#include <string_view>

namespace pixmora::cli {

// s as a JSON string literal, quotes included.
std::string JsonString(std::string_view s);

}  // namespace pixmora::cli

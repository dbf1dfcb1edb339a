// Writing a whole file in one step: the bytes go to a temporary beside the target, renamed over it
// once complete, so a failed write leaves neither a partial file nor a temporary, and a file being
// replaced stays as it was.
#pragma once

#include <QString>
#include <string_view>

namespace pixmora {

// False with Qt's reason when the file could not be written whole.
bool SaveFileAtomically(const QString& Path, std::string_view Data, QString& Error);

}  // namespace pixmora

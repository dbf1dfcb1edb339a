#include "app/qt/atomic_save.h"

#include <QSaveFile>

namespace pixmora {

bool SaveFileAtomically(const QString& Path, std::string_view Data, QString& Error) {
  // A QSaveFile not committed removes its temporary.
  QSaveFile file(Path);
  const auto size = static_cast<qint64>(Data.size());
  if (!file.open(QIODevice::WriteOnly) || file.write(Data.data(), size) != size || !file.commit()) {
    Error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace pixmora

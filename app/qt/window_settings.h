// What the window remembers between runs: its geometry, the folder of the last opened file, the
// method, every control of the thumbnail settings row, the preview's smoothing and Convert Colours
// to sRGB. Kept in a
// QSettings store that the caller chooses (the program: the user's; tests: a temporary one).
#pragma once

#include <QSettings>

namespace pixmora {

class TMainWindow;

// Puts the remembered values into the window's controls; values that are missing or out of range
// leave the control as it is. True when a geometry was restored (the caller then shows the window
// as it was rather than maximised).
bool RestoreWindowSettings(TMainWindow& Window, const QSettings& Store);
void SaveWindowSettings(const TMainWindow& Window, QSettings& Store);

}  // namespace pixmora

// The toolkit's appearance: light whatever the system's setting, in the
// application's palette.
#pragma once

#include <QPalette>

class QApplication;

namespace lumvale {

// Before the QApplication exists: on Windows, automatic high-DPI scaling
// is switched off (a failure is ignored).
void prepare_toolkit_appearance();

// The light palette built from the application's colours.
QPalette light_palette();

// Fusion style and the light palette on the application.
void apply_light_appearance(QApplication& app);

}  // namespace lumvale

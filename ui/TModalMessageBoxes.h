#pragma once

#include "TMessageBoxes.h"

namespace ui {

// Message boxes as the user sees them: a modal QMessageBox over the active window.
class TModalMessageBoxes : public TMessageBoxes {
public:
    Button show(const Box& box) override;
};

} // namespace ui

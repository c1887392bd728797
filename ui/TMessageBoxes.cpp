#include "TMessageBoxes.h"

namespace ui {

TMessageBoxes::~TMessageBoxes() = default;

} // namespace ui

#pragma once

#include "TLoginDialogs.h"

namespace ui {

// Login questions as the user sees them: a modal TLoginDialog over the
// active window, in the main form's font.
class TModalLoginDialogs : public TLoginDialogs {
public:
    std::optional<engine::LoginAnswer> ask(const engine::LoginRequest& request) override;
};

} // namespace ui

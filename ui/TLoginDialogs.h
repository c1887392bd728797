#pragma once

#include "LoginPrompt.h"

namespace ui {

// Where the engine's login questions go. The program shows the real modal
// "Database Login" dialog (TModalLoginDialogs); a test puts in one that
// answers by itself. The application object hands the current one to the
// engine, so the engine asks without knowing of windows.
class TLoginDialogs : public engine::LoginPrompt {
public:
    ~TLoginDialogs() override;
};

} // namespace ui

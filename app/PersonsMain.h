#pragma once

#include "TLoginDialogs.h"

#include <memory>

namespace ui {
class TMessageBoxes;
}

// The program: initialises the application, creates Form1 from its form
// description and runs until the window is closed. Returns the exit code: 0
// after the window was closed, 1 after a failed start-up. `boxes` replaces the
// real modal message boxes and `logins` the real "Database Login" dialog (a
// test build answers both by itself); the shipped program passes neither.
int personsMain(int argc, char** argv, std::unique_ptr<ui::TMessageBoxes> boxes = nullptr,
                std::unique_ptr<ui::TLoginDialogs> logins = nullptr);

// Makes the classes that Form1's description names known to the form reader,
// and its description (the resource ":/forms/TForm1.form") available.
void registerPersonsClasses();

#pragma once

#include <memory>

namespace ui {
class TMessageBoxes;
}

// The program: initialises the application, creates Form1 from its form
// description and runs until the window is closed. Returns the exit code: 0
// after the window was closed, 1 after a failed start-up. `boxes` replaces the
// real modal message boxes (a test build answers them by itself); the shipped
// program passes none.
int personsMain(int argc, char** argv, std::unique_ptr<ui::TMessageBoxes> boxes = nullptr);

// Makes the classes that Form1's description names known to the form reader,
// and its description (the resource ":/forms/TForm1.form") available.
void registerPersonsClasses();

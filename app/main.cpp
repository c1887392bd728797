/*
 * Runs personsMain with the real dialogs and returns its code.
 */
#include "PersonsMain.h"

#include "TMessageBoxes.h"

int main(int argc, char** argv) { return personsMain(argc, argv); }

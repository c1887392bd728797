#pragma once

// The tree of a form description made real: the components created,
// their properties set, their links to other components resolved.

#include "FormParser.h"

class QObject;

namespace ui::form {

// "ui::TLabel" is "TLabel": the class name as a form description writes it.
QString stripNamespace(const char* className);

// Builds `description` into `root` and its new children.
void buildForm(QObject& root, const Object& description, const Errors& errors);

} // namespace ui::form

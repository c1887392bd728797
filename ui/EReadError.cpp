/*
 * Carries the place of a reading error beside its message.
 */
#include "EReadError.h"

namespace ui {

EReadError::EReadError(const std::string& text, int line, int column)
    : std::runtime_error(text)
    , line_(line)
    , column_(column)
{
}

} // namespace ui

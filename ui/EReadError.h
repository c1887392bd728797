#pragma once

#include <stdexcept>
#include <string>

namespace ui {

// A form description that cannot be read: a syntax error, or a component,
// property, value, link or handler the program does not have. The text names
// the place ("line 12, column 5: ...") and, where there is one, the component
// and property ("Button1.OnClick: ...").
class EReadError : public std::runtime_error {
public:
    // line and column count from 1; 0 where the error has no place in the text.
    EReadError(const std::string& text, int line = 0, int column = 0);

    int line() const noexcept { return line_; }
    int column() const noexcept { return column_; }

private:
    int line_;
    int column_;
};

} // namespace ui

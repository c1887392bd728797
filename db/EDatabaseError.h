#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace db {

// An error of the data access layer. Errors about a named data set carry the
// name, ": " and the text, as in "Query1: Dataset not in edit or insert mode".
// A text of unbounded size is cut in its middle (engine::boundedMessage).
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& text);
    // "%s: %s" with the component's name; a component without a name gives the text alone.
    EDatabaseError(const std::string& componentName, const std::string& text);

    const void* address() const noexcept { return address_; }

private:
    const void* address_;
};

// A write refused because another user changed its row since it was read
// (the alias's changed_rows = refuse): a change that fails as "Update
// failed" does, with its own text.
class EChangedByOther : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// The silent error: it ends an operation that has already reported its failure
// to the user, so whoever catches it shows nothing.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// Where the data access layer shows an error at once and goes on (apply shows the
// failing change's error, then ends silently). The application installs its
// error report here; without one the error is dropped.
using ErrorReporter = std::function<void(const std::exception&)>;
void setErrorReporter(ErrorReporter reporter);
void reportError(const std::exception& error);

} // namespace db

/*
 * Builds errors whose text is cut to a bounded size and which remember the return address of their
 * constructor, and hands errors to the one reporter shared by the whole process.
 */
#include "EDatabaseError.h"

#include "ErrorText.h"

namespace db {

namespace {
ErrorReporter& reporterSlot()
{
    static ErrorReporter r;
    return r;
}
} // namespace

EDatabaseError::EDatabaseError(const std::string& text)
    : std::runtime_error(engine::boundedMessage(text))
    , address_(__builtin_extract_return_addr(__builtin_return_address(0)))
{
}

EDatabaseError::EDatabaseError(const std::string& componentName, const std::string& text)
    : std::runtime_error(engine::boundedMessage(componentName.empty() ? text : componentName + ": " + text))
    , address_(__builtin_extract_return_addr(__builtin_return_address(0)))
{
}

void setErrorReporter(ErrorReporter reporter) { reporterSlot() = std::move(reporter); }

void reportError(const std::exception& error)
{
    // Calling an empty std::function would throw std::bad_function_call, so the slot is tested
    // first.
    if (reporterSlot())
        reporterSlot()(error);
}

} // namespace db

/*
 * Passes the text through engine::boundedMessage() before std::runtime_error stores it.
 */
#include "AdminError.h"

#include "ErrorText.h"

namespace admin {

AdminError::AdminError(const std::string& text) : std::runtime_error(engine::boundedMessage(text)) {}

} // namespace admin

#include "AdminError.h"

namespace admin {

AdminError::AdminError(const std::string& text) : std::runtime_error(text) {}

} // namespace admin

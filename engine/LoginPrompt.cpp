#include "LoginPrompt.h"

#include <cstring>

namespace engine {

namespace {
LoginPrompt* current = nullptr;
} // namespace

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        clear();
        text_ = std::move(other.text_);
        other.clear();
    }
    return *this;
}

void Secret::clear() noexcept
{
    // explicit_bzero is not optimised away, unlike a memset of memory that is
    // about to be freed.
    if (!text_.empty())
        explicit_bzero(text_.data(), text_.size());
    text_.clear();
}

LoginPrompt::~LoginPrompt() = default;

LoginPrompt* loginPrompt() { return current; }
void setLoginPrompt(LoginPrompt* prompt) { current = prompt; }

} // namespace engine

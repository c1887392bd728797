#include "LoginPrompt.h"

#include <cstring>
#include <utility>

namespace engine {

namespace {
LoginPrompt* current = nullptr;
} // namespace

Secret::Secret(std::string&& text) : Secret(text.data(), text.size())
{
    // The string's own buffer (inside the object for a short one) is wiped
    // whole, terminator and spare room included.
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

Secret::Secret(const char* bytes, size_t size)
{
    if (size == 0)
        return;
    bytes_ = new char[size + 1];
    std::memcpy(bytes_, bytes, size);
    bytes_[size] = '\0';
    size_ = size;
    capacity_ = size + 1;
}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Secret::~Secret() { release(); }

void Secret::clear() noexcept
{
    // explicit_bzero is not optimised away, unlike a memset of memory that is
    // about to be freed.
    if (bytes_)
        explicit_bzero(bytes_, capacity_);
    size_ = 0;
}

void Secret::release() noexcept
{
    clear();
    delete[] bytes_;
    bytes_ = nullptr;
    capacity_ = 0;
}

LoginPrompt::~LoginPrompt() = default;

LoginPrompt* loginPrompt() { return current; }
void setLoginPrompt(LoginPrompt* prompt) { current = prompt; }

} // namespace engine

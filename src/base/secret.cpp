/*
 * Owns key bytes in one heap array sized at construction. Copies build a fresh array through the
 * ByteView constructor, moves hand over the pointer and zero the source's size, and release wipes
 * the bytes before freeing them, both on destruction and before a move-assignment takes another
 * buffer.
 */
#include "base/secret.hpp"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace orvane::base {

void secure_wipe(void* data, std::size_t size) {
    if (size != 0) sodium_memzero(data, size);
}

SecretBytes::SecretBytes(std::size_t size)
    : data_(size ? std::make_unique<std::uint8_t[]>(size) : nullptr), size_(size) {}

SecretBytes::SecretBytes(ByteView bytes) : SecretBytes(bytes.size()) {
    if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // Builds a copy and move-assigns it, so the old bytes go through release and are wiped.
    if (this != &other) *this = SecretBytes(other);
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::release() {
    secure_wipe(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

}  // namespace orvane::base

/*
 * Fills a buffer from getrandom, looping until every byte is written or a call fails.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace orvane::base {

std::expected<void, EntropyUnavailable> fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            // EINTR is retried from the same offset, so no bytes are skipped or written twice.
            if (errno == EINTR) continue;
            return std::unexpected(EntropyUnavailable{});
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace orvane::base

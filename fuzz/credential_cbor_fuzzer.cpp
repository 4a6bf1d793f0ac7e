// Credential bytes from outside in the CBOR form that proof-of-possession
// presentations carry. Whatever reads must write back to bytes that read to
// the same credential, in CBOR and in JSON alike: a difference is data the
// reader took in but a writer loses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/bytes.hpp"
#include "base/record/cbor_record.hpp"
#include "core/credential/credential_forms.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace orvane;

using fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const base::ByteView input(data, size);
    // The default limits, then tight ones that the same bytes must fail
    // cleanly under.
    (void)core::credential_from_cbor(input, base::CborLimits{.scratch = 16, .max_depth = 4});
    const auto credential = core::credential_from_cbor(input);
    if (!credential) return 0;

    base::Bytes written;
    core::write_credential_cbor(written, *credential);
    const auto reread = core::credential_from_cbor(written);
    require(reread.has_value() && *reread == *credential);

    const auto from_json = core::credential_from_json(core::credential_to_json(*credential));
    require(from_json.has_value() && *from_json == *credential);
    return 0;
}

// Signed records and tokens from outside, read by their own readers: trust
// configurations, rotation statements and key histories; approval evidence
// and approver directories; decision records and checkpoints; the proof-of-
// possession messages and delegation tokens in CBOR; the configuration file
// in TOML. The first byte chooses the reader. Whatever reads must write back
// to a form that reads to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/bytes.hpp"
#include "core/approval/approval_evidence.hpp"
#include "core/approval/approver_directory.hpp"
#include "core/config/config.hpp"
#include "core/decision/adr_checkpoint.hpp"
#include "core/decision/authz_decision.hpp"
#include "core/delegation/pop.hpp"
#include "core/delegation/token.hpp"
#include "core/trust/key_history.hpp"
#include "core/trust/rotation_statement.hpp"
#include "core/trust/signed_trust_config.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace orvane;

using fuzz::require;

template <class T>
void read_cbor(base::ByteView bytes) {
    const auto record = T::from_cbor(bytes);
    if (!record) return;
    const base::Bytes written = record->to_cbor();
    const auto reread = T::from_cbor(written);
    require(reread.has_value() && reread->to_cbor() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const base::ByteView bytes(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (data[0] % 11) {
    case 0: fuzz::json_round_trip<core::SignedTrustConfig>(text); break;
    case 1: fuzz::json_round_trip<core::RotationStatement>(text); break;
    case 2: fuzz::json_round_trip<core::KeyHistory>(text); break;
    case 3: fuzz::json_round_trip<core::ApprovalEvidence>(text); break;
    case 4: fuzz::json_round_trip<core::ApproverDirectory>(text); break;
    case 5: fuzz::json_round_trip<core::AuthzDecision>(text); break;
    case 6: fuzz::json_round_trip<core::AdrCheckpoint>(text); break;
    case 7: read_cbor<core::PopChallenge>(bytes); break;
    case 8: read_cbor<core::Presentation>(bytes); break;
    case 9: read_cbor<core::DelegationToken>(bytes); break;
    case 10: (void)core::OrvaneConfig::from_toml_str(text); break;
    }
    return 0;
}

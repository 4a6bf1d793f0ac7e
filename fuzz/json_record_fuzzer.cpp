// JSON text from outside read as records: the credential (flattened claims,
// an enumerated format, optional status, arrays of tools and gates) and
// other records with defaulted, enumerated and array fields, through the
// text reader and through the value-tree reader. The first byte chooses the
// record. Whatever reads must write back to text that reads to the same
// record; the two readers must agree on what they both accept. The text
// must tokenize the same through the reader's scanner as through nlohmann
// alone: same tokens, same failure.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/record/json_record.hpp"
#include "base/record/json_tokens.hpp"
#include "core/credential/claims.hpp"
#include "core/credential/credential.hpp"
#include "core/credential/credential_forms.hpp"
#include "core/identity/key.hpp"
#include "core/principal/principal_authorization.hpp"
#include "core/revocation/revocation.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace orvane;

using fuzz::require;

// Text, then value tree; both round trips through the writer.
template <class T>
void read_record(std::string_view text) {
    const auto from_text = base::from_json_text<T>(text);
    if (from_text) {
        const auto reread = base::from_json_text<T>(base::to_json_text(*from_text));
        require(reread.has_value() && *reread == *from_text);
        const auto pretty = base::from_json_text<T>(base::to_json_text(*from_text, base::JsonStyle::Pretty));
        require(pretty.has_value() && *pretty == *from_text);
    }
    const auto tree = base::parse_json_value(text);
    if (!tree) return;
    const auto from_tree = base::from_json_value<T>(*tree);
    if (from_tree && from_text) require(*from_tree == *from_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    require(base::read_json_tokens(text) == base::read_json_tokens_nlohmann(text));
    switch (data[0] % 6) {
    case 0: {
        read_record<core::CapabilityCredential>(text);
        // The credential's own reader, with its error mapping.
        if (const auto credential = core::credential_from_json(text)) {
            const auto reread = core::credential_from_json(core::credential_to_json(*credential));
            require(reread.has_value() && *reread == *credential);
        }
        break;
    }
    case 1: read_record<core::CredentialSubject>(text); break;
    case 2: read_record<core::CapabilityClaims>(text); break;
    case 3: read_record<core::PrincipalAuthorization>(text); break;
    case 4: read_record<core::PublicKey>(text); break;
    case 5: {
        // The list's reader inflates its bits within the declared size.
        if (const auto list = core::RevocationList::from_json(text)) {
            (void)list->is_revoked(0);
            (void)list->revocation_count();
            const auto reread = core::RevocationList::from_json(list->to_json());
            require(reread.has_value() && reread->to_json() == list->to_json());
        }
        break;
    }
    }
    return 0;
}

// The configuration from a TOML document: the sections' field tables, in
// declaration order (which is also the order of their positional form), and
// the reading of the document's top level.

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/toml_table_reader.hpp"

namespace orvane::core {
namespace {

// All identity keys are optional, so an empty identity table is accepted, and each missing key
// keeps the default IdentityConfig value.
constexpr TomlField<IdentityConfig> kIdentityFields[] = {
    toml_field<&IdentityConfig::did_method>("did_method", Need::Optional),
    toml_field<&IdentityConfig::key_algorithm>("key_algorithm", Need::Optional),
    toml_field<&IdentityConfig::web_host>("web_host", Need::Optional),
    toml_field<&IdentityConfig::web_path>("web_path", Need::Optional),
    toml_field<&IdentityConfig::cheqd_network>("cheqd_network", Need::Optional),
    toml_field<&IdentityConfig::indy_namespace>("indy_namespace", Need::Optional),
};

// A present delegation section names all three limits: a half-written one
// is more likely a mistake than a wish for the defaults.
constexpr TomlField<DelegationConfig> kDelegationFields[] = {
    toml_field<&DelegationConfig::max_depth>("max_depth", Need::Required),
    toml_field<&DelegationConfig::default_ttl_secs>("default_ttl_secs", Need::Required),
    toml_field<&DelegationConfig::max_ttl_secs>("max_ttl_secs", Need::Required),
};

// A trust table without minimum_trust_level fails with "missing field `minimum_trust_level`".
constexpr TomlField<TrustConfig> kTrustFields[] = {
    toml_field<&TrustConfig::minimum_trust_level>("minimum_trust_level", Need::Required),
};

constexpr TomlField<SignerConfig> kSignerFields[] = {
    toml_field<&SignerConfig::backend>("backend", Need::Optional),
    toml_field<&SignerConfig::key_id>("key_id", Need::Optional),
    toml_field<&SignerConfig::region>("region", Need::Optional),
};

// Every provider must give issuer and audience, so a positional provider needs at least the first
// two values. A one-element array fails as too short.
constexpr TomlField<IdpConfig> kIdpFields[] = {
    toml_field<&IdpConfig::issuer>("issuer", Need::Required),
    toml_field<&IdpConfig::audience>("audience", Need::Required),
    toml_field<&IdpConfig::jwks_ttl_secs>("jwks_ttl_secs", Need::Optional),
    toml_field<&IdpConfig::trust_level>("trust_level", Need::Optional),
    toml_field<&IdpConfig::discovery_url>("discovery_url", Need::Optional),
};

// The record is read into a temporary, and out is assigned only on success, so a failing section
// leaves its field untouched.
template <class Record, std::size_t N>
TomlStatus read_section(const toml::node& value, std::string_view record_name, const TomlField<Record> (&fields)[N],
                        Record& out) {
    auto record = read_toml_record(value, record_name, fields);
    if (!record) return std::unexpected(std::move(record.error()));
    out = std::move(*record);
    return {};
}

// idp must be a TOML array, written either as [[idp]] tables or inline. Each element is a table or
// a positional array, the first bad element stops the read, and out is replaced only once every
// provider has been read.
TomlStatus read_providers(const toml::node& value, std::vector<IdpConfig>& out) {
    const auto* array = value.as_array();
    if (array == nullptr) return std::unexpected(toml_invalid_type(value, "a sequence"));
    std::vector<IdpConfig> providers;
    providers.reserve(array->size());
    for (const toml::node& element : *array) {
        auto provider = read_toml_record(element, "IdpConfig", kIdpFields);
        if (!provider) return std::unexpected(std::move(provider.error()));
        providers.push_back(std::move(*provider));
    }
    out = std::move(providers);
    return {};
}

// Going in document order makes the reported fault the first one in the text. TOML forbids a key
// twice, so each section is read at most once.
TomlStatus read_document(const toml::table& root, OrvaneConfig& config) {
    for (const auto& [key, value] : entries_in_document_order(root)) {
        const std::string_view name = key->str();
        // A default-constructed TomlStatus is a success, so any top-level key other than the five
        // sections is skipped whatever it holds.
        TomlStatus status;
        if (name == "identity") {
            status = read_section(*value, "IdentityConfig", kIdentityFields, config.identity);
        } else if (name == "delegation") {
            status = read_section(*value, "DelegationConfig", kDelegationFields, config.delegation);
        } else if (name == "trust") {
            status = read_section(*value, "TrustConfig", kTrustFields, config.trust);
        } else if (name == "signer") {
            status = read_section(*value, "SignerConfig", kSignerFields, config.signer);
        } else if (name == "idp") {
            status = read_providers(*value, config.idp);
        }
        if (!status) return status;
    }
    return {};
}

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file, or the system's description of why it cannot be read.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    // The C library would stop the name at the first NUL and open another file.
    if (path.find('\0') != std::string::npos) return std::unexpected("path contains a NUL byte");
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    // fopen sets errno on failure, and the message is the system's wording for it.
    if (!file) return std::unexpected(std::generic_category().message(errno));
    std::string content;
    char buffer[16384];
    for (;;) {
        // A read shorter than the buffer means end of file or an error. A 40000-byte file reads
        // 16384, 16384 and then 7232 bytes, while a file of exactly 32768 bytes needs a third read
        // that returns 0.
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    // A directory opens, and fails only when read.
    if (std::ferror(file.get())) return std::unexpected(std::generic_category().message(errno));
    return content;
}

}  // namespace

// Syntax faults and field faults share one report, prefixed "TOML parse error: ". The config
// starts from its defaults, so absent sections keep them.
std::expected<OrvaneConfig, Error> OrvaneConfig::from_toml_str(std::string_view text) {
    const auto malformed = [&](const TomlFault& fault) {
        return std::unexpected(Error::malformed_claims("TOML parse error: " + toml_fault_report(text, fault)));
    };
    const auto document = parse_toml_document(text);
    if (!document) return malformed(document.error());
    OrvaneConfig config;
    if (auto status = read_document(*document, config); !status) return malformed(status.error());
    return config;
}

// UTF-8 is checked before parsing, so bad bytes are reported as an unreadable file with the path,
// not as a parse fault.
std::expected<OrvaneConfig, Error> OrvaneConfig::from_toml(const std::string& path) {
    const auto unreadable = [&](std::string_view reason) {
        return std::unexpected(
            Error::malformed_claims("failed to read config file '" + path + "': " + std::string(reason)));
    };
    const auto content = read_whole_file(path);
    if (!content) return unreadable(content.error());
    if (!base::is_valid_utf8(base::as_bytes(*content))) return unreadable("stream did not contain valid UTF-8");
    return from_toml_str(*content);
}

}  // namespace orvane::core

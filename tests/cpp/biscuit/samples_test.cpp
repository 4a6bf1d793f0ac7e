// The format's published conformance samples: every token must verify (or
// fail the same way), print back as recorded, and authorize as recorded.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "biscuit/authorizer.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/printer.hpp"
#include "biscuit/token.hpp"
#include "support/vector_files.hpp"
#include "unhurried.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

fs::path samples_dir() { return orvane::fixtures::vectors_dir() / "biscuit-samples"; }

using orvane::fixtures::read_file;

// The view points into s, so s must outlive it; here bytes stays alive for the whole testcase
// loop.
biscuit::ByteView view(const std::string& s) { return orvane::base::as_bytes(s); }

// Only two recorded format errors are known: Signature maps to InvalidSignature, and
// InvalidSignatureSize must also carry the recorded size as its number. Any other recorded format
// is reported as a test failure.
void expect_format_error(const std::expected<biscuit::Biscuit, biscuit::Error>& token, const json& format) {
    ASSERT_FALSE(token.has_value()) << "the token should not verify";
    if (format.contains("Signature")) {
        EXPECT_EQ(token.error().kind(), biscuit::ErrorKind::InvalidSignature) << token.error().message();
    } else if (format.contains("InvalidSignatureSize")) {
        EXPECT_EQ(token.error().kind(), biscuit::ErrorKind::InvalidSignatureSize) << token.error().message();
        EXPECT_EQ(token.error().number(), format["InvalidSignatureSize"].get<std::uint64_t>());
    } else {
        ADD_FAILURE() << "unexpected sample result " << format.dump();
    }
}

// Whether the printed code can be read back: the parser refuses unsafe rules,
// which one sample carries on purpose.
bool refused_as_unsafe(const std::expected<biscuit::BlockContent, biscuit::Error>& parsed) {
    // True only when parsing failed with InvalidRule; success and every other failure give false.
    return !parsed && parsed.error().kind() == biscuit::ErrorKind::InvalidRule;
}

// Looks through every validation of the testcase and returns true as soon as any of them records
// InvalidBlockRule; returns false when there are none.
bool expects_invalid_block_rule(const json& testcase) {
    for (const auto& [label, validation] : testcase["validations"].items()) {
        const json& result = validation["result"];
        if (result.contains("Err") && result["Err"].contains("FailedLogic") &&
            result["Err"]["FailedLogic"].contains("InvalidBlockRule")) {
            return true;
        }
    }
    return false;
}

// Per block, checks the symbols, the public keys as text, the external key (absent where the
// sample has null), the printed code, and that the printed code parses and prints back unchanged.
void expect_blocks(const biscuit::Biscuit& token, const json& blocks, bool unsafe_rules) {
    ASSERT_EQ(token.block_count(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const json& expected = blocks[i];
        const biscuit::TokenBlock& block = token.block(i);
        EXPECT_EQ(block.decoded.symbols, expected["symbols"].get<std::vector<std::string>>());
        std::vector<std::string> keys;
        for (const auto& k : block.decoded.public_keys) {
            keys.push_back(k.to_text());
        }
        EXPECT_EQ(keys, expected["public_keys"].get<std::vector<std::string>>());
        const auto external = token.external_key(i);
        if (expected["external_key"].is_null()) {
            EXPECT_FALSE(external.has_value());
        } else {
            ASSERT_TRUE(external.has_value());
            EXPECT_EQ(external->to_text(), expected["external_key"].get<std::string>());
        }
        const std::string code = expected["code"].get<std::string>();
        EXPECT_EQ(token.print_block(i), code);
        // The printed code parses back to the same content.
        auto reparsed = biscuit::parse_block(code);
        // Skips the round trip only when the sample is known to carry an unsafe rule and the
        // parser refused it for exactly that reason; any other parse failure still fails the test.
        if (unsafe_rules && refused_as_unsafe(reparsed)) {
            continue;
        }
        ASSERT_TRUE(reparsed.has_value()) << reparsed.error().message();
        EXPECT_EQ(biscuit::to_text(*reparsed), code);
    }
}

void expect_result(const biscuit::Biscuit& token, const json& validation) {
    biscuit::Authorizer authorizer;
    // The recorded results do not depend on the clock.
    authorizer.set_limits(biscuit_test::kUnhurried);
    auto added = authorizer.add_code(validation["authorizer_code"].get<std::string>());
    ASSERT_TRUE(added.has_value()) << added.error().message();
    const json& result = validation["result"];
    auto loaded = authorizer.add_token(token);
    // A token that fails to load becomes the outcome itself, so load errors are compared with the
    // recorded result just like authorization errors.
    std::expected<std::size_t, biscuit::Error> outcome =
        loaded ? authorizer.authorize() : std::unexpected(loaded.error());

    if (result.contains("Ok")) {
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        // On success the recorded value is the index of the policy that matched.
        EXPECT_EQ(*outcome, result["Ok"].get<std::size_t>());
        return;
    }
    ASSERT_FALSE(outcome.has_value()) << "authorized with policy " << *outcome;
    const biscuit::Error& error = outcome.error();
    const json& err = result["Err"];
    if (err.contains("Execution")) {
        // Overflow is the only execution error this code accepts.
        EXPECT_EQ(err["Execution"], "Overflow");
        EXPECT_EQ(error.kind(), biscuit::ErrorKind::Overflow) << error.message();
        return;
    }
    const json& logic = err["FailedLogic"];
    if (logic.contains("InvalidBlockRule")) {
        EXPECT_EQ(error.kind(), biscuit::ErrorKind::InvalidBlockRule) << error.message();
        // The recorded pair is the block index and the rule text, compared with the error's number
        // and detail.
        EXPECT_EQ(error.number(), logic["InvalidBlockRule"][0].get<std::uint64_t>());
        EXPECT_EQ(error.detail(), logic["InvalidBlockRule"][1].get<std::string>());
        return;
    }
    const json& unauthorized = logic["Unauthorized"];
    ASSERT_EQ(error.kind(), biscuit::ErrorKind::Unauthorized) << error.message();
    ASSERT_TRUE(error.policy().has_value());
    const json& policy = unauthorized["policy"];
    const bool allow = policy.contains("Allow");
    // The policy kind and index come from whichever of Allow or Deny the record holds.
    EXPECT_EQ(error.policy()->kind, allow ? biscuit::PolicyKind::Allow : biscuit::PolicyKind::Deny);
    EXPECT_EQ(error.policy()->index, (allow ? policy["Allow"] : policy["Deny"]).get<std::size_t>());
    std::vector<biscuit::FailedCheck> expected_checks;
    for (const json& c : unauthorized["checks"]) {
        // Block checks carry their block id; authorizer checks use std::nullopt for the block,
        // then the check id and rule text. The whole list must match in order.
        if (c.contains("Block")) {
            expected_checks.push_back({c["Block"]["block_id"].get<std::uint32_t>(),
                                       c["Block"]["check_id"].get<std::uint32_t>(),
                                       c["Block"]["rule"].get<std::string>()});
        } else {
            expected_checks.push_back({std::nullopt, c["Authorizer"]["check_id"].get<std::uint32_t>(),
                                       c["Authorizer"]["rule"].get<std::string>()});
        }
    }
    EXPECT_EQ(error.failed_checks(), expected_checks);
}

TEST(BiscuitSamples, EveryPublishedSamplePasses) {
    const fs::path dir = samples_dir();
    const fs::path index = dir / "samples.json";
    // A missing samples.json fails the test outright rather than skipping it.
    ASSERT_TRUE(fs::exists(index)) << "the Biscuit samples are missing: " << index;
    const json samples = json::parse(read_file(index));
    const auto root_bytes = orvane::base::hex_decode(samples["root_public_key"].get<std::string>());
    ASSERT_TRUE(root_bytes.has_value());
    const auto root = biscuit::PublicKey::from_bytes(biscuit::Algorithm::Ed25519, *root_bytes);
    ASSERT_TRUE(root.has_value());
    ASSERT_FALSE(samples["testcases"].empty());

    for (const json& testcase : samples["testcases"]) {
        const std::string filename = testcase["filename"].get<std::string>();
        SCOPED_TRACE(filename);
        const fs::path path = dir / filename;
        ASSERT_TRUE(fs::exists(path)) << "missing sample " << path;
        const std::string bytes = read_file(path);
        // Verification happens once per file; each validation then reads the same result.
        const auto token = biscuit::Biscuit::from_bytes(view(bytes), *root);

        for (const auto& [label, validation] : testcase["validations"].items()) {
            SCOPED_TRACE("validation '" + label + "'");
            const json& result = validation["result"];
            // When a validation records a format error, only the failure is compared; the block
            // and result checks are skipped.
            if (result.contains("Err") && result["Err"].contains("Format")) {
                expect_format_error(token, result["Err"]["Format"]);
                continue;
            }
            // Every other validation requires a verified token before its revocation ids, blocks
            // and result are compared.
            ASSERT_TRUE(token.has_value()) << token.error().message();
            std::vector<std::string> ids;
            for (const auto& id : token->revocation_ids()) {
                ids.push_back(orvane::base::hex_encode(id));
            }
            EXPECT_EQ(ids, validation["revocation_ids"].get<std::vector<std::string>>());
            expect_blocks(*token, testcase["token"], expects_invalid_block_rule(testcase));
            expect_result(*token, validation);
        }
    }
}

// Blocks written from a sample's printed code by our encoder are byte for
// byte the sample's blocks: the encoder is canonical.
TEST(BiscuitSamples, EncoderReproducesSampleBlocks) {
    const fs::path dir = samples_dir();
    ASSERT_TRUE(fs::exists(dir / "samples.json")) << "the Biscuit samples are missing";
    const json samples = json::parse(read_file(dir / "samples.json"));
    const auto root = biscuit::PublicKey::from_bytes(
        biscuit::Algorithm::Ed25519, *orvane::base::hex_decode(samples["root_public_key"].get<std::string>()));
    // Tokens that fail to verify are skipped here; their format errors are covered by the previous
    // test.
    for (const json& testcase : samples["testcases"]) {
        const std::string filename = testcase["filename"].get<std::string>();
        const std::string bytes = read_file(dir / filename);
        const auto token = biscuit::Biscuit::from_bytes(view(bytes), *root);
        if (!token) {
            continue;
        }
        SCOPED_TRACE(filename);
        // These tables are shared across the token's blocks, so each block is encoded with the
        // symbols and keys the earlier blocks declared.
        biscuit::SymbolTable symbols;
        biscuit::KeyTable keys;
        for (std::size_t i = 0; i < token->block_count(); ++i) {
            SCOPED_TRACE("block " + std::to_string(i));
            const biscuit::TokenBlock& block = token->block(i);
            auto content = biscuit::parse_block(testcase["token"][i]["code"].get<std::string>());
            // Stops at this block, because skipping it would leave its symbols out of the shared
            // tables and every later block would encode differently.
            if (expects_invalid_block_rule(testcase) && refused_as_unsafe(content)) {
                break;
            }
            ASSERT_TRUE(content.has_value()) << content.error().message();
            biscuit::Bytes encoded;
            // Third-party blocks are encoded with fresh tables of their own, apart from the shared
            // ones.
            if (block.external) {
                biscuit::SymbolTable own_symbols;
                biscuit::KeyTable own_keys;
                encoded = biscuit::encode_block(*content, own_symbols, own_keys, block.decoded.version);
            } else {
                encoded = biscuit::encode_block(*content, symbols, keys, block.decoded.version);
            }
            // Compared as hex strings so that a mismatch prints readably.
            EXPECT_EQ(orvane::base::hex_encode(encoded), orvane::base::hex_encode(block.data));
        }
    }
}

}  // namespace

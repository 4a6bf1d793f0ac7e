// Tampering with a three-hop token: every single-byte change of its Biscuit
// and of its CBOR form, and hops cut, swapped, repeated or signed by a key not
// their own. A change is accepted only where no signature reaches: the hop
// records' fields that no block signs (issue instants, later hops' budgets,
// fractions of a second); the letter case of a hexadecimal digit; and a key
// written as a byte string of its bytes, which the reader takes as the key
// itself.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using base::Bytes;
using core::DelegationToken;
using core::ErrorKind;
using fixtures::action_for;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::Succeeds;
using namespace fixtures::wire;

// ---------------------------------------------------------------- the layout of the CBOR form

// What a byte of the CBOR form belongs to.
enum class Region : std::uint8_t {
    Structure,   // heads, keys and values that a signature or a check covers
    KeyHead,     // the head of a map key outside the audit fields
    HexDigit,    // a digit of the Biscuit, a delegation key or an attestation
    AuditField,  // an entry (key and value) of a hop's tools, resources, budget,
                 // cost, instants or depth
};

// The token's CBOR form written again piece by piece, each byte labelled.
struct Layout {
    Bytes bytes;
    std::vector<Region> regions;

    void add(const Bytes& piece, Region region) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        regions.insert(regions.end(), piece.size(), region);
    }
    // A key: a text item whose one-byte head says "text of n bytes".
    void add_key(std::string_view key) {
        const Bytes key_item = item(std::string(key));
        add(Bytes(key_item.begin(), key_item.begin() + 1), Region::KeyHead);
        add(Bytes(key_item.begin() + 1, key_item.end()), Region::Structure);
    }
    // A text item: its head is structure, its characters hexadecimal digits.
    void add_hex_text(const Bytes& text_item, std::size_t digits) {
        const Bytes head(text_item.begin(), text_item.end() - static_cast<std::ptrdiff_t>(digits));
        add(head, Region::Structure);
        add(Bytes(text_item.end() - static_cast<std::ptrdiff_t>(digits), text_item.end()), Region::HexDigit);
    }
};

bool is_audit_key(const std::string& key) {
    return key == "tools" || key == "resources" || key == "budget_usd" || key == "max_action_cost" ||
           key == "issued_at" || key == "expires_at" || key == "depth";
}

Layout layout_of(const DelegationToken& token) {
    Layout layout;
    Bytes head;
    base::CborSink(head).begin_map(2);
    layout.add(head, Region::Structure);
    layout.add_key("biscuit");
    layout.add_hex_text(biscuit_item(token), token.biscuit.size() * 2);
    layout.add_key("hops");
    Bytes array_head;
    base::CborSink(array_head).begin_array(token.hops.size());
    layout.add(array_head, Region::Structure);
    for (const core::Hop& hop : token.hops) {
        Bytes map_head;
        base::CborSink(map_head).begin_map(10);
        layout.add(map_head, Region::Structure);
        for (const Entry& e : hop_entries(hop)) {
            const Region region = is_audit_key(e.key) ? Region::AuditField : Region::Structure;
            if (region == Region::AuditField) {
                layout.add(item(e.key), region);
            } else {
                layout.add_key(e.key);
            }
            if (e.key == "delegation_public") {
                layout.add_hex_text(e.value, hop.delegation_public.size() * 2);
            } else if (e.key == "attestation") {
                layout.add_hex_text(e.value, hop.attestation.size() * 2);
            } else {
                layout.add(e.value, region);
            }
        }
    }
    return layout;
}

// Whether the decoded token carries exactly the original's authority: the
// same Biscuit, and hops bound to the same agents, keys and attestations.
bool same_authority(const DelegationToken& read, const DelegationToken& original) {
    if (read.biscuit != original.biscuit || read.hops.size() != original.hops.size()) return false;
    for (std::size_t i = 0; i < read.hops.size(); ++i) {
        const core::Hop& a = read.hops[i];
        const core::Hop& b = original.hops[i];
        if (a.agent_did != b.agent_did || a.delegation_public != b.delegation_public || a.attestation != b.attestation)
            return false;
    }
    return true;
}

// Whether the read token's hop records state what the original's state in
// every field a block signs.
bool same_signed_fields(const DelegationToken& read, const DelegationToken& original) {
    for (std::size_t i = 0; i < read.hops.size(); ++i) {
        if (!fixtures::same_signed_record(read.hops[i], original.hops[i], i)) return false;
    }
    return true;
}

// A key written as a byte string of the same bytes (major type 2 for 3),
// which the reader takes as the key.
bool is_byte_string_key(std::uint8_t original, std::uint8_t changed) {
    return (original >> 5) == 3 && changed == original - 0x20;
}

bool is_case_flip(std::uint8_t original, std::uint8_t changed) {
    return std::isxdigit(original) && std::isalpha(original) && std::tolower(changed) == std::tolower(original) &&
           changed != original;
}

// The chain every test tampers with: three hops, read allowed at the end.
struct DelegationTampering : ::testing::Test {
    DelegationSetup s;
    DelegationToken token = s.three_hops();
    core::Action action = action_for("read");

    std::expected<void, core::Error> verdict(const DelegationToken& candidate) const {
        return candidate.verify_rooted(action, s.vc, s.anchor);
    }
};

TEST_F(DelegationTampering, OriginalVerifies) {
    ASSERT_THAT(verdict(token), Succeeds());
    const Layout layout = layout_of(token);
    EXPECT_EQ(base::hex_encode(layout.bytes), base::hex_encode(token.to_cbor()));
}

TEST_F(DelegationTampering, EverySingleByteChangeOfTheBiscuitIsRefused) {
    std::size_t refused_reading = 0;
    std::size_t refused_verifying = 0;
    for (std::size_t i = 0; i < token.biscuit.size(); ++i) {
        for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            Bytes changed = token.biscuit;
            changed[i] ^= mask;
            const auto read = core::hydrate(fixtures::unhydrated(changed, token.hops));
            if (!read) {
                ++refused_reading;
                continue;
            }
            EXPECT_THAT(verdict(*read), ::testing::Not(Succeeds())) << "byte " << i << " mask " << int(mask);
            ++refused_verifying;
        }
    }
    EXPECT_EQ(refused_reading + refused_verifying, token.biscuit.size() * 2);
}

TEST_F(DelegationTampering, EverySingleByteChangeOfTheCborFormIsRefusedOutsideAuditFields) {
    const Layout layout = layout_of(token);
    ASSERT_EQ(layout.bytes, token.to_cbor());
    std::size_t harmless_audit = 0;
    std::size_t harmless_case = 0;
    std::size_t harmless_byte_key = 0;
    for (std::size_t i = 0; i < layout.bytes.size(); ++i) {
        for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x20}}) {
            Bytes changed = layout.bytes;
            changed[i] ^= mask;
            const auto read = DelegationToken::from_cbor(changed);
            if (!read) {
                EXPECT_THAT(read, ErrorIs(ErrorKind::Cbor));
                continue;
            }
            const bool audit = layout.regions[i] == Region::AuditField;
            const bool case_flip = layout.regions[i] == Region::HexDigit && is_case_flip(layout.bytes[i], changed[i]);
            const bool byte_key =
                layout.regions[i] == Region::KeyHead && is_byte_string_key(layout.bytes[i], changed[i]);
            if (same_authority(*read, token) && (audit || case_flip || byte_key)) {
                // Nothing signed changed, in the Biscuit or in the records.
                EXPECT_EQ(read->vc_id, token.vc_id);
                EXPECT_TRUE(same_signed_fields(*read, token)) << "byte " << i << " mask " << int(mask);
                EXPECT_THAT(verdict(*read), Succeeds()) << "byte " << i << " mask " << int(mask);
                ++(audit ? harmless_audit : case_flip ? harmless_case : harmless_byte_key);
                continue;
            }
            EXPECT_THAT(verdict(*read), ::testing::Not(Succeeds()))
                << "byte " << i << " mask " << int(mask) << " region " << int(layout.regions[i]);
        }
    }
    // Each kind of harmless change occurs, so the loop above did meet them.
    EXPECT_GT(harmless_audit, 0u);
    EXPECT_GT(harmless_case, 0u);
    EXPECT_EQ(harmless_byte_key, 2 + 3 * token.hops.size());
}

TEST_F(DelegationTampering, HopsCutSwappedOrRepeatedAreRefused) {
    const auto entries = all_hop_entries(token);
    const Bytes biscuit = biscuit_item(token);
    struct Case {
        std::string name;
        std::vector<std::vector<Entry>> hops;
    };
    const std::vector<Case> cases = {
        {"first cut", {entries[1], entries[2]}},
        {"middle cut", {entries[0], entries[2]}},
        {"last cut", {entries[0], entries[1]}},
        {"middle and last swapped", {entries[0], entries[2], entries[1]}},
        {"first and last swapped", {entries[2], entries[1], entries[0]}},
        {"middle repeated", {entries[0], entries[1], entries[1], entries[2]}},
        {"middle in place of last", {entries[0], entries[1], entries[1]}},
        {"last repeated", {entries[0], entries[1], entries[2], entries[2]}},
        {"first only", {entries[0]}},
    };
    for (const Case& c : cases) {
        const auto read = DelegationToken::from_cbor(token_bytes(biscuit, c.hops));
        if (read) {
            EXPECT_THAT(verdict(*read), ::testing::Not(Succeeds())) << c.name;
        } else {
            EXPECT_THAT(read, ErrorIs(ErrorKind::Cbor)) << c.name;
        }
    }
}

TEST_F(DelegationTampering, HopSignedByAnotherKeyThanItsOwnIsRefused) {
    // The third agent signs the block that names the second agent, whose hop
    // record (valid DID, key and attestation) claims it.
    const DelegationToken minted = s.mint(core::Scope::with_budget_and_depth({"read"}, std::nullopt, 2));
    const core::Hop claimed = DelegationSetup::hop_of(s.second, 1);
    auto block = biscuit::parse_block(
        "hop({d}); check if operation($op), [\"read\"].contains($op); check if time($t), $t <= {expiry};",
        {{"d", biscuit::string(s.second.did())}, {"expiry", core::date_literal(claimed.expires_at)}});
    ASSERT_TRUE(block.has_value());
    const DelegationToken forged =
        fixtures::unhydrated(s.with_block_signed_by(minted, *block, s.third), {minted.hops[0], claimed});
    const auto read = DelegationToken::from_cbor(forged.to_cbor());
    ASSERT_THAT(read, Succeeds());
    EXPECT_THAT(verdict(*read),
                ErrorIs(ErrorKind::BiscuitSignature,
                        "biscuit signature invalid: block 1 signer does not match the hop delegation key"));
}

}  // namespace

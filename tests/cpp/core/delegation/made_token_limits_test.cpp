// A token just made is not read back from its bytes, so the limits reading
// would apply must be applied to it directly, with the same errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using core::DelegationToken;
using core::ErrorKind;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using ::testing::HasSubstr;

TEST(MadeTokenLimits, AMintedTokenLargerThanAReaderTakesIsRefused) {
    std::vector<std::string> tools;
    for (int i = 0; i < 90'000; ++i) tools.push_back("tool-" + std::to_string(i));
    const DelegationSetup s(fixtures::capability_claims(tools));
    const auto minted =
        DelegationToken::mint(s.vc, core::Scope::with_budget_and_depth(tools, std::nullopt, 1), 600, s.root);
    EXPECT_THAT(minted, ErrorIs(ErrorKind::BiscuitSignature, HasSubstr("the limit is 1048576")));
}

}  // namespace

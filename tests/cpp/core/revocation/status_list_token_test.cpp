#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/deflate.hpp"
#include "core/revocation/revocation.hpp"

// What a status-list token read unverified turns into must be written back
// in forms that read again: the signature text is kept as it stands, so it
// decides whether the list's JSON form holds valid JSON.
namespace orvane::core {
namespace {

std::string b64(std::string_view text) { return base::base64url_encode(base::as_bytes(text)); }

std::string token_with_signature(std::string_view signature) {
    const auto lst = base::base64url_encode(*base::deflate_raw(base::Bytes{0x80}, 6));
    return b64(R"({"alg":"EdDSA","kid":"did:key:z6Mk","typ":"statuslist+jwt"})") + "." +
           b64(R"({"iat":1714564800,"status_list":{"bits":1,"lst":")" + lst + R"("},"sub":"urn:l"})") + "." +
           std::string(signature);
}

TEST(StatusListToken, SignatureTextsReadBackInEveryForm) {
    for (const std::string signature : {"c2ln", "c2ln.more", "c2ln~x", "s\x01g", "\xc3\xa9t\xc3\xa9"}) {
        SCOPED_TRACE(signature);
        const auto list = RevocationList::from_status_list_token(token_with_signature(signature));
        ASSERT_TRUE(list) << list.error().message();
        EXPECT_EQ(list->signature(), signature);
        const auto from_json = RevocationList::from_json(list->to_json());
        ASSERT_TRUE(from_json) << from_json.error().message();
        EXPECT_EQ(from_json->to_json(), list->to_json());
        const auto from_token = RevocationList::from_status_list_token(list->to_status_list_token());
        ASSERT_TRUE(from_token) << from_token.error().message();
        EXPECT_EQ(from_token->to_json(), list->to_json());
    }
}

// Found by fuzzing: a signature text that is not UTF-8 was kept, and the
// list's JSON form then carried it into a document its own reader refuses.
TEST(StatusListToken, SignatureTextThatIsNotUtf8IsRefused) {
    for (const std::string signature : {"c2ln\xff", "\xc3", "c2ln.\xed\xa0\x80", "\xc0\xaf"}) {
        SCOPED_TRACE(testing::PrintToString(signature));
        const auto list = RevocationList::from_status_list_token(token_with_signature(signature));
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().kind(), ErrorKind::RevocationListSignatureInvalid);
        EXPECT_EQ(list.error().message(), "revocation list signature invalid");
    }
}

}  // namespace
}  // namespace orvane::core

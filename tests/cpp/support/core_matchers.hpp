#pragma once

// Matchers for the results of core operations, std::expected<T, core::Error>:
//
//     EXPECT_THAT(result, ErrorIs(ErrorKind::VcProof, "VC proof verification failed: ..."));
//     EXPECT_THAT(result, ErrorIs(ErrorKind::Json, ::testing::StartsWith("JSON error: ")));
//     EXPECT_THAT(result, ErrorIs(ErrorKind::InvalidKey));  // any message
//     ASSERT_THAT(result, Succeeds());
//
// A plain message is compared exactly with the rendered text
// (Error::message()); any string matcher may stand in its place. On a
// mismatch the actual kind and message are printed (by PrintTo below), never
// the value a successful result holds: it may carry key material.

#include <gmock/gmock.h>

#include <expected>
#include <ostream>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace orvane::core {

// How GoogleTest prints errors and results in failure messages (found by
// argument-dependent lookup, also for std::expected<T, Error>):
// error VcProof "VC proof verification failed: ...".
inline void PrintTo(const Error& error, std::ostream* os) {
    *os << "error " << error_kind_name(error.kind()) << " \"" << error.message() << "\"";
}

template <class T>
void PrintTo(const std::expected<T, Error>& result, std::ostream* os) {
    if (result) {
        *os << "a value";
    } else {
        PrintTo(result.error(), os);
    }
}

}  // namespace orvane::core

namespace orvane::fixtures {

class ErrorIsMatcher {
public:
    ErrorIsMatcher(core::ErrorKind kind, ::testing::Matcher<const std::string&> message)
        : kind_(kind), message_(std::move(message)) {}

    // The actual error is printed beside the explanation (PrintTo below), so
    // the explanation says only what differs.
    bool MatchAndExplain(const core::Error& error, ::testing::MatchResultListener* listener) const {
        if (error.kind() != kind_) {
            *listener << "whose kind differs";
            return false;
        }
        if (!message_.Matches(error.message())) {
            *listener << "whose message differs";
            return false;
        }
        return true;
    }

    template <class T>
    bool MatchAndExplain(const std::expected<T, core::Error>& result, ::testing::MatchResultListener* listener) const {
        return result ? false : MatchAndExplain(result.error(), listener);
    }

    void DescribeTo(std::ostream* os) const {
        *os << "holds an error of kind " << core::error_kind_name(kind_) << " whose message ";
        message_.DescribeTo(os);
    }

    void DescribeNegationTo(std::ostream* os) const {
        *os << "does not hold an error of kind " << core::error_kind_name(kind_) << " whose message ";
        message_.DescribeTo(os);
    }

private:
    core::ErrorKind kind_;
    ::testing::Matcher<const std::string&> message_;
};

// An error of `kind` whose rendered message is `message` (or matches it).
inline ::testing::PolymorphicMatcher<ErrorIsMatcher> ErrorIs(core::ErrorKind kind,
                                                             ::testing::Matcher<const std::string&> message) {
    return ::testing::MakePolymorphicMatcher(ErrorIsMatcher(kind, std::move(message)));
}

// An error of `kind`, whatever its message.
inline ::testing::PolymorphicMatcher<ErrorIsMatcher> ErrorIs(core::ErrorKind kind) {
    return ErrorIs(kind, ::testing::A<const std::string&>());
}

class SucceedsMatcher {
public:
    template <class T>
    bool MatchAndExplain(const std::expected<T, core::Error>& result, ::testing::MatchResultListener*) const {
        return result.has_value();
    }

    void DescribeTo(std::ostream* os) const { *os << "holds a value"; }
    void DescribeNegationTo(std::ostream* os) const { *os << "holds an error"; }
};

// A result that holds a value (or, for std::expected<void, Error>, success).
inline ::testing::PolymorphicMatcher<SucceedsMatcher> Succeeds() {
    return ::testing::MakePolymorphicMatcher(SucceedsMatcher());
}

}  // namespace orvane::fixtures

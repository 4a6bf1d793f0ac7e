/*
 * Tests the conversions between Python objects and C++ values, the mapping of core errors to
 * Python exceptions, and the JSON conversion, all inside one embedded interpreter that a gtest
 * global environment starts before any test runs. Each conversion takes an argument name, which
 * its TypeError messages carry as the prefix "argument 'name': ". The raised helper catches the
 * pending Python exception and reduces it to its type name and message, so most checks compare a
 * pair of strings.
 */
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <limits>
#include <string>

#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/json_value.hpp"

namespace orvane::python {
namespace {

// One interpreter for the whole test program.
class Interpreter : public ::testing::Environment {
public:
    // Building the interpreter in the optional here, rather than at static initialisation, starts
    // it when gtest runs its environments, before the first test.
    void SetUp() override { guard_.emplace(); }
    // Ends the interpreter once every test has run.
    void TearDown() override { guard_.reset(); }

private:
    std::optional<py::scoped_interpreter> guard_;
};
// gtest takes ownership of the environment; the pointer is kept only so that registration runs
// during static initialisation.
const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

py::object eval(const char* expression) { return py::eval(expression); }

// Runs `body`, which must raise; returns (exception type name, message).
template <class F>
std::pair<std::string, std::string> raised(F&& body) {
    // If body returns normally, a test failure is recorded and an empty pair is returned, so the
    // caller's comparison fails as well.
    try {
        body();
    } catch (py::error_already_set& error) {
        // The first string is the exception class's __name__ and the second is str() of the
        // exception value.
        return {py::str(error.type().attr("__name__")).cast<std::string>(), py::str(error.value()).cast<std::string>()};
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

TEST(Convert, TextBytesAndBool) {
    // The result is UTF-8: the escaped character becomes the two bytes C3 A9.
    EXPECT_EQ(to_text(eval("'h\\u00e9'"), "x"), "h\xc3\xa9");
    // A bytes object is not taken as text, and the message names the argument.
    EXPECT_EQ(raised([] { to_text(eval("b'x'"), "did"); }),
              (std::pair<std::string, std::string>{
                  "TypeError", "argument 'did': 'bytes' object cannot be converted to 'PyString'"}));
    // A lone surrogate has no UTF-8 form, so Python's own UnicodeEncodeError comes through instead
    // of a TypeError.
    EXPECT_EQ(raised([] { to_text(eval("'\\ud800'"), "x"); }).first, "UnicodeEncodeError");

    EXPECT_EQ(to_bytes(eval("b'\\x00\\xff'"), "x"), (base::Bytes{0x00, 0xff}));
    // Only an exact bytes object is taken; bytearray is refused.
    EXPECT_EQ(raised([] { to_bytes(eval("bytearray(b'x')"), "message"); }).second,
              "argument 'message': 'bytearray' object cannot be converted to 'PyBytes'");
    EXPECT_EQ(raised([] { to_bytes(eval("'x'"), "message"); }).first, "TypeError");

    EXPECT_TRUE(to_bool(eval("True"), "x"));
    // Bool is strict: the int 1 is refused, whereas to_u64 below does take True as 1.
    EXPECT_EQ(raised([] { to_bool(eval("1"), "strict"); }).second,
              "argument 'strict': 'int' object cannot be converted to 'PyBool'");
}

TEST(Convert, TextListsRefuseALoneString) {
    // Both lists and tuples are taken.
    EXPECT_EQ(to_text_list(eval("['a', 'b']"), "tools"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(to_text_list(eval("('a',)"), "tools"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(to_text_list(eval("[]"), "tools").empty());
    // A lone str is itself a sequence of strings in Python, but it is refused, so 'ab' never turns
    // into ["a", "b"].
    EXPECT_EQ(raised([] { to_text_list(eval("'ab'"), "tools"); }).second,
              "argument 'tools': Can't extract `str` to `Vec`");
    // A bad element is reported under the list's own argument name.
    EXPECT_EQ(raised([] { to_text_list(eval("['a', 1]"), "tools"); }).second,
              "argument 'tools': 'int' object cannot be converted to 'PyString'");
    // A set and None are both refused with TypeError.
    EXPECT_EQ(raised([] { to_text_list(eval("{'a'}"), "tools"); }).first, "TypeError");
    EXPECT_EQ(raised([] { to_text_list(eval("None"), "tools"); }).first, "TypeError");
}

TEST(Convert, IntegersAndTheirRanges) {
    // Each bound is checked at its exact edge: the unsigned maximum, 255 for eight bits, and the
    // signed minimum.
    EXPECT_EQ(to_u64(eval("2**64 - 1"), "x"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(to_u64(eval("True"), "x"), 1u);
    EXPECT_EQ(to_unsigned<std::uint8_t>(eval("255"), "x"), 255);
    EXPECT_EQ(to_i64(eval("-2**63"), "x"), std::numeric_limits<std::int64_t>::min());

    struct Case {
        const char* expression;
        int bits;  // 8, 32 or 64 unsigned; -64 signed
        const char* type;
    };
    // The OverflowError cases are one past each maximum and negative values for unsigned targets;
    // a float, a string and None give TypeError instead.
    const Case cases[] = {
        {"256", 8, "OverflowError"}, {"2**32", 32, "OverflowError"}, {"2**64", 64, "OverflowError"},
        {"-1", 64, "OverflowError"}, {"-1", 8, "OverflowError"},     {"2**63", -64, "OverflowError"},
        {"1.0", 64, "TypeError"},    {"'1'", 32, "TypeError"},       {"None", 8, "TypeError"},
    };
    for (const auto& c : cases) {
        const auto [type, message] = raised([&] {
            const py::object value = eval(c.expression);
            // Any bits value other than 8, 32 or 64 falls to the signed 64-bit conversion.
            switch (c.bits) {
            case 8: to_unsigned<std::uint8_t>(value, "depth"); break;
            case 32: to_unsigned<std::uint32_t>(value, "depth"); break;
            case 64: to_u64(value, "depth"); break;
            default: to_i64(value, "depth"); break;
            }
        });
        EXPECT_EQ(type, c.type) << c.expression;
        // Only TypeError messages are checked for the argument prefix; the text of OverflowError
        // messages is not checked.
        if (type == std::string("TypeError")) {
            // rfind from position 0 returns 0 only when the message starts with the prefix.
            EXPECT_EQ(message.rfind("argument 'depth': ", 0), 0u) << message;
        }
    }
}

TEST(Convert, InstantsAreUtcDatetimes) {
    py::exec("import datetime as dt");
    // The expressions call __import__ themselves, so they do not depend on the namespace that the
    // exec above imported into.
    const auto instant = to_instant(eval("__import__('datetime').datetime(2024, 2, 29, 23, 59, 58, 123456, "
                                         "tzinfo=__import__('datetime').timezone.utc)"),
                                    "at");
    EXPECT_EQ(instant.unix_seconds, 1709251198);
    // Microseconds are scaled to nanoseconds: 123456 becomes 123456000.
    EXPECT_EQ(instant.nanos, 123456000u);
    // A timezone with a zero offset counts as UTC, and one second before the Unix epoch gives -1
    // seconds.
    EXPECT_EQ(to_instant(eval("__import__('datetime').datetime(1969, 12, 31, 23, 59, 59, "
                              "tzinfo=__import__('datetime').timezone(__import__('datetime').timedelta(0)))"),
                         "at")
                  .unix_seconds,
              -1);

    // A naive datetime is a TypeError.
    EXPECT_EQ(raised([] { to_instant(eval("__import__('datetime').datetime(2024, 1, 1)"), "expires"); }),
              (std::pair<std::string, std::string>{"TypeError",
                                                   "argument 'expires': expected a datetime with non-None tzinfo"}));
    // An aware datetime with a non-zero offset is a ValueError, and its message carries no
    // argument prefix.
    EXPECT_EQ(raised([] {
                  to_instant(eval("__import__('datetime').datetime(2024, 1, 1, tzinfo=__import__('datetime').timezone("
                                  "__import__('datetime').timedelta(hours=1)))"),
                             "expires");
              }),
              (std::pair<std::string, std::string>{"ValueError", "expected datetime.timezone.utc"}));
    // An integer timestamp and a plain date are both refused.
    EXPECT_EQ(raised([] { to_instant(eval("1700000000"), "expires"); }).first, "TypeError");
    EXPECT_EQ(raised([] { to_instant(eval("__import__('datetime').date(2024, 1, 1)"), "expires"); }).first,
              "TypeError");

    // Results carry UTC and drop what is finer than a microsecond.
    const py::object back = from_instant({-1, 999999999});
    // A nanosecond value of 999999999 is cut to 999999 microseconds rather than rounded up, which
    // would carry into the next second.
    EXPECT_EQ(py::str(py::repr(back)).cast<std::string>(),
              "datetime.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=datetime.timezone.utc)");
    // In a round trip the sub-microsecond part is lost: 123456789 comes back as 123456000.
    EXPECT_EQ(to_instant(from_instant({1709251198, 123456789}), "x"), (base::Instant{1709251198, 123456000}));
    EXPECT_EQ(raised([] { from_instant({253402300800, 0}); }).first, "ValueError");  // year 10000
    // The first and last seconds datetime holds, and dates far outside them,
    // whose years do not fit the 16 bits of a calendar year.
    EXPECT_EQ(py::str(py::repr(from_instant({-62135596800, 0}))).cast<std::string>(),
              "datetime.datetime(1, 1, 1, 0, 0, tzinfo=datetime.timezone.utc)");
    EXPECT_EQ(py::str(py::repr(from_instant({253402300799, 999999999}))).cast<std::string>(),
              "datetime.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=datetime.timezone.utc)");
    // Every one of these out-of-range values is expected to raise the same ValueError, with the
    // message checked in full.
    for (const std::int64_t seconds : {std::int64_t{-62135596801}, std::int64_t{2005980768000},  // 0000, 65537-01-01
                                       std::int64_t{-8334601228800}, std::int64_t{8210298412799}}) {
        EXPECT_EQ(raised([&] {
                      from_instant({seconds, 0});
                  }),
                  (std::pair<std::string, std::string>{"ValueError", "timestamp is out of the range of datetime"}))
            << seconds;
    }
}

TEST(Convert, BorrowFlagRefusesConflictingAccess) {
    // Any number of shared borrows may be held together, while a mutable borrow excludes every
    // other borrow; each guard releases its borrow when it is destroyed.
    BorrowFlag flag;
    {
        auto reader = flag.borrow();
        auto second_reader = flag.borrow();
        // A mutable borrow is refused while readers hold the flag.
        EXPECT_EQ(raised([&] { auto writer = flag.borrow_mut(); }),
                  (std::pair<std::string, std::string>{"RuntimeError", "Already borrowed"}));
    }
    {
        auto writer = flag.borrow_mut();
        EXPECT_EQ(raised([&] { auto reader = flag.borrow(); }),
                  (std::pair<std::string, std::string>{"RuntimeError", "Already mutably borrowed"}));
        // A second writer gets the same message as a writer that meets readers.
        EXPECT_EQ(raised([&] { auto other = flag.borrow_mut(); }).second, "Already borrowed");
    }
    // Succeeds because both scopes above have destroyed their guards.
    auto writer = flag.borrow_mut();  // free again once the guards are gone
}

// Each core::Error kind raises a specific Python class; the test checks the class name, its first
// base's name, and that args is exactly the error's message.
TEST(Errors, EachKindRaisesItsClassWithTheMessageAsOnlyArgument) {
    struct Case {
        core::Error error;
        const char* cls;
        const char* base;
    };
    // Several kinds share a class; for example, principal_mismatch and acting_for_mismatch both
    // raise PrincipalMismatchError, and some kinds raise OrvaneError directly, whose base is
    // Exception.
    const Case cases[] = {
        {core::Error::credential_expired("2026-01-01T00:00:00+00:00"), "CredentialExpiredError", "CredentialError"},
        {core::Error::consent_violation("x"), "ConsentViolationError", "CredentialError"},
        {core::Error::principal_mismatch("a", "b"), "PrincipalMismatchError", "DelegationError"},
        {core::Error::acting_for_mismatch(std::nullopt, "b"), "PrincipalMismatchError", "DelegationError"},
        {core::Error::revocation_list_stale(1, "t", 0), "OrvaneError", "Exception"},
        {core::Error::crypto("x"), "OrvaneError", "Exception"},
        {core::Error::entropy_unavailable(), "OrvaneError", "Exception"},
        {core::Error::cbor("Syntax(0)"), "SerializationError", "OrvaneError"},
        {core::Error::out_of_bounds("f", "d"), "ValidationError", "OrvaneError"},
        {core::Error::invalid_key("k"), "DidError", "OrvaneError"},
        {core::Error::token_expired(3), "TokenExpiredError", "DelegationError"},
        {core::Error::revocation_index_out_of_bounds(1, 1), "RevocationError", "OrvaneError"},
    };
    for (const auto& c : cases) {
        try {
            raise_error(c.error);
            // raise_error is expected to throw; reaching this line counts as a failure.
            ADD_FAILURE() << "nothing raised";
        } catch (py::error_already_set& e) {
            EXPECT_EQ(py::str(e.type().attr("__name__")).cast<std::string>(), c.cls);
            // Only the first entry of __bases__ is compared.
            EXPECT_EQ(py::str(e.type().attr("__bases__")[py::int_(0)].attr("__name__")).cast<std::string>(), c.base);
            const py::tuple args = e.value().attr("args");
            ASSERT_EQ(args.size(), 1u);
            EXPECT_EQ(args[0].cast<std::string>(), c.error.message());
        }
    }
}

// translate_exception records a Python error for a stray C++ exception instead of throwing it.
TEST(Errors, UnexpectedCppExceptionsBecomeThePanicException) {
    try {
        try {
            throw std::logic_error("broken invariant");
        } catch (...) {
            translate_exception(std::current_exception());
        }
    } catch (...) {
        ADD_FAILURE() << "the panic is set, not thrown";
    }
    ASSERT_TRUE(PyErr_Occurred());
    // Constructing error_already_set fetches the pending Python error, which clears the error
    // indicator.
    py::error_already_set error;
    EXPECT_TRUE(
        py::reinterpret_borrow<py::object>(PyExc_BaseException).attr("__subclasscheck__")(error.type()).cast<bool>());
    // The class derives from BaseException but not from Exception, so a Python "except Exception"
    // does not catch it.
    EXPECT_FALSE(PyObject_IsSubclass(error.type().ptr(), PyExc_Exception));
    EXPECT_EQ(py::str(error.value()).cast<std::string>(), "broken invariant");
}

// Integers keep their form: non-negative ones become unsigned, negative ones signed, and 2**64 - 1
// fits as unsigned. 1.0 stays a float, and -0.0 keeps its sign bit.
TEST(JsonValue, RoundTripKeepsNumberFormsAndKeyOrder) {
    const py::object value = eval("{'b': [1, -1, 1.0, -0.0, 2**64 - 1, None, True], 'a': 'x'}");
    const nlohmann::json tree = py_to_json(value);
    EXPECT_TRUE(tree["b"][0].is_number_unsigned());
    EXPECT_TRUE(tree["b"][1].is_number_integer() && !tree["b"][1].is_number_unsigned());
    EXPECT_TRUE(tree["b"][2].is_number_float());
    EXPECT_TRUE(std::signbit(tree["b"][3].get<double>()));
    const py::object back = json_to_py(tree);
    // Keys come back sorted, 'a' before 'b', because nlohmann::json's default object type keeps
    // its keys ordered.
    EXPECT_EQ(py::str(py::repr(back)).cast<std::string>(),
              "{'a': 'x', 'b': [1, -1, 1.0, -0.0, 18446744073709551615, None, True]}");
}

}  // namespace
}  // namespace orvane::python

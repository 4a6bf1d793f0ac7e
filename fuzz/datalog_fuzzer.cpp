// Datalog text from outside: the parser, the printer's round trip (what it
// prints must parse back to the same statements), and the evaluator under
// tight limits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "biscuit/authorizer.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/printer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto source = biscuit::parse_authorizer(text);
    if (!source) {
        (void)biscuit::parse_block(text);
        return 0;
    }
    const std::string printed = biscuit::to_text(source->block);
    auto reparsed = biscuit::parse_block(printed);
    if (!reparsed || !(*reparsed == source->block)) {
        std::abort();  // the printer wrote text that does not mean what it printed
    }
    for (const biscuit::Policy& p : source->policies) {
        auto policy = biscuit::parse_policy(biscuit::to_text(p));
        if (!policy || !(*policy == p)) {
            std::abort();
        }
    }
    biscuit::Authorizer authorizer;
    authorizer.set_limits({200, 20, std::chrono::milliseconds(20)});
    if (authorizer.add_code(text)) {
        (void)authorizer.authorize();
    }
    return 0;
}

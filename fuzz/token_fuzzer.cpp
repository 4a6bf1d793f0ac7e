// Token bytes from outside: the envelope reader and signature checks, and the
// block decoder behind them (which random bytes rarely reach through valid
// signatures, so it is also fed directly), then the authorizer over whatever
// decodes.

#include <cstddef>
#include <cstdint>

#include "biscuit/authorizer.hpp"
#include "biscuit/printer.hpp"
#include "biscuit/token.hpp"
#include "biscuit/wire.hpp"

namespace {

const biscuit::KeyPair& root() {
    static const biscuit::KeyPair key =
        *biscuit::KeyPair::from_private_key(biscuit::Algorithm::Ed25519, biscuit::Bytes(32, 1));
    return key;
}

void authorize(const biscuit::Biscuit& token) {
    biscuit::Authorizer authorizer;
    authorizer.set_limits({200, 20, std::chrono::milliseconds(20)});
    if (!authorizer.add_token(token)) {
        return;
    }
    (void)authorizer.add_code("resource(\"file1\"); operation(\"read\"); allow if true;");
    (void)authorizer.authorize();
    (void)authorizer.query("data($x) <- right($x)");
    for (std::size_t i = 0; i < token.block_count(); ++i) {
        (void)token.print_block(i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const biscuit::ByteView bytes(data, size);
    if (auto token = biscuit::Biscuit::from_bytes(bytes, root().public_key())) {
        authorize(*token);
        (void)token->to_bytes();
    }
    for (const bool third_party : {false, true}) {
        biscuit::SymbolTable symbols;
        biscuit::KeyTable keys;
        auto decoded = biscuit::decode_block(bytes, symbols, keys, third_party);
        if (!decoded) {
            continue;
        }
        (void)biscuit::to_text(decoded->content);
        if (auto token = biscuit::Biscuit::create(root(), decoded->content)) {
            auto reread = biscuit::Biscuit::from_bytes(token->to_bytes(), root().public_key());
            if (reread) {
                authorize(*reread);
            }
        }
    }
    return 0;
}

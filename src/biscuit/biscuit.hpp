#pragma once

// The Biscuit token library: everything a caller needs.
//
//   KeyPair root = *KeyPair::generate();
//   auto token = Biscuit::create(root, *parse_block(R"(right("file1", "read");)"));
//   auto narrower = token->append(*parse_block(
//       "check if resource($r), $r == {file};", {{"file", string("file1")}}));
//   std::string wire = narrower->to_base64();
//
//   auto received = Biscuit::from_base64(wire, root.public_key());  // verifies every signature
//   Authorizer authorizer;
//   authorizer.add_code("resource({r}); operation(\"read\"); allow if right({r}, \"read\");",
//                       {{"r", string("file1")}});
//   authorizer.add_token(std::move(*received));
//   auto decision = authorizer.authorize();  // the allow policy's index, or the reasons for refusal
//
// Values enter Datalog text only as parameters ({name}), never by splicing
// text. Third-party blocks: Biscuit::third_party_request(),
// ThirdPartyRequest::create_block() on the third party's side, then
// Biscuit::append_third_party().

#include "biscuit/authorizer.hpp"
#include "biscuit/datalog.hpp"
#include "biscuit/error.hpp"
#include "biscuit/keys.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/printer.hpp"
#include "biscuit/third_party.hpp"
#include "biscuit/token.hpp"

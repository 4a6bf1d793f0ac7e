// The symbol table's index keys on the table's own strings: copies and moves
// must each look up through strings they hold.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "biscuit/symbols.hpp"

namespace {

using biscuit::kFirstTokenSymbol;
using biscuit::SymbolTable;

// Long enough to live outside the string object, and short ones that live inside it.
const std::string kTexts[] = {"a", "bb", "did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK", "ccc",
                              "urn:uuid:6a1f0c2e-8d0b-4f5e-9a71-1c2d3e4f5a6b"};

void expect_holds_every_text(const SymbolTable& table) {
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
        EXPECT_EQ(table.find(kTexts[i]), kFirstTokenSymbol + i) << kTexts[i];
        EXPECT_EQ(table.get(kFirstTokenSymbol + i), kTexts[i]);
    }
}

TEST(SymbolTable, CopiesAndMovesKeepTheirOwnIndex) {
    auto original = std::make_unique<SymbolTable>();
    for (const std::string& text : kTexts) {
        ASSERT_TRUE(original->add(text));
    }
    // Enough symbols after the first to make any growing storage move.
    for (int i = 0; i < 1000; ++i) {
        original->intern("filler " + std::to_string(i));
    }
    SymbolTable assigned;
    assigned.intern("to be replaced");
    assigned = *original;
    SymbolTable copy(*original);
    SymbolTable moved(std::move(*original));
    original.reset();
    for (const SymbolTable* table : {&copy, &assigned, &moved}) {
        expect_holds_every_text(*table);
        EXPECT_FALSE(table->find("to be replaced"));
    }
    // A copy grows on its own.
    EXPECT_TRUE(copy.add("only in the copy"));
    EXPECT_FALSE(assigned.find("only in the copy"));
    EXPECT_FALSE(copy.add("only in the copy"));
    EXPECT_FALSE(copy.add(kTexts[2]));
}

TEST(SymbolTable, BuiltInSymbolsAreNeverAdded) {
    SymbolTable table;
    EXPECT_FALSE(table.add("read"));
    EXPECT_FALSE(table.add("query"));
    EXPECT_EQ(table.token_symbol_count(), 0u);
    EXPECT_EQ(table.intern("read"), 0u);
    EXPECT_EQ(table.intern("new"), kFirstTokenSymbol);
}

TEST(SymbolTable, EveryTextKeepsItsIndexAsTheIndexGrows) {
    // Grown both ways: by room asked for up front, and one symbol at a time.
    for (const std::size_t room : {std::size_t{0}, std::size_t{3000}}) {
        SymbolTable table;
        table.reserve(room);
        constexpr int kCount = 3000;
        for (int i = 0; i < kCount; ++i) {
            ASSERT_TRUE(table.add("symbol " + std::to_string(i))) << i;
        }
        for (int i = 0; i < kCount; ++i) {
            const std::string text = "symbol " + std::to_string(i);
            EXPECT_EQ(table.find(text), kFirstTokenSymbol + static_cast<std::uint64_t>(i));
            EXPECT_FALSE(table.add(text));
        }
        EXPECT_FALSE(table.find("symbol 3000"));
        EXPECT_EQ(table.token_symbol_count(), static_cast<std::size_t>(kCount));
    }
}

}  // namespace

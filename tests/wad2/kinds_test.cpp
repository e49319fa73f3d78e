// The entry-kind table as its users see it: which row an entry of a given
// type, name and archive kind gets.
#include "wad2_testing.h"

#include "wad2/kinds.h"

#include <memory>

using namespace wad2test;

namespace {

constexpr unsigned WAD2 = WAD_MAGIC_WAD2;
constexpr unsigned WAD3 = WAD_MAGIC_WAD3;

} // namespace

TEST(EntryKinds, EachEntryGetsItsRow)
{
    using L = PictureLayout;
    struct Case {
        const char   *what;
        char          type;
        std::string   name; // the name field's bytes, zero-padded to 16
        unsigned      magic;
        const char   *raw_extension;
        const char   *classic_extension;
        PictureLayout layout;
        bool          classic;
    };
    const Case cases[] = {
        {"palette lump", '@', "PALETTE", WAD2, ".lmp", ".lmp", L::none, false},
        {"lump of WAD3", '@', "ANY", WAD3, ".lmp", ".lmp", L::none, false},
        {"sized picture", 'B', "PIC", WAD2, ".pic", ".pic", L::sized, true},
        {"WAD3 picture with its colours", 'B', "PIC", WAD3, ".pic", ".pic", L::wad3_sized, false},
        {"WAD3 texture", 'C', "WALL", WAD3, ".mip", ".xxx", L::wad3_miptex, false},
        {"'C' means nothing in WAD2", 'C', "WALL", WAD2, ".xxx", ".xxx", L::none, false},
        {"console font", 'E', "CONCHARS", WAD2, ".bit", ".bit", L::conchars, true},
        {"console font, letters folded", 'E', "conChars", WAD3, ".bit", ".bit", L::conchars, true},
        {"console background", 'E', "CONBACK", WAD3, ".bit", ".bit", L::conback, true},
        {"other bare pixels", 'E', "STATUS", WAD3, ".bit", ".bit", L::unsized, true},
        {"a longer name is another name", 'E', "CONBACKS", WAD2, ".bit", ".bit", L::unsized, true},
        {"texture", 'D', "BRICK", WAD2, ".mip", ".xxx", L::miptex, false},
        {"texture named like the font", 'D', "conchars", WAD2, ".mip", ".xxx", L::miptex_or_font,
         false},
        {"'D' is a texture in WAD3 too", 'D', "BRICK", WAD3, ".mip", ".xxx", L::miptex, false},
        {"the name ends at its zero", 'E', std::string("CONBACK\0XY", 10), WAD2, ".bit", ".bit",
         L::conback, true},
        {"16 bytes and no zero", 'E', "CONCHARSCONCHARS", WAD2, ".bit", ".bit", L::unsized, true},
        {"unknown type", 'Q', "CONCHARS", WAD2, ".xxx", ".xxx", L::none, false},
        {"types are not folded", 'b', "PIC", WAD2, ".xxx", ".xxx", L::none, false},
        {"type byte 0", '\0', "", WAD3, ".xxx", ".xxx", L::none, false},
        {"type byte above 127", '\xC2', "PIC", WAD2, ".xxx", ".xxx", L::none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An entry of its own on the heap, so that reading the name past its
        // 16 bytes shows under the address sanitizer.
        const auto       held = std::make_unique<Wad2Entry>(entry(0, 0, 0, c.type, c.name));
        const EntryKind &kind = wad_entry_kind(*held, c.magic);
        EXPECT_STREQ(kind.raw_extension, c.raw_extension);
        EXPECT_STREQ(kind.classic_extension, c.classic_extension);
        EXPECT_EQ(kind.layout, c.layout);
        EXPECT_EQ(kind.classic, c.classic);
    }
}

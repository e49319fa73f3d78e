// Entry names as portable file names and back, the names of a whole
// directory with their clashes, and names shown as text and as JSON.
#include "support/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct EncodeCase {
    const char *what;
    std::string name;
    std::string stem;
};

const EncodeCase ENCODE_CASES[] = {
    {"plain", "WALL1_2", "WALL1_2"},
    {"a liquid's star becomes a hash", "*lava1", "#lava1"},
    {"every star", "**a*", "##a#"},
    {"plus and digits stay", "+0slime", "+0slime"},
    {"a literal hash", "#", "%23"},
    {"a literal percent", "100%", "100%25"},
    {"slash", "a/b", "a%2Fb"},
    {"backslash", "maps\\e1", "maps%5Ce1"},
    {"leading separators", "/\\x", "%2F%5Cx"},
    {"the other forbidden bytes", "<>:\"|?", "%3C%3E%3A%22%7C%3F"},
    {"control bytes", "\x01\x09\x1F"s, "%01%09%1F"},
    {"delete", "a\x7F", "a%7F"},
    {"high bytes", "\x80\xC3\xA9\xFF", "%80%C3%A9%FF"},
    {"empty", "", "%00"},
    {"spaces, dots and other punctuation stay", " a.b=c ~$'!", " a.b=c ~$'!"},
    {"trailing dot", "a.", "a%2E"},
    {"trailing space", "a ", "a%20"},
    {"only a dot", ".", "%2E"},
    {"two dots", "..", ".%2E"},
    {"an escaped byte last is no trailing dot", "a.%", "a.%25"},
    {"con", "con", "%63on"},
    {"upper case", "CON", "%43ON"},
    {"mixed case", "pRn", "%70Rn"},
    {"aux", "aux", "%61ux"},
    {"nul", "Nul", "%4Eul"},
    {"com0", "com0", "%63om0"},
    {"com9", "COM9", "%43OM9"},
    {"lpt0", "lpt0", "%6Cpt0"},
    {"lpt9", "LPT9", "%4CPT9"},
    {"conin$", "conin$", "%63onin$"},
    {"conout$", "CONOUT$", "%43ONOUT$"},
    {"with an extension", "con.x", "%63on.x"},
    {"with two dots", "aux.a.b", "%61ux.a.b"},
    {"spaces before the extension", "nul  .x", "%6Eul  .x"},
    {"device and trailing space", "con ", "%63on%20"},
    {"device and trailing dot", "con.", "%63on%2E"},
    {"longer than a device", "cons", "cons"},
    {"com alone", "com", "com"},
    {"com10", "com10", "com10"},
    {"device later in the name", "xcon", "xcon"},
    {"device after the first dot", "a.con", "a.con"},
    {"superscript after com is escaped anyway", "COM\xB9", "COM%B9"},
    {"a star after a device stem", "con*", "con#"},
    {"conin without the dollar", "conin", "conin"},
};

} // namespace

TEST(WadNameEncode, FollowsEveryRule)
{
    for (const EncodeCase &c : ENCODE_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(name_encode(c.name), c.stem);
    }
}

TEST(WadNameDecode, GivesBackEveryEncodedName)
{
    for (const EncodeCase &c : ENCODE_CASES) {
        SCOPED_TRACE(c.what);
        std::string name = "unchanged";
        ASSERT_TRUE(name_decode(c.stem, &name));
        EXPECT_EQ(name, c.name);
    }
}

TEST(WadNameEncode, EveryByteRoundTripsToASafePortableStem)
{
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string name = "x"s + static_cast<char>(b) + "y";
        const std::string stem = name_encode(name);
        for (char c : stem) {
            const unsigned char u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u < 0x7F &&
                        std::string("<>:\"/\\|?*").find(c) == std::string::npos)
                << stem;
        }
        std::string back;
        ASSERT_TRUE(name_decode(stem, &back));
        EXPECT_EQ(back, name);
    }
}

TEST(WadNameDecode, RefusesStemsTheEncoderNeverWrites)
{
    const struct {
        const char *what;
        std::string stem;
    } cases[] = {
        {"empty", ""},
        {"a lone percent", "%"},
        {"percent at the end", "ab%"},
        {"one digit", "a%4"},
        {"not hex", "%4G"},
        {"lower-case hex", "%c3"},
        {"a letter that needs no escape", "%41"},
        {"a star escaped instead of hashed", "%2A"},
        {"a raw star", "a*"},
        {"a raw slash", "a/b"},
        {"a raw backslash", "a\\b"},
        {"a raw colon", "c:"},
        {"a raw control byte", "a\x01"},
        {"a raw high byte", "\xE9"},
        {"a raw device name", "con"},
        {"a device with an extension", "LPT1.txt"},
        {"a raw trailing dot", "a."},
        {"a raw trailing space", "a "},
        {"a zero inside a name", "a%00"},
        {"a zero before a name", "%00a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "unchanged";
        EXPECT_FALSE(name_decode(c.stem, &name));
        EXPECT_EQ(name, "unchanged");
    }
}

TEST(WadNameIsDevice, JudgesTheWholeFileName)
{
    EXPECT_TRUE(name_is_device("con.lmp"));
    EXPECT_TRUE(name_is_device("Con .lmp"));
    EXPECT_TRUE(name_is_device("nul"));
    EXPECT_TRUE(name_is_device("com\xB9.pic"));
    EXPECT_TRUE(name_is_device("LPT\xC2\xB3"));
    EXPECT_FALSE(name_is_device("com\xB9\xB9\xB9"));
    EXPECT_FALSE(name_is_device(" con.lmp"));
    EXPECT_FALSE(name_is_device("%63on.lmp"));
    EXPECT_FALSE(name_is_device(""));
}

TEST(FileNamer, GivesEachEntryAFileNameOfItsOwn)
{
    struct Take {
        const char *name;
        const char *extension;
        const char *file;
    };
    const struct {
        const char       *what;
        std::vector<Take> takes;
    } cases[] = {
        {"no clashes", {{"a", ".lmp", "a.lmp"}, {"b", ".lmp", "b.lmp"}, {"*w", ".mip", "#w.mip"}}},
        {"case folded, and a suffix that would clash skips on",
         {{"a", ".lmp", "a.lmp"}, {"A", ".lmp", "A~1.lmp"}, {"a~1", ".lmp", "a~1~1.lmp"}}},
        {"a name taken before it was needed as a suffix",
         {{"a~1", ".lmp", "a~1.lmp"}, {"a", ".lmp", "a.lmp"}, {"A", ".lmp", "A~2.lmp"}}},
        {"three in a row",
         {{"x", ".pic", "x.pic"}, {"X", ".pic", "X~1.pic"}, {"x", ".pic", "x~2.pic"}}},
        {"suffixes taken by other entries are skipped",
         {{"q", ".lmp", "q.lmp"},
          {"q~2", ".lmp", "q~2.lmp"},
          {"q", ".lmp", "q~1.lmp"},
          {"q", ".lmp", "q~3.lmp"},
          {"q~4", ".lmp", "q~4.lmp"},
          {"Q", ".lmp", "Q~5.lmp"}}},
        {"the extension is part of the comparison",
         {{"a", ".lmp", "a.lmp"}, {"A", ".pic", "A.pic"}, {"a", ".LMP", "a~1.LMP"}}},
        {"names that encode alike",
         {{"con", ".lmp", "%63on.lmp"},
          {"CON", ".lmp", "%43ON.lmp"},
          {"Con", ".lmp", "%43on~1.lmp"}}},
        {"a name written with its extension",
         {{"a.lmp", ".xxx", "a.lmp.xxx"}, {"a", ".lmp.xxx", "a~1.lmp.xxx"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FileNamer namer;
        for (const Take &t : c.takes)
            EXPECT_EQ(namer.take(t.name, t.extension), t.file) << t.name;
    }
}

TEST(FileNamer, ReservedNamesAreNotGiven)
{
    FileNamer namer;
    EXPECT_TRUE(namer.reserve("Index.txt"));
    EXPECT_FALSE(namer.reserve("INDEX.TXT"));
    EXPECT_EQ(namer.take("index", ".txt"), "index~1.txt");
    EXPECT_EQ(namer.take("b", ".lmp"), "b.lmp");
    EXPECT_FALSE(namer.reserve("B.LMP"));
}

TEST(FileNamer, AFullDirectoryOfOneNameStaysQuickAndUnique)
{
    // 65535 entries, nearly all of one name and the rest its own suffixes:
    // searching from ~1 at every clash would try billions of names.
    FileNamer             namer;
    std::set<std::string> files;
    for (unsigned i = 0; i < 65535; ++i) {
        const std::string name =
            i % 7 == 3 ? "Lava~" + std::to_string(i) : (i % 2 ? "LAVA" : "lava");
        files.insert(namer.take(name, ".mip"));
    }
    EXPECT_EQ(files.size(), 65535u);
    EXPECT_EQ(namer.take("lava", ".mip").substr(0, 5), "lava~");
}

TEST(WadNamePrintable, EscapesEveryByteOutsidePrintableAscii)
{
    EXPECT_EQ(name_printable(" az~AZ09*#%\\"), " az~AZ09*#%\\");
    EXPECT_EQ(name_printable("a\x01\x1F\x7F\x80\xFF"s + '\0'), "a\\x01\\x1F\\x7F\\x80\\xFF\\x00");
    EXPECT_EQ(name_printable(""), "");
}

namespace {

// A JSON string reader of the test's own, for the strings name_json may
// write: the escapes of JSON and code points up to 0xFF in UTF-8, each code
// point read back as one byte. False on anything else, such as a raw control
// byte, which JSON forbids inside a string.
bool json_to_bytes(const std::string &json, std::string *bytes)
{
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    bytes->clear();
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c == '"')
            return false;
        if (c == '\\') {
            const char        e = json[++i];
            const std::string shorts = "\"\\/bfnrt";
            const std::string values = "\"\\/\b\f\n\r\t";
            if (shorts.find(e) != std::string::npos) {
                *bytes += values[shorts.find(e)];
            } else if (e == 'u' && i + 4 < json.size() - 1) {
                const unsigned long value = std::stoul(json.substr(i + 1, 4), nullptr, 16);
                if (value > 0xFF)
                    return false;
                *bytes += static_cast<char>(value);
                i += 4;
            } else {
                return false;
            }
        } else if (c >= 0x80) {
            const unsigned char next = static_cast<unsigned char>(json[i + 1]);
            if ((c != 0xC2 && c != 0xC3) || (next & 0xC0) != 0x80)
                return false;
            *bytes += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
            ++i;
        } else {
            *bytes += static_cast<char>(c);
        }
    }
    return true;
}

} // namespace

TEST(WadNameJson, WritesTheDocumentedEscapes)
{
    const struct {
        const char *what;
        std::string name;
        std::string json;
    } cases[] = {
        {"plain", "*lava1", "\"*lava1\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short forms", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {"other control bytes and delete", "\x01\x1F\x7F"s + '\0',
         "\"\\u0001\\u001F\\u007F\\u0000\""},
        {"C1 controls as escapes, not UTF-8", "\x80\x85\x9B\x9F",
         "\"\\u0080\\u0085\\u009B\\u009F\""},
        {"bytes from 0xA0 as UTF-8", "\xA0\xE9\xFF", "\"\xC2\xA0\xC3\xA9\xC3\xBF\""},
        {"slash is left alone", "a/b", "\"a/b\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(name_json(c.name), c.json);
    }
}

TEST(WadNameJson, EveryByteReadsBack)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::string back;
    ASSERT_TRUE(json_to_bytes(name_json(all), &back));
    EXPECT_EQ(back, all);
}

TEST(NamePattern, MatchingAndLiteralNames)
{
    struct Case {
        const char *pattern, *name;
        bool        matches;
    };
    for (const Case &c : {
             Case{"*", "anything", true},
             Case{"w*l", "WALL", true},
             Case{"w?ll", "wall", true},
             Case{"w?ll", "wal", false},
             Case{"\\*water*", "*water1", true},
             Case{"\\*water*", "xwater1", false},
             Case{"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
         }) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        EXPECT_EQ(name_pattern_matches(c.pattern, c.name), c.matches);
    }

    std::string name;
    EXPECT_TRUE(name_pattern_literal("\\*water1", &name));
    EXPECT_EQ(name, "*water1");
    EXPECT_FALSE(name_pattern_literal("w?ll", &name));
    EXPECT_FALSE(name_pattern_literal("*", &name));
}

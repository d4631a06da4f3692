/*
 * Checks small library helpers against tables of inputs and expected results: splitting a
 * comma-separated feature list and looking up its keys, taking the last component of a path, and
 * escaping control bytes for display. Each table runs in a loop under SCOPED_TRACE or a streamed
 * message, so a failing case names its input. The feature-list tests share items_of, which parses
 * text and copies the items out for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/escape.h"
#include "lib/feature_list.h"
#include "lib/path.h"

namespace {

// Copies each item into a std::string so whole vectors can be compared with EXPECT_EQ; only the
// first list.count slots of list.items are read.
std::vector<std::string> items_of(const char* text) {
    sxpak::FeatureList list;
    sxpak::feature_list_parse(text, list);
    std::vector<std::string> items;
    for (size_t i = 0; i < list.count; ++i) items.emplace_back(list.items[i]);
    return items;
}

}  // namespace

TEST(FeatureList, ItemsAreTheBytesBetweenCommas) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"", {}},
        {"NOCOMPR,VFYFS=/opt,FSSUB=tools,NAME=a.tar", {"NOCOMPR", "VFYFS=/opt", "FSSUB=tools", "NAME=a.tar"}},
        // No quoting and no escapes: what is stored is what an item holds.
        {"NAME=q\"uote.txt", {"NAME=q\"uote.txt"}},
        {"NAME=back\\slash.txt,X='a b'", {"NAME=back\\slash.txt", "X='a b'"}},
        {"NAME=$HOME x", {"NAME=$HOME x"}},
        {",a,,b,", {"", "a", "", "b", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(items_of(c.text), c.items);
    }
}

TEST(FeatureList, ItemsBeyondTheLimitAreDropped) {
    // A string of only commas holds one more item than it has commas, so 2 * feature_items_max +
    // 10 commas give 2 * feature_items_max + 11 empty items, well past the limit; exactly
    // feature_items_max of them must be kept.
    std::string text(2 * sxpak::feature_items_max + 10, ',');
    EXPECT_EQ(items_of(text.c_str()).size(), sxpak::feature_items_max);
}

TEST(FeatureList, LookupsMatchWholeKeys) {
    sxpak::FeatureList list;
    sxpak::feature_list_parse("NAME=NOCOMPRESSED.txt,XVFYFS=/a,VFYFS=/tmp,FSSUB=ab,FLAG,EMPTY=", list);
    struct Case {
        const char* key;
        bool found;
        bool has_value;
        const char* value;
    };
    const Case cases[] = {
        {"NOCOMPR", false, false, ""},   // only inside another item
        {"VFYFS", true, true, "/tmp"},   // not XVFYFS=/a, the first to contain it
        {"FSSUB", true, true, "ab"},
        {"FLAG", true, false, ""},
        {"EMPTY", true, true, ""},
        {"NAME", true, true, "NOCOMPRESSED.txt"},
        {"NAM", false, false, ""},
        {"VFYFS=", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(sxpak::feature_find(list, c.key) != nullptr, c.found);
        // The value starts non-empty so a lookup that reports a value must also write it; when no
        // value is reported, what is left in it is not checked.
        std::string_view value = "unchanged";
        EXPECT_EQ(sxpak::feature_value(list, c.key, value), c.has_value);
        if (c.has_value) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(LastPathComponent, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/local/bin/tool", "tool"}, {"dir/", ""}, {"name", "name"},
        {"/", ""}, {"a//b", "b"}, {"", ""},
    };
    // Each input goes through both the C string and the string_view overload, so the two must
    // agree on every case, including an empty input and a trailing slash.
    for (const auto& [input, result] : cases) {
        SCOPED_TRACE(input);
        EXPECT_STREQ(sxpak::last_path_component(input), result);
        EXPECT_EQ(sxpak::last_path_component(std::string_view(input)), result);
    }
}

TEST(EscapeText, ControlBytesBecomeVisible) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"plain text, 100%", "plain text, 100%"},
        {"\r    Run: ls", "\\r    Run: ls"},
        {"\033[2Kx", "\\033[2Kx"},
        {"a\tb\nc\\d", "a\\tb\\nc\\d"},
        {"\x7f\x01", "\\177\\001"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // whole characters pass as they are
        // C1 controls, raw or in UTF-8; a 0x80 to 0x9f byte inside a character is none.
        {"a\x9b" "2Kb\x85", "a\\2332Kb\\205"},
        {"\xc2\x9b" "2K\xc2\x80\xc2\x9f\xc2\xa0", "\\302\\2332K\\302\\200\\302\\237\xc2\xa0"},
        {"\xd1\x80\xe2\x80\x9c\xf0\x9f\x98\x80", "\xd1\x80\xe2\x80\x9c\xf0\x9f\x98\x80"},
        {"\xe2\x9b", "\xe2\\233"},         // a character cut short
        {"\xe0\x80\x9b\xc0\x9b", "\xe0\\200\\233\xc0\\233"},  // overlong forms
        {"\xff\xa0", "\xff\xa0"},           // other bytes pass as before
        {"", ""},
    };
    for (const auto& c : cases) {
        // The buffer is sized by escaped_size(32), and every input here is shorter than 32 bytes,
        // so each result is expected whole, with no cut.
        char out[sxpak::escaped_size(32)];
        EXPECT_STREQ(sxpak::escape_text(c.text, out, sizeof out), c.shown) << c.shown;
    }
}

TEST(EscapeText, ATextTooLongIsCutAtAWholeEscape) {
    // Ten bytes leave nine characters and the terminator: "abcdefghi" fits exactly, while
    // "abcdefghij" becomes six characters plus "...", which is again nine.
    char out[10];
    // The escape \033 takes four bytes, so "ab" plus the escape is six and "..." brings it to
    // nine; the escape stays whole and nothing after it fits.
    EXPECT_STREQ(sxpak::escape_text("ab\033cdefgh", out, sizeof out), "ab\\033...");
    EXPECT_STREQ(sxpak::escape_text("abcdefghi", out, sizeof out), "abcdefghi");
    EXPECT_STREQ(sxpak::escape_text("abcdefghij", out, sizeof out), "abcdef...");
    // A character is not split, and an encoded C1 control is cut whole.
    EXPECT_STREQ(sxpak::escape_text("abcde\xe2\x80\x9czz", out, sizeof out), "abcde...");
    // The two-byte C1 control would escape to eight bytes, \302\233, and 2 + 8 + 3 exceeds nine,
    // so both of its bytes are dropped rather than half shown.
    EXPECT_STREQ(sxpak::escape_text("ab\xc2\x9b" "cdefgh", out, sizeof out), "ab...");
}

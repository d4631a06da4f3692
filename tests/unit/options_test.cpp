/*
 * Tests next_option on a small table of its own: operands permuted past options, every way an
 * argument is attached, "--", and errors. It also checks the option_table for unique letters and
 * long names, one-line help, and argument names that match takes_argument.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "driver/options.h"

namespace {

using sxpak::Honoured;
using sxpak::OptionEntry;
using sxpak::OptionScan;
using sxpak::ScannedOption;
using sxpak::ScanResult;

// The product's letters, and long options with arguments as the table may
// grow them.
constexpr OptionEntry test_table[] = {
    {'a', nullptr, false, Honoured::building, 0, nullptr, "a"},
    {'C', nullptr, true, Honoured::always, 0, "text", "C"},
    {'j', "jobs", true, Honoured::always, 0, "N", "j"},
    {300, "quiet", false, Honoured::always, 0, nullptr, "quiet"},
};

// Runs a scan; options as "x" or "x=ARG" (x a letter or a long name), then
// "|" and the operands, "!" at an error, "--@N" when "--" came after N operands.
std::string scan_all(std::vector<std::string> words) {
    // The program name fills argv[0], and operands are read back from argv[1] on.
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    OptionScan scan{static_cast<int>(words.size()), argv.data()};
    scan.table = test_table;
    std::string result;
    ScannedOption found;
    for (;;) {
        ScanResult r = sxpak::next_option(scan, found, true);
        if (r == ScanResult::end) break;
        // An error stops the scan at once, so no operands follow the "!". For example, "a !" means
        // a was accepted before the error.
        if (r == ScanResult::error) return result + "!";
        const OptionEntry& entry = *found.entry;
        // Codes above 255 have no letter, so they print by long name, as quiet does.
        result += entry.code <= 255 ? std::string(1, static_cast<char>(entry.code)) : entry.long_name;
        if (found.argument != nullptr) result += std::string("=") + found.argument;
        result += " ";
    }
    result += "|";
    // The scan has moved the operands to the front of argv in their own order. That is why f -a g
    // yields "a | f g".
    for (int i = 0; i < scan.operand_count; ++i) result += std::string(" ") + argv[1 + i];
    // A negative value means no "--" was seen. Otherwise it is the number of operands before the
    // "--".
    if (scan.operands_before_end >= 0) result += " --@" + std::to_string(scan.operands_before_end);
    return result;
}

TEST(NextOption, PermutesAndTakesArgumentsInEveryForm) {
    struct Case {
        std::vector<std::string> words;
        const char* expected;
    } cases[] = {
        {{"f", "-a", "g"}, "a | f g"},
        {{"-aCx", "f"}, "a C=x | f"},
        {{"-aC", "x", "f"}, "a C=x | f"},
        {{"f", "-C", "-a"}, "C=-a | f"},
        {{"--jobs=4", "f", "--jobs", "5", "-j6", "-j", "7"}, "j=4 j=5 j=6 j=7 | f"},
        {{"--jobs=", "f"}, "j= | f"},
        {{"--quiet", "-", "f"}, "quiet | - f"},
        {{"f", "--", "-a", "--quiet"}, "| f -a --quiet --@1"},
        {{"--", "--"}, "| -- --@0"},
        {{"f", "-a", "--", "g", "--", "-C"}, "a | f g -- -C --@1"},
        // Errors: unknown letters and names, a missing argument, an unwanted one.
        {{"f", "-z"}, "!"},
        {{"-a:"}, "a !"},
        {{"-a-"}, "a !"},
        {{"--jobsx"}, "!"},
        {{"--job"}, "!"},
        {{"-C"}, "!"},
        {{"f", "--jobs"}, "!"},
        {{"--quiet=1"}, "!"},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_all(c.words), c.expected) << c.words[0];
}

TEST(NextOption, LookingLeavesArgvAsItIs) {
    std::string a = "f", b = "-a", c = "g";
    char* argv[] = {nullptr, a.data(), b.data(), c.data(), nullptr};
    // With the third field set, the scan still counts f and g as operands but leaves argv in its
    // order. A plain scan would have moved g in front of -a.
    OptionScan scan{4, argv, true};
    scan.table = test_table;
    ScannedOption found;
    while (sxpak::next_option(scan, found, true) != ScanResult::end) {
    }
    EXPECT_EQ(scan.operand_count, 2);
    EXPECT_EQ(argv[1], a.data());
    EXPECT_EQ(argv[2], b.data());
}

TEST(OptionTable, LettersAndLongNamesAreUniqueAndHelpIsOneLine) {
    for (const OptionEntry& entry : sxpak::option_table) {
        int same = 0;
        for (const OptionEntry& other : sxpak::option_table) {
            // Matching on code counts the entry itself once. The name check skips the entry
            // itself, so any other entry that shares a code or a long name pushes the count above
            // 1.
            same += other.code == entry.code;
            if (entry.long_name != nullptr && other.long_name != nullptr)
                same += &other != &entry && std::string(other.long_name) == entry.long_name;
        }
        EXPECT_EQ(same, 1) << entry.code;
        if (entry.help != nullptr) {
            EXPECT_EQ(std::string(entry.help).find('\n'), std::string::npos);
        }
        EXPECT_EQ(entry.takes_argument, entry.argument_name != nullptr) << entry.code;
    }
}

}  // namespace

// How a program name becomes a file: the shell's rule, so that nothing in the
// current directory stands in for the program unless PATH says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/common/container.h"
#include "test_support.h"

using namespace sxpak;
using test_support::temp_dir;
using test_support::write_file;

namespace {

// A scratch tree: cwd/ holds a planted "tool", bin/ the real one, and
// dirbin/ a directory named "tool". The test runs inside cwd/.
class FindExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp_dir();
        for (const char* d : {"/cwd", "/bin", "/dirbin", "/dirbin/tool"}) mkdir((root + d).c_str(), 0755);
        for (const char* f : {"/cwd/tool", "/bin/tool"}) {
            write_file(root + f, std::string("#!/bin/sh\n"));
            chmod((root + f).c_str(), 0755);
        }
        write_file(root + "/cwd/plain", std::string("data"));
        char* cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        free(cwd);
        const char* path = getenv("PATH");
        saved_path = path ? path : "";
        ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    static std::string found(const char* name) {
        const char* p = find_executable(name);
        return p ? p : "(null)";
    }
    std::string root, saved_cwd, saved_path;
};

TEST_F(FindExecutable, NameWithoutSlashIsSearchedOnPathOnly) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {root + "/bin", root + "/bin/tool"},                           // not ./tool, though it is executable
        {root + "/dirbin:" + root + "/bin", root + "/bin/tool"},       // a directory named tool is skipped
        {root + "/dirbin", "(null)"},
        {":" + root + "/bin", "./tool"},                                // an empty element is the current directory
        {root + "/dirbin::" + root + "/bin", "./tool"},
        {root + "/bin:", root + "/bin/tool"},
        {"/nonexistent", "(null)"},
    };
    for (const Case& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(found("tool"), c.expected) << "PATH=" << c.path;
    }
    // An empty element never means the root directory.
    setenv("PATH", ":/nonexistent", 1);
    EXPECT_EQ(found("sh"), "(null)");
}

TEST_F(FindExecutable, NameWithSlashIsTakenAsItIs) {
    setenv("PATH", (root + "/bin").c_str(), 1);
    EXPECT_EQ(found("./tool"), "./tool");
    EXPECT_EQ(found((root + "/bin/tool").c_str()), root + "/bin/tool");
    EXPECT_EQ(found("./plain"), "(null)");                  // not executable
    EXPECT_EQ(found((root + "/dirbin/tool").c_str()), "(null)");  // a directory
    EXPECT_EQ(found("./missing"), "(null)");
    unsetenv("PATH");
    EXPECT_EQ(found("tool"), "(null)");
}

}  // namespace

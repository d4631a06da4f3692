// The space check where it refuses: places already taken, unusable features,
// paths that do not fit; and the mount table as the search sees it.

#include <gtest/gtest.h>

#include "space_scenario.h"

namespace {

// An existing vfy/pkg is refused at once, even though VFYFS is too small and other has room: no
// search runs and other stays empty.
TEST_F(SpaceCheck, ExtractionDirectoryPresent) {
    Scenario s;
    s.mounts = {{"vfy", "1m"}, {"other", "8m"}};
    s.features = features(area + "/vfy");
    s.prepare = [](const std::string& area) { mkdir((area + "/vfy/pkg").c_str(), 0700); };
    s.inspect = {"vfy", "other"};
    RUN_OR_SKIP(out, s);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.messages,
              area + "/vfy/pkg: extraction directory exists!\nPlease remove it first then try again.\n");
    EXPECT_EQ(out.facts, "vfy: dir 0755 [pkg]\nother: dir 0755 []\n");
}

TEST_F(SpaceCheck, WithTempPathOnlyADanglingLinkAtTheLinkPathIsReplaced) {
    // What stands at the link path is the user's, unless it is a link left by
    // an earlier run whose target is gone.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
        const char* left;   // what the link path is afterwards; "@" stands for the area
    };
    // Targets without a leading '/' are taken under the area. If the link cannot be made, the run
    // ends with exit_setup_failed rather than going on with a wrong setup.
    auto link_to = [](const std::string& target) {
        return [target](const std::string& area) {
            std::string to = target[0] == '/' ? target : area + "/" + target;
            if (symlink(to.c_str(), (area + "/vfy/pkg").c_str()) != 0) _exit(exit_setup_failed);
        };
    };
    // These are the things at the link path that are not dangling links: a directory, a plain
    // file, and links whose targets exist, one a directory and one a file.
    const Case refused[] = {
        {"an installation",
         [](const std::string& area) {
             mkdir((area + "/vfy/pkg").c_str(), 0755);
             test_support::write_file(area + "/vfy/pkg/installed", "data");
         },
         "dir 0755 [installed]"},
        {"a file", [](const std::string& area) { test_support::write_file(area + "/vfy/pkg", "data"); }, "file"},
        {"a link to an installation elsewhere", link_to("other/install"), "link -> @/other/install"},
        {"a link to a file", link_to("other/install/installed"), "link -> @/other/install/installed"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        SetUp();
        Scenario s;
        s.mounts = {{"vfy", "1m"}, {"tmp", "8m"}, {"other", "8m"}};
        s.features = features(area + "/vfy");
        s.temp_path = area + "/tmp";
        // other/install and its file are made before the case's own setup, so both link cases
        // point at something that exists.
        s.prepare = [&c](const std::string& area) {
            mkdir((area + "/other/install").c_str(), 0755);
            test_support::write_file(area + "/other/install/installed", "data");
            c.prepare(area);
        };
        s.inspect = {"vfy/pkg", "tmp", "other/install"};
        RUN_OR_SKIP(out, s);
        std::string left = c.left;
        // Only the first '@' is replaced; no expected value has more than one.
        if (left.find('@') != std::string::npos) left.replace(left.find('@'), 1, area);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.messages,
                  area + "/vfy/pkg: extraction directory exists!\nPlease remove it first then try again.\n");
        // Refusal leaves the link path as it was, creates nothing in tmp and leaves the
        // installation the link pointed to intact.
        EXPECT_EQ(out.facts, "vfy/pkg: " + left + "\ntmp: dir 0755 []\nother/install: dir 0755 [installed]\n");
    }

    // A stale link from an earlier run gives way to the new one.
    for (const char* stale : {"/nonexistent/earlier-run", "other/gone/pkg"}) {
        SCOPED_TRACE(stale);
        SetUp();
        Scenario s;
        s.mounts = {{"vfy", "1m"}, {"tmp", "8m"}, {"other", "8m"}};
        s.features = features(area + "/vfy");
        s.temp_path = area + "/tmp";
        s.prepare = link_to(stale);
        s.inspect = {"vfy/pkg", "tmp/pkg"};
        RUN_OR_SKIP(out, s);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.link, area + "/vfy/pkg");
        EXPECT_EQ(out.messages, "");
        EXPECT_EQ(out.facts, "vfy/pkg: link -> " + area + "/tmp/pkg\ntmp/pkg: dir 0755 []\n");
    }
}

TEST_F(SpaceCheck, UnusableFeatures) {
    struct Case {
        std::string features;
        std::string message;
    };
    // An FSSUB that is missing, empty or one character long all get this same refusal.
    const std::string no_fssub = " needs FSSUB= with a subdirectory name of 2 characters or more\n";
    const Case cases[] = {
        {"NAME=demo", ""},   // no check asked for
        {"VFYFS=/tmp", "VFYFS=/tmp" + no_fssub},
        {"VFYFS=/tmp,FSSUB=", "VFYFS=/tmp" + no_fssub},
        {"VFYFS=/tmp,FSSUB=p", "VFYFS=/tmp" + no_fssub},
        {"VFYFS=/tmp\033[2K\r,FSSUB=", "VFYFS=/tmp\\033[2K\\r" + no_fssub},
        {"VFYFS=/,FSSUB=pkg", "VFYFS=/: the archive's extraction directory needs 2 characters or more\n"},
        {"FSSUB=pkg,VFYFS=", "VFYFS=: the archive's extraction directory needs 2 characters or more\n"},
        {"VFYFS=/tmp,FSSUB=sub/pkg", "FSSUB=sub/pkg: the archive's subdirectory must be a single name without '/'\n"},
        {"VFYFS=/tmp,FSSUB=/pkg", "FSSUB=/pkg: the archive's subdirectory must be a single name without '/'\n"},
        {"VFYFS=/tmp,FSSUB=..", "FSSUB=..: the archive's subdirectory must be a single name without '/'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        Scenario s;
        // No mounts are set up: every case here is refused on its features string alone.
        s.isolated = false;
        s.features = c.features;
        RUN_OR_SKIP(out, s);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.link, "");
        EXPECT_EQ(out.messages, c.message);
    }
}

TEST_F(SpaceCheck, PathsThatDoNotFitAreRefused) {
    // A working directory of about 400 characters, and one beyond 511.
    std::string deep = area, deeper;
    while (deep.size() < 400) deep += "/" + std::string(60, 'd');
    // deep grows in 61-character steps until it reaches at least 400 characters, and deeper keeps
    // growing with 'e' steps past 600. Both paths and area/gone are made by one mkdir -p.
    for (deeper = deep; deeper.size() < 600;) deeper += "/" + std::string(60, 'e');
    ASSERT_EQ(system(("mkdir -p '" + deeper + "' '" + area + "/gone'").c_str()), 0);
    struct Case {
        std::string features;
        std::string temp_path;
        std::string cwd;
        std::string message;   // empty: any one line naming a path too long
    };
    // The first four cases exceed the length limit through VFYFS, FSSUB, -t, or a relative VFYFS
    // joined to the deep working directory. The last two make getcwd itself fail, through a
    // directory that is too deep and through one that has been removed.
    const Case cases[] = {
        {"VFYFS=/" + std::string(300, 'v') + ",FSSUB=pkg", "", "", ""},
        {"VFYFS=/tmp,FSSUB=" + std::string(300, 's'), "", "", ""},
        {"VFYFS=/tmp,FSSUB=" + std::string(255, 's'), "/" + std::string(300, 't'), "", ""},
        {"VFYFS=" + std::string(200, 'v') + ",FSSUB=pkg", "", deep, ""},
        {"VFYFS=vfy,FSSUB=pkg", "", deeper, "getcwd: File name too long\n"},
        {"VFYFS=vfy,FSSUB=pkg", "", area + "/gone", "getcwd: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features.substr(0, 40) + " " + c.temp_path.substr(0, 10) + " " + c.cwd);
        Scenario s;
        s.isolated = false;
        s.features = c.features;
        s.temp_path = c.temp_path;
        s.prepare = [&c](const std::string& area) {
            if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0) _exit(exit_setup_failed);
            // For the gone case the process first enters the directory and then removes it, so
            // getcwd has no path to report.
            if (c.cwd == area + "/gone" && rmdir(c.cwd.c_str()) != 0) _exit(exit_setup_failed);
        };
        RUN_OR_SKIP(out, s);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.link, "");
        if (c.message.empty()) {
            EXPECT_NE(out.messages.find(": path too long\n"), std::string::npos) << out.messages;
            // Exactly one newline means the refusal is a single line, whichever path is named.
            EXPECT_EQ(std::count(out.messages.begin(), out.messages.end(), '\n'), 1) << out.messages;
        } else {
            EXPECT_EQ(out.messages, c.message);
        }
    }
}

TEST_F(SpaceCheck, MountedFilesystemsAsTheSearchSeesThem) {
    Scenario s;
    s.mounts = {{"plain", "1m"}, {"read only", "8m", true}};
    // The probe reads the mount table without waiting, keeps only the mounts under the area with
    // that prefix removed, and asks fsinfo_mbfree whether each mount has 1 MB free.
    s.probe = [](const std::string& area) {
        std::string facts;
        const MountInfo* table = nullptr;
        int count = mount_table_get(&table, mount_nowait);
        for (int i = 0; i < count; ++i) {
            const MountInfo& e = table[i];
            std::string point = e.mntonname;
            if (point.compare(0, area.size(), area) != 0) continue;
            int same = -1, free_mb = -1;
            int enough = fsinfo_mbfree(e.mntonname, 1, &same, &free_mb);
            facts += point.substr(area.size()) + " " + e.mntfromname + " " + e.type_name +
                     " ro=" + std::to_string((e.flags & mount_flag_rdonly) != 0) + " free=" + std::to_string(free_mb) +
                     " enough=" + std::to_string(enough) + " root=" + std::to_string(same) + "\n";
        }
        return facts;
    };
    RUN_OR_SKIP(out, s);
    // The read-only mount still reports enough=1, so its free space alone does not exclude it;
    // what sets it apart is ro=1.
    EXPECT_EQ(out.facts, "/plain tmpfs tmpfs ro=0 free=1 enough=1 root=0\n"
                         "/read only tmpfs tmpfs ro=1 free=8 enough=1 root=0\n");
}

}  // namespace

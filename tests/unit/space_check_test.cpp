// The space check where it finds room: in place, under -t, or by searching
// the mounted filesystems, with and without asking.

#include <gtest/gtest.h>

#include "space_scenario.h"

namespace {

// With 8m on VFYFS the payload fits in place, so there is no search, no link and no message, and
// neither filesystem gets a pkg entry.
TEST_F(SpaceCheck, RoomInPlaceCreatesNothing) {
    Scenario s;
    s.mounts = {{"vfy", "8m"}, {"other", "8m"}};
    s.features = features(area + "/vfy");
    s.inspect = {"vfy", "other"};
    RUN_OR_SKIP(out, s);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.link, "");
    EXPECT_EQ(out.messages, "");
    EXPECT_EQ(out.facts, "vfy: dir 0755 []\nother: dir 0755 []\n");
}

TEST_F(SpaceCheck, TempPathWithRoomGetsTheDirectoryAndTheLink) {
    Scenario s;
    s.mounts = {{"vfy", "1m"}, {"tmp", "8m"}};
    s.features = features(area + "/vfy");
    s.temp_path = area + "/tmp/";
    // Even under umask 077 the facts show tmp/pkg as 0755, so the directory's mode does not come
    // from the process umask.
    s.prepare = [](const std::string&) { umask(077); };
    s.inspect = {"vfy/pkg", "tmp/pkg"};
    {
        RUN_OR_SKIP(out, s);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.link, area + "/vfy/pkg");
        EXPECT_EQ(out.messages, "");
        EXPECT_EQ(out.facts, "vfy/pkg: link -> " + area + "/tmp/pkg\ntmp/pkg: dir 0755 []\n");
    }
    // A relative -t is taken from the current directory; the link points
    // to its absolute form, as a relative target would resolve from vfy/.
    SetUp();
    s.features = features(area + "/vfy");
    s.temp_path = "tmp";
    s.cwd = ".";
    RUN_OR_SKIP(out, s);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.messages, "");
    EXPECT_EQ(out.facts, "vfy/pkg: link -> " + area + "/tmp/pkg\ntmp/pkg: dir 0755 []\n");
}

TEST_F(SpaceCheck, TempPathThatCannotTakeThePayloadIsRefusedWithoutASearch) {
    // Whatever is wrong with -t, nothing is made anywhere and no other
    // filesystem (nor VFYFS, even with room) is used instead.
    struct Case {
        const char* what;
        const char* vfy_size;
        const char* tmp_size;
        bool tmp_readonly;
        std::string temp;   // under the area
        bool verbose;
        const char* input;
        std::string messages;   // "@" stands for the area
    };
    // The expected messages use '@' for the area because the area path is known only after SetUp;
    // it is substituted per case.
    const std::string no_room_in_tmp = no_space("@/tmp/pkg", "@/tmp");
    const Case cases[] = {
        {"no room, VFYFS with room", "8m", "1m", false, "tmp", false, "", no_room_in_tmp},
        {"no room, VFYFS full", "1m", "1m", false, "tmp/", false, "", no_room_in_tmp},
        {"mistyped", "1m", "8m", false, "tpm", false, "", "@/tpm: No such file or directory\n"},
        {"a file", "1m", "8m", false, "tmp/file", false, "", "@/tmp/file: Not a directory\n"},
        {"read-only", "1m", "8m", true, "tmp", false, "", "@/tmp: Read-only file system\n"},
        {"declined", "1m", "8m", false, "tmp", true, "n\n",
         "Creating temporary link to @/tmp/pkg\nOK to create temporary link? [y]: " + declined("@/tmp/pkg")},
        {"no answer", "1m", "8m", false, "tmp", true, "",
         "Creating temporary link to @/tmp/pkg\nOK to create temporary link? [y]: \n" + declined("@/tmp/pkg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Scenario s;
        // "other" has 8m so that a fallback search would succeed; its empty listing in the facts
        // proves that no search ran.
        s.mounts = {{"vfy", c.vfy_size}, {"tmp", c.tmp_size, c.tmp_readonly}, {"other", "8m"}};
        s.features = features(area + "/vfy");
        s.temp_path = area + "/" + c.temp;
        s.verbose = c.verbose;
        s.input = c.input;
        // This creates tmp/file for the "a file" case; on the read-only tmp the open fails, so
        // only a valid descriptor is closed.
        s.prepare = [](const std::string& area) {
            int fd = open((area + "/tmp/file").c_str(), O_WRONLY | O_CREAT, 0644);   // fails on the read-only one
            if (fd >= 0) close(fd);
        };
        s.inspect = {"vfy", "tmp/pkg", "other", "tpm"};
        RUN_OR_SKIP(out, s);
        std::string expected = c.messages;
        // Each search resumes after the inserted area, so an '@' inside the area path itself is
        // never replaced a second time.
        for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at + area.size()))
            expected.replace(at, 1, area);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.link, "");
        EXPECT_EQ(out.messages, expected);
        // The facts are the same for every case: tmp/pkg is never made, the mistyped tpm never
        // appears, and vfy and other stay empty.
        EXPECT_EQ(out.facts, "vfy: dir 0755 []\ntmp/pkg: missing\nother: dir 0755 []\ntpm: missing\n");
    }
}

TEST_F(SpaceCheck, SearchNeverChoosesKernelOrDeviceFilesystems) {
    // Every declined candidate shows, and the search ends in the refusal: the
    // one filesystem it may offer is "spare". A devtmpfs is the system's own
    // device tree, so nothing may be made there even if the check were wrong.
    Scenario s;
    s.mounts = {{"vfy", "1m"},
                {"devices", "", false, "devtmpfs"},
                {"/run", "8m"},
                {"/dev", "8m"},
                {"stacked", "8m"},          // hidden by the read-only mount on top of it
                {"stacked", "8m", true},
                {"spare", "8m"}};
    s.features = features(area + "/vfy");
    s.verbose = true;
    // Six refusals are supplied, yet the expected transcript holds only one prompt, so spare is
    // the only candidate ever offered.
    s.input = "n\nn\nn\nn\nn\nn\n";
    s.inspect = {"vfy", "spare", "stacked"};
    RUN_OR_SKIP(out, s);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.messages, searching() + "Trying " + area + "/spare ...\n"
                                "Creating temporary link to " + area + "/spare/pkg\n"
                                "OK to create temporary link? [y]: " +
                                declined(area + "/vfy/pkg"));
    // stacked still shows as an empty directory: the read-only mount on top of it was never
    // written to.
    EXPECT_EQ(out.facts, "vfy: dir 0755 []\nspare: dir 0755 []\nstacked: dir 0755 []\n");
}

TEST_F(SpaceCheck, SearchPassesOverReadOnlyFullAndTakenFilesystems) {
    Scenario s;
    // readonly has room but cannot be written, and small lacks room; neither gets a "Trying" line.
    // taken is tried and then left because pkg already exists there, and the search stops at
    // "other fs", so spare stays empty.
    s.mounts = {{"vfy", "1m"}, {"readonly", "64m", true}, {"small", "2m"}, {"taken", "8m"}, {"other fs", "8m"}, {"spare", "8m"}};
    s.features = features(area + "/vfy");
    s.prepare = [](const std::string& area) { mkdir((area + "/taken/pkg").c_str(), 0700); };
    s.inspect = {"vfy", "vfy/pkg", "other fs/pkg", "spare"};
    RUN_OR_SKIP(out, s);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.link, area + "/vfy/pkg");
    EXPECT_EQ(out.messages, searching() +
                                "Trying " + area + "/taken ...\n" +
                                area + "/taken/pkg: already exists.\n"
                                "Trying " + area + "/other fs ...\n");
    // vfy now lists pkg, which is the link to the directory made on "other fs", whose name
    // contains a space.
    EXPECT_EQ(out.facts, "vfy: dir 0755 [pkg]\n"
                         "vfy/pkg: link -> " + area + "/other fs/pkg\n"
                         "other fs/pkg: dir 0755 []\n"
                         "spare: dir 0755 []\n");
}

TEST_F(SpaceCheck, VerboseQuestion) {
    struct Case {
        const char* input;
        const char* chosen;   // null: every place declined
    };
    const Case cases[] = {
        {"n\n\n", "second"},       // declined, then an empty answer accepts
        {"nay\nn\n", nullptr},       // the rest of a long answer answers nothing
        {"\n", "first"},
        {"yes\n", "first"},
        {"No\n", nullptr},         // declined, then the end of input declines
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        SetUp();
        Scenario s;
        s.mounts = {{"vfy", "1m"}, {"first", "8m"}, {"second", "8m"}};
        s.features = features(area + "/vfy");
        s.verbose = true;
        s.input = c.input;
        s.inspect = {"vfy/pkg", "first", "second"};
        RUN_OR_SKIP(out, s);

        // The expected transcript holds one Trying, Creating and prompt block per filesystem, in
        // mount order, and stops at the chosen one.
        std::string expected = searching();
        int answered = 0;
        for (const char* fs : {"first", "second"}) {
            std::string candidate = area + "/" + fs + "/pkg";
            expected += "Trying " + area + "/" + fs + " ...\n"
                        "Creating temporary link to " + candidate + "\n"
                        "OK to create temporary link? [y]: ";
            if (c.chosen != nullptr && std::string(fs) == c.chosen) break;
            // The end of the input ends the prompt's line.
            if (++answered > static_cast<int>(std::count(c.input, c.input + strlen(c.input), '\n'))) expected += "\n";
        }
        // When every place is declined, the refusal names the original link path and neither
        // candidate gets a pkg directory.
        if (c.chosen == nullptr) {
            EXPECT_EQ(out.result, -1);
            EXPECT_EQ(out.messages, expected + declined(area + "/vfy/pkg"));
            EXPECT_EQ(out.facts, "vfy/pkg: missing\nfirst: dir 0755 []\nsecond: dir 0755 []\n");
            continue;
        }
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.link, area + "/vfy/pkg");
        EXPECT_EQ(out.messages, expected);
        // Only the chosen filesystem's listing holds pkg, and the link points there.
        bool first = std::string(c.chosen) == "first";
        EXPECT_EQ(out.facts, "vfy/pkg: link -> " + area + "/" + c.chosen + "/pkg\n" +
                                 "first: dir 0755 [" + (first ? "pkg" : "") + "]\n" +
                                 "second: dir 0755 [" + (first ? "" : "pkg") + "]\n");
    }
}

TEST_F(SpaceCheck, NothingFound) {
    Scenario s;
    // readonly and small are skipped without a "Trying" line, so after the search notice only the
    // final no-space message follows.
    s.mounts = {{"vfy", "1m"}, {"readonly", "64m", true}, {"small", "2m"}};
    s.features = features(area + "/vfy");
    s.inspect = {"vfy", "small"};
    RUN_OR_SKIP(out, s);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.messages, searching() + no_space_anywhere(area + "/vfy/pkg", area + "/vfy"));
    EXPECT_EQ(out.facts, "vfy: dir 0755 []\nsmall: dir 0755 []\n");
}

TEST_F(SpaceCheck, FailedLinkRemovesItsDirectoryAndSearchesOn) {
    // The link's directory is on a read-only filesystem: no link can be made.
    Scenario s;
    // Because vfy is read-only, the directory made in other cannot be linked. The facts show
    // other/pkg removed again, and with no other candidate the search ends in the no-space
    // message.
    s.mounts = {{"vfy", "1m", true}, {"other", "8m"}};
    s.features = features(area + "/vfy");
    s.inspect = {"vfy", "other/pkg"};
    RUN_OR_SKIP(out, s);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.messages, area + "/vfy/pkg: not enough space. Looking for space in other filesystems.\n"
                                "Trying " + area + "/other ...\n" +
                                area + "/other/pkg: Read-only file system\n" +
                                no_space_anywhere(area + "/vfy/pkg", area + "/vfy"));
    EXPECT_EQ(out.facts, "vfy: dir 0755 []\nother/pkg: missing\n");
}

TEST_F(SpaceCheck, RelativeVfyfsLinksRelativeToTheCurrentDirectory) {
    Scenario s;
    s.mounts = {{"vfy", "1m"}, {"other", "8m"}};
    // A relative VFYFS yields a relative link path, "vfy/pkg", while the link's target is still
    // the absolute path on other.
    s.features = features("vfy");
    s.cwd = ".";
    s.inspect = {"vfy/pkg"};
    RUN_OR_SKIP(out, s);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.link, "vfy/pkg");
    EXPECT_EQ(out.messages, searching() + "Trying " + area + "/other ...\n");
    EXPECT_EQ(out.facts, "vfy/pkg: link -> " + area + "/other/pkg\n");
}

}  // namespace

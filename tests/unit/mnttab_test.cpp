/*
 * Tests the mount-table layer against tables the tests write themselves: field parsing and
 * escapes, malformed lines, a missing or empty table, and which entries mnttab_is_system counts as
 * system mounts. The fixture points the global mount_table_path at its own file and then restores
 * /proc/self/mounts. One test reads the table of the running system.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "space/mnttab.h"
#include "test_support.h"

using namespace sxpak;

namespace {

// Points the layer at a mount table of the test's own.
class MountTable : public ::testing::Test {
protected:
    void SetUp() override {
        table_path = test_support::temp_dir() + "/mounts";
        // mount_table_path keeps the c_str pointer, so table_path must stay alive and unchanged
        // while the layer reads it.
        mount_table_path = table_path.c_str();
    }
    void TearDown() override { mount_table_path = "/proc/self/mounts"; }
    void write(const std::string& text) { test_support::write_file(table_path, text); }

    // "mountpoint|source|type|r" per entry, as the layer reads them.
    std::vector<std::string> entries() {
        const MountInfo* table = nullptr;
        // Fills table and returns the entry count. Each entry becomes one string, so a whole table
        // compares at once.
        int count = mount_table_get(&table, mount_nowait);
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(std::string(table[i].mntonname) + "|" + table[i].mntfromname + "|" + table[i].type_name +
                          "|" + ((table[i].flags & mount_flag_rdonly) ? "r" : "w"));
        return out;
    }

    std::string table_path;
};

}  // namespace

TEST_F(MountTable, EscapesAndMalformedLines) {
    const std::string long_point = "/mnt/" + std::string(300, 'p');
    // Blank and one-field lines are dropped, and \134 and \011 become a backslash and a tab. Tabs
    // also split fields. A line with only two fields gets an empty type and counts as writable.
    // "ro" anywhere in the option list marks the entry read-only.
    write("\n"
          "lonely\n"
          "\\134\\134host\\134vol /mnt/tab\\011and\\134slash nfs ro 0 0\n"
          "src /mnt/odd\\777\\12\\ nfs rw,noatime,ro 0 0\n"
          "src2\t/mnt/tabs\ttmpfs\trw\n"
          "src3 /mnt/noopts\n"
          "src4 " + long_point + " tmpfs rw 0 0\n"
          "src5 /mnt/last tmpfs rw 0 0");   // no final newline
    const std::vector<std::string> expected = {
        "/mnt/tab\tand\\slash|\\\\host\\vol|nfs|r",
        "/mnt/odd\\777\\12\\|src|nfs|r",   // not escapes: kept as they are
        "/mnt/tabs|src2|tmpfs|w",
        "/mnt/noopts|src3||w",
        long_point + "|src4|tmpfs|w",          // never cut
        "/mnt/last|src5|tmpfs|w",
    };
    EXPECT_EQ(entries(), expected);
}

TEST_F(MountTable, MissingOrEmptyTable) {
    // A table that cannot be opened gives zero entries, just as an empty file does.
    mount_table_path = "/nonexistent/sxpak/mounts";
    EXPECT_TRUE(entries().empty());
    mount_table_path = table_path.c_str();
    write("");
    EXPECT_TRUE(entries().empty());
}

TEST_F(MountTable, KernelAndDeviceFilesystemsAreKnownByTypeOrPlace) {
    // tmpfs counts as a system mount only at /dev or /run or below them, so /running, /devices and
    // /tmp stay ordinary. The other kernel types count wherever they are mounted.
    write("/dev/vda1 / ext4 rw 0 0\n"
          "proc /proc proc rw 0 0\n"
          "sysfs /sys sysfs rw 0 0\n"
          "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
          "tmpfs /dev tmpfs rw 0 0\n"
          "tmpfs /dev/shm tmpfs rw 0 0\n"
          "tmpfs /run tmpfs rw 0 0\n"
          "tmpfs /run/user/1000 tmpfs rw 0 0\n"
          "devtmpfs /srv/devices devtmpfs rw 0 0\n"
          "systemd-1 /mnt/auto autofs rw 0 0\n"
          "binfmt_misc /mnt/binfmt binfmt_misc rw 0 0\n"
          "none /mnt/huge hugetlbfs rw 0 0\n"
          "tmpfs /tmp tmpfs rw 0 0\n"
          "tmpfs /running tmpfs rw 0 0\n"
          "tmpfs /devices tmpfs rw 0 0\n"
          "/dev/sdb1 /data xfs rw 0 0\n"
          "server:/export /mnt/nfs nfs4 rw 0 0\n");
    const MountInfo* table = nullptr;
    int count = mount_table_get(&table, mount_nowait);
    std::string system, ordinary;
    for (int i = 0; i < count; ++i)
        (mnttab_is_system(table[i].mntonname, table[i].type_name) ? system : ordinary) +=
            std::string(table[i].mntonname) + "(" + table[i].type_name + ") ";
    EXPECT_EQ(system,
              "/proc(proc) /sys(sysfs) /sys/fs/cgroup(cgroup2) /dev(tmpfs) /dev/shm(tmpfs) /run(tmpfs) "
              "/run/user/1000(tmpfs) /srv/devices(devtmpfs) /mnt/auto(autofs) /mnt/binfmt(binfmt_misc) "
              "/mnt/huge(hugetlbfs) ");
    EXPECT_EQ(ordinary, "/(ext4) /tmp(tmpfs) /running(tmpfs) /devices(tmpfs) /data(xfs) /mnt/nfs(nfs4) ");
}

// Reads the table that mount_table_path names when no fixture has changed it, and expects it to
// list / and a proc mount at /proc.
TEST(MountTableOfThisSystem, HoldsRootAndProc) {
    const MountInfo* table = nullptr;
    int count = mount_table_get(&table, mount_nowait);
    bool root = false, proc = false;
    for (int i = 0; i < count; ++i) {
        root = root || std::string(table[i].mntonname) == "/";
        proc = proc || (std::string(table[i].mntonname) == "/proc" && std::string(table[i].type_name) == "proc");
    }
    EXPECT_TRUE(root);
    EXPECT_TRUE(proc);
}

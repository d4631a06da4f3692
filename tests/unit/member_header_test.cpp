// The gzip member header reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"
#include "test_support.h"

namespace {
// The stream these read and write through, as the driver's run does.
sxpak::StreamState stream;
}  // namespace

using test_support::Bytes;

namespace {

// SetUp resets it to its defaults, and a case changes it before its read.
sxpak::HeaderOptions header_options;

// One scratch directory per test program.
std::string scratch() {
    // Being a function-local static, temp_dir runs only on the first call, and every later call
    // returns that same path.
    static const std::string dir = test_support::temp_dir();
    return dir;
}

struct Read {
    sxpak::HeaderResult result;
    int64_t consumed;
    std::string messages;   // the reader prints nothing
};

// Reads one header from a fresh input holding `data`.
Read read_header(const Bytes& data) {
    // Each read rewrites the same file, so each case sees only its own bytes.
    std::string path = scratch() + "/member";
    test_support::write_file(path, data);
    int fd = open(path.c_str(), O_RDONLY);
    // The buffer is emptied and set to offset zero, so the reader starts at the file's first byte
    // with nothing carried over from an earlier call.
    stream.input_fd = fd;
    stream.fill_count = 0;
    stream.read_position = 0;
    stream.input_byte_count = 0;
    strcpy(stream.input_name, "archive.run");
    sxpak::diagnostics.program_name = "sxpak";
    // Stderr is captured around the call only, and the tests compare that text with the empty
    // string.
    testing::internal::CaptureStderr();
    Read r;
    r.result = sxpak::read_member_header(stream, header_options);
    r.messages = testing::internal::GetCapturedStderr();
    // This is the bytes read from the file minus those still unread in the buffer, which is the
    // offset where the reader stopped. For the plain named header it is 19, even though the two
    // bytes after the header may already be in the buffer.
    r.consumed = stream.input_byte_count - stream.fill_count + stream.read_position;
    close(fd);
    return r;
}

class MemberHeader : public testing::Test {
protected:
    // Restores the per-member state that the reader changes. Looping cases call it again
    // themselves, because the framework calls it only once per test. output_name starts as
    // "stdout", which is the value a case sees when no stored name is taken.
    void SetUp() override {
        stream.member_count = 0;
        stream.member_time = 0;
        sxpak::diagnostics.exit_status = 0;
        header_options = {};
        strcpy(stream.output_name, "stdout");
    }
};

// Builds ten fixed bytes: the magic 0x1f, id2, the method and the flags, then the time as four
// little-endian bytes, then two more bytes.
Bytes header(uint8_t id2, uint8_t method, uint8_t flags, uint32_t mtime = 0) {
    return {0x1f, id2, method, flags, static_cast<uint8_t>(mtime), static_cast<uint8_t>(mtime >> 8),
            static_cast<uint8_t>(mtime >> 16), static_cast<uint8_t>(mtime >> 24), 2, 3};
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Makes a zero-terminated field, which is how the name and the comment are stored.
Bytes text0(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

const Bytes deflate_start = {0x03, 0x00};   // what follows the header: never read

using sxpak::HeaderStatus;
constexpr HeaderStatus ok = HeaderStatus::ok;

// consumed counts only header bytes. part and extra_length are -1 in the cases whose header has no
// such field.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    HeaderStatus status;
    int64_t consumed;
    const char* output_name;
    int part;
    int extra_length;
};

TEST_F(MemberHeader, Layouts) {
    const HeaderCase cases[] = {
        {"plain, with a name", header(0x8b, 8, 0x08) + text0("file.txt") + deflate_start, ok, 19, "file.txt", -1, -1},
        {"second magic 1f 9e", header(0x9e, 8, 0x08) + text0("file.txt") + deflate_start, ok, 19, "file.txt", -1, -1},
        {"no name keeps the output name", header(0x8b, 8, 0) + deflate_start, ok, 10, "stdout", -1, -1},
        {"flags 0x20 and 0xc0 ignored", header(0x8b, 8, 0xe9) + text0("n") + deflate_start, ok, 12, "n", -1, -1},
        {"part number after OS", header(0x8b, 8, 0x0a) + Bytes{0x34, 0x12} + text0("p") + deflate_start, ok, 14, "p",
         4660, -1},
        {"empty extra field", header(0x8b, 8, 0x04) + Bytes{0, 0} + deflate_start, ok, 12, "stdout", -1, 0},
        {"extra field skipped", header(0x8b, 8, 0x0c) + Bytes{3, 0, 'x', 0, 'z'} + text0("e") + deflate_start, ok, 17,
         "e", -1, 3},
        {"all optional parts in order",
         header(0x8b, 8, 0x1e) + Bytes{1, 0} + Bytes{1, 0, 0} + text0("all") + text0("a comment") + deflate_start, ok,
         29, "all", 1, 1},
        {"bad magic", Bytes{0x1f, 0x8c, 8, 0} + deflate_start, HeaderStatus::not_gzip, 2, "stdout", -1, -1},
        {"bad first magic byte", Bytes{0x8b, 0x1f, 8, 0}, HeaderStatus::not_gzip, 2, "stdout", -1, -1},
        {"unknown method", header(0x8b, 7, 0x08) + text0("x"), HeaderStatus::unknown_method, 3, "stdout", -1, -1},
        {"method 255", header(0x8b, 255, 0), HeaderStatus::unknown_method, 3, "stdout", -1, -1},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Read r = read_header(c.bytes);
        EXPECT_EQ(r.result.status, c.status);
        EXPECT_EQ(r.result.part, c.part);
        EXPECT_EQ(r.result.extra_length, c.extra_length);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_STREQ(stream.output_name, c.output_name);
        EXPECT_EQ(r.messages, "");
        // The count goes up once per call, and refused headers count too.
        EXPECT_EQ(stream.member_count, 1);
        EXPECT_EQ(sxpak::diagnostics.exit_status, 0);
        if (c.status == ok) {
            EXPECT_EQ(stream.member_method, 8);
            // The first member records the header plus the 8 trailer bytes, so the plain named
            // case gives 19 + 8 = 27. A refused header leaves it at 0.
            EXPECT_EQ(stream.header_length, c.consumed + 8);
        } else {
            EXPECT_EQ(stream.header_length, 0);
        }
    }
}

// A wrong magic leaves the method at -1. An unknown method is still stored before the header is
// refused.
TEST_F(MemberHeader, MethodAfterRefusal) {
    read_header(Bytes{0x1f, 0x8c, 8, 0});
    EXPECT_EQ(stream.member_method, -1);
    read_header(header(0x8b, 9, 0));
    EXPECT_EQ(stream.member_method, 9);
}

// The example of a first header: 19 bytes plus the trailer's 8.
TEST_F(MemberHeader, HeaderLengthOfFirstMemberOnly) {
    Bytes member = header(0x8b, 8, 0x08) + text0("abcdefgh") + deflate_start;
    EXPECT_EQ(read_header(member).result.status, ok);
    EXPECT_EQ(stream.header_length, 27);
    // Resetting it lets the check below show that the second member's name was not copied over it.
    strcpy(stream.output_name, "stdout");
    EXPECT_EQ(read_header(header(0x8b, 8, 0x08) + text0("second") + deflate_start).result.status, ok);
    EXPECT_EQ(stream.member_count, 2);
    // A second member in the same stream gets no header length.
    EXPECT_EQ(stream.header_length, 0);
    EXPECT_STREQ(stream.output_name, "stdout");   // later names are skipped
}

// A header longer than the input buffer still gives its own size.
TEST_F(MemberHeader, HeaderLengthAcrossRefill) {
    Bytes extra(40000, 'x');
    // 0x40 0x9c is 40000 in little-endian order, the size of the extra field the reader must skip
    // across refills.
    Bytes member = header(0x8b, 8, 0x0c) + Bytes{0x40, 0x9c} + extra + text0("big") + deflate_start;
    Read r = read_header(member);
    EXPECT_EQ(r.result.status, ok);
    // The count is 10 fixed bytes, 2 length bytes, 40000 extra bytes, and "big" with its zero.
    EXPECT_EQ(r.consumed, 10 + 2 + 40000 + 4);
    EXPECT_EQ(stream.header_length, 10 + 2 + 40000 + 4 + 8);
    EXPECT_STREQ(stream.output_name, "big");
}

TEST_F(MemberHeader, MemberTime) {
    read_header(header(0x8b, 8, 0, 0x5a5b5c5d) + deflate_start);
    EXPECT_EQ(stream.member_time, 0x5a5b5c5du);
    read_header(header(0x8b, 8, 0, 0) + deflate_start);
    EXPECT_EQ(stream.member_time, 0x5a5b5c5du);   // zero leaves it
}

TEST_F(MemberHeader, NameSkippedWithStdoutOutput) {
    struct {
        bool keep_name;
        const char* expected;
    } cases[] = {{false, "stdout"}, {true, "kept"}};
    for (const auto& c : cases) {
        SetUp();
        header_options.keep_name = c.keep_name;
        // Flags 0x18 mark a name and a comment. Both fields are consumed, 5 + 8 bytes, whether or
        // not the name is kept.
        Read r = read_header(header(0x8b, 8, 0x18) + text0("kept") + text0("comment") + deflate_start);
        EXPECT_EQ(r.result.status, ok);
        EXPECT_EQ(r.consumed, 10 + 5 + 8);
        // Unless keep_name is set, the stored name does not replace an output name of "stdout".
        EXPECT_STREQ(stream.output_name, c.expected);
    }
}

// The stored name replaces the whole buffer and is cut to its last component,
// so that it never leads out of the extraction directory.
TEST_F(MemberHeader, StoredNameCutToLastComponent) {
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {
        {"n", "n"},
        {"dir/file.txt", "file.txt"},
        {"../.profile", ".profile"},
        {"/etc/passwd", "passwd"},
        {"a/../../b", "b"},
        {"..", ".."},          // no slash: left to the caller to refuse
        {"dir/", ""},
        {"/", ""},
        {"x/\033[2K\r", "\033[2K\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetUp();
        // This name is longer than every stored name below, so any of its bytes left behind would
        // show.
        strcpy(stream.output_name, "/some/dir/long-previous-name");
        // The comment holds a slash too, but only the name is cut.
        Read r = read_header(header(0x8b, 8, 0x18) + text0(c.stored) + text0("a/comment") + deflate_start);
        EXPECT_EQ(r.result.status, ok);
        // The count is 10 fixed bytes, the name and its zero, and "a/comment" with its zero (10
        // bytes).
        EXPECT_EQ(r.consumed, static_cast<int64_t>(10 + strlen(c.stored) + 1 + 10));
        EXPECT_STREQ(stream.output_name, c.expected);
    }
}

// The cut applies to a name of the largest size too.
TEST_F(MemberHeader, LongestNameWithSlashesIsCut) {
    std::string stored = std::string(1000, 'd') + "/" + std::string(22, 'n');
    ASSERT_EQ(stored.size(), 1023u);
    EXPECT_EQ(read_header(header(0x8b, 8, 0x08) + text0(stored) + deflate_start).result.status, ok);
    EXPECT_STREQ(stream.output_name, std::string(22, 'n').c_str());
}

TEST_F(MemberHeader, NameOf1023BytesAccepted) {
    // The name has no slash, so all 1023 bytes are kept.
    Read r = read_header(header(0x8b, 8, 0x08) + text0(std::string(1023, 'n')) + deflate_start);
    EXPECT_EQ(r.result.status, ok);
    EXPECT_EQ(strlen(stream.output_name), 1023u);
}

TEST_F(MemberHeader, NameOf1024BytesIsRefused) {
    Read r = read_header(header(0x8b, 8, 0x08) + text0(std::string(1024, 'n')));
    EXPECT_EQ(r.result.status, HeaderStatus::name_too_large);
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(stream.header_length, 0);
}

// Input that ends inside the header, the magic included, is told apart from
// a refused header: the process goes on.
TEST_F(MemberHeader, TruncatedHeader) {
    // The header is 29 bytes: 10 fixed, a 2-byte part number, a 2-byte extra length and its 2
    // bytes, "name" at 5 and "comment" at 8.
    Bytes full = header(0x8b, 8, 0x1e) + Bytes{1, 0, 2, 0, 'x', 'y'} + text0("name") + text0("comment");
    // Every prefix, from the empty input to one byte short, must read as truncated with error 0
    // and no message.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        SetUp();
        Read r = read_header(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        EXPECT_EQ(r.result.status, HeaderStatus::truncated);
        EXPECT_EQ(r.result.error, 0);
        EXPECT_EQ(r.messages, "");
        EXPECT_EQ(stream.header_length, 0);
    }
    EXPECT_EQ(read_header(full).result.status, ok);
}

TEST_F(MemberHeader, ReadErrorIsReportedWithItsErrno) {
    // The directory opens for reading, but the read itself then fails with EISDIR, and the result
    // carries that value in error.
    int fd = open(scratch().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    stream.input_fd = fd;
    stream.fill_count = 0;
    stream.read_position = 0;
    // Only the descriptor and the buffer state are reset before this direct call with default
    // options.
    sxpak::HeaderResult r = sxpak::read_member_header(stream, {});
    close(fd);
    EXPECT_EQ(r.status, HeaderStatus::read_error);
    EXPECT_EQ(r.error, EISDIR);
}

}  // namespace

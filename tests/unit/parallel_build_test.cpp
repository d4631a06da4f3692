// A build of several files on worker threads writes the one-thread archive's
// bytes, including what one member's leftover window does to the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/diagnostics.h"
#include "deflate/deflater.h"
#include "driver/build/parallel_build.h"
#include "driver/common/settings.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"
#include "test_support.h"

using test_support::Bytes;
using namespace sxpak;

namespace {

struct Build {
    Bytes bytes;
    int exit_status;
};

class ParallelBuildTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::temp_dir(); }

    std::string add(const std::string& name, const Bytes& data) {
        std::string path = dir_ + "/" + name;
        test_support::write_file(path, data);
        return path;
    }

    // A fresh process's build with jobs threads; 1 is the plain loop.
    Build build(const std::vector<std::string>& paths, int jobs) {
        std::string out_path = dir_ + "/archive";
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(out, 0);
        stream.input_byte_count = 0;
        stream.output_byte_count = 0;
        stream.output_fd = out;
        diagnostics.exit_status = 0;
        Deflater* d = deflater_create();
        EXPECT_NE(d, nullptr);
        std::vector<char*> operands;
        for (const auto& p : paths) operands.push_back(const_cast<char*>(p.c_str()));
        if (jobs > 1) {
            EXPECT_TRUE(build_members_parallel(stream, *d, Operands{operands.data(), static_cast<int>(operands.size()), nullptr}, BuildJobs{jobs, 9}));
        } else {
            for (char* name : operands) {
                snprintf(stream.input_name, sizeof stream.input_name, "%s", name);
                int in = open(name, O_RDONLY);
                if (in < 0) {
                    diagnostics.exit_status = 1;
                    continue;
                }
                compress_member(stream, *d, in, out, 9);
                close(in);
            }
        }
        deflater_free(d);
        close(out);
        return {test_support::read_file(out_path), diagnostics.exit_status};
    }

    void expect_same_for_all_jobs(const std::vector<std::string>& paths) {
        Build one = build(paths, 1);
        for (int jobs : {2, 3, 4, 7}) {
            SCOPED_TRACE(jobs);
            Build many = build(paths, jobs);
            EXPECT_EQ(many.exit_status, one.exit_status);
            ASSERT_EQ(many.bytes.size(), one.bytes.size());
            EXPECT_TRUE(many.bytes == one.bytes);
        }
    }

    std::string dir_;
};

Bytes text_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The matches near the end of the second input compare past its end, where
// the first input's bytes are still in the window.
TEST_F(ParallelBuildTest, LeftoverWindowReachesTheNextMember) {
    std::string a = add("first", text_of("bbaaaaabaaaabababaabbaaababbbbbbaabbbbab"));
    std::string b = add("second", text_of("aaabbbbbabaababbabbbbb"));

    // The fixture matters: alone, the second member comes out otherwise.
    Build both = build({a, b}, 1);
    Build alone = build({b}, 1);
    Build first_only = build({a}, 1);
    Bytes second_after_first(both.bytes.begin() + static_cast<long>(first_only.bytes.size()), both.bytes.end());
    ASSERT_EQ(second_after_first.size(), alone.bytes.size());
    // ISIZE differs (running total); the DEFLATE data must differ too.
    EXPECT_FALSE(std::equal(alone.bytes.begin(), alone.bytes.end() - 8, second_after_first.begin()));

    expect_same_for_all_jobs({a, b, b, a, b});
}

TEST_F(ParallelBuildTest, MixedInputsAndErrorsMatchOneThread) {
    std::mt19937 rng(3);
    auto random_bytes = [&](size_t n) {
        Bytes out(n);
        for (auto& x : out) x = static_cast<uint8_t>(rng());
        return out;
    };
    Bytes text;
    while (text.size() < 100000) {
        std::string line = "line " + std::to_string(rng() % 5000) + " of some text\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    struct Input {
        const char* name;
        Bytes data;
    };
    const std::vector<Input> inputs = {
        {"empty", {}},
        {"one", text_of("a")},
        {"random_small", random_bytes(1000)},
        {"text_small", Bytes(text.begin(), text.begin() + 40000)},
        {"at_the_small_limit", Bytes(text.begin(), text.begin() + slide_at)},
        {"past_the_small_limit", Bytes(text.begin(), text.begin() + slide_at + 1)},
        {"one_window", random_bytes(lz_window_size)},
        {"text_large", text},
        {"run", Bytes(70000, 'r')},
    };
    std::vector<std::string> paths;
    for (const auto& input : inputs) paths.push_back(add(input.name, input.data));
    paths.push_back(dir_ + "/missing");
    paths.push_back(dir_);  // a directory: its read fails
    std::vector<std::string> order = paths;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        expect_same_for_all_jobs(order);
        std::shuffle(order.begin(), order.end(), rng);
    }
}

}  // namespace

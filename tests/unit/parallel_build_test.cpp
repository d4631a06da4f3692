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
    Build build(const std::vector<std::string>& paths, int jobs, int level = 9) {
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
            Operands all{operands.data(), static_cast<int>(operands.size()), nullptr};
            EXPECT_TRUE(build_members_parallel(stream, *d, all, BuildJobs{jobs, level}));
        } else {
            for (char* name : operands) {
                snprintf(stream.input_name, sizeof stream.input_name, "%s", name);
                int in = open(name, O_RDONLY);
                if (in < 0) {
                    diagnostics.exit_status = 1;
                    continue;
                }
                compress_member(stream, *d, in, out, level);
                close(in);
            }
        }
        deflater_free(d);
        close(out);
        return {test_support::read_file(out_path), diagnostics.exit_status};
    }

    void expect_same_for_all_jobs(const std::vector<std::string>& paths, int level = 9,
                                  std::vector<int> job_counts = {2, 3, 4, 7}) {
        Build one = build(paths, 1, level);
        for (int jobs : job_counts) {
            SCOPED_TRACE(jobs);
            Build many = build(paths, jobs, level);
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

using test_support::random_bytes;

Bytes text_bytes(std::mt19937& rng, size_t n) {
    return test_support::text_lines(rng, n, [](std::mt19937& rng) -> std::string {
        return "record " + std::to_string(rng() % 9000) + " = " + std::to_string(rng() % 300) + ";\n";
    });
}

Bytes cut(const Bytes& data, size_t n) { return Bytes(data.begin(), data.begin() + static_cast<long>(n)); }

// Sizes around the slide point, and ends that only the parse decides
// (long runs slide there, text does not) followed by short files, which
// read what that slide moves.
TEST_F(ParallelBuildTest, FilesAroundTheSlidePointMatchOneThreadAtEveryLevel) {
    std::mt19937 rng(30);
    const Bytes text = text_bytes(rng, 3 * lz_window_size);
    const Bytes run(3 * lz_window_size, 'z');
    // Text, then a run: a slide at the end brings the run where the text was,
    // and after the short file that follows, which of its two candidates
    // for the last "abc" is longer depends on that.
    const Bytes reader = text_of("--abczabcyabc");
    Bytes text_then_run = cut(text, half_window);
    text_then_run.resize(3 * lz_window_size, 'z');
    struct Input {
        const char* name;
        Bytes data;
    };
    const std::vector<Input> inputs = {
        {"small", cut(text, 1000)},
        {"under", cut(text, slide_at - 1)},
        {"short_after_under", text_of("zzzzzzzzzzzzrecord 17")},
        {"at", cut(text, slide_at)},
        {"over", cut(run, slide_at + 1)},
        {"open_run", cut(text_then_run, 65300)},
        {"short_after_open_run", reader},
        {"open_run_2", cut(text_then_run, 65390)},
        {"short_after_open_run_2", reader},
        {"open_run_3", cut(text_then_run, 65470)},
        {"short_after_open_run_3", reader},
        {"open_text", cut(text, 65400)},
        {"tiny", text_of("re")},
        {"one_window", random_bytes(rng, lz_window_size)},
        {"open_after_a_slide", cut(text_then_run, lz_window_size + 32600)},
        {"short_after_open_after_a_slide", reader},
        {"empty", {}},
        {"half", cut(text, half_window - 7)},
        {"two_windows", cut(text, 2 * lz_window_size + 5)},
        {"last", cut(run, 300)},
    };
    std::vector<std::string> paths;
    for (const auto& input : inputs) paths.push_back(add(input.name, input.data));
    for (int level = 1; level <= 12; level++) {
        SCOPED_TRACE(level);
        expect_same_for_all_jobs(paths, level, {2, 4, 8});
    }
}

// Files from 64 KiB to 3 MiB among small ones, more than the jobs' memory
// holds at once, on 1 to 8 threads.
TEST_F(ParallelBuildTest, LargerFilesAmongSmallOnesMatchOneThread) {
    std::mt19937 rng(31);
    const Bytes text = text_bytes(rng, 3u << 20);
    std::vector<std::string> paths;
    // Runs compress fast: they add the bytes that press on the budget.
    struct Size {
        size_t bytes;
        bool run;
    };
    const Size sizes[] = {{70000, false}, {120, false},   {300000, false},         {65400, true},
                          {5000, false},  {(3u << 20) - 1, false}, {31000, false}, {900000, true},
                          {10, false},    {65290, false}, {(3u << 20) - 1, true},  {40000, true},
                          {3000, false},  {2600000, true}};
    for (size_t k = 0; k < std::size(sizes); k++) {
        Bytes data = sizes[k].run ? Bytes(sizes[k].bytes, static_cast<uint8_t>('a' + k)) : cut(text, sizes[k].bytes);
        if (k % 5 == 2) data[data.size() / 2] ^= 0x55;
        paths.push_back(add("file" + std::to_string(k), data));
    }
    expect_same_for_all_jobs(paths, 9, {2, 3, 5, 6, 8});
}

}  // namespace

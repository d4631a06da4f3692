/*
 * Tests the stream layer's primitives (CRC accumulation, refilling the input buffer, peeking for
 * the end of input and writing output in full) through one shared StreamState. The tests run in
 * sequence on that one global, so each sets the fields it relies on, such as input_fd, the
 * counters, the names and the progress hook, before it calls in. Pipes fed or drained by a second
 * thread control how reads and writes split. Death tests check the fatal messages, which begin
 * with a newline and carry the program name and the input or output name.
 */
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/diagnostics.h"
#include "gzstream/stream.h"

namespace {
// The stream these read and write through, as the driver's run does.
sxpak::StreamState stream;
}  // namespace

using namespace sxpak;

namespace {

// crc_feed with a null pointer and no bytes yields 0 and starts a fresh value, so each case below
// begins clean; a later call with zero bytes returns the running value unchanged.
TEST(Crc32, KnownValuesAndIncrementalFeeding) {
    struct Case {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc_feed(stream, nullptr, 0), 0u);
        EXPECT_EQ(crc_feed(stream, c.text, strlen(c.text)), c.crc) << c.text;
        EXPECT_EQ(crc_feed(stream, c.text, 0), c.crc) << "feeding nothing reads the current value";
    }
    // Any split of the input gives the same value as one call, across the
    // eight-byte fast path and the byte tail.
    std::vector<uint8_t> data(1000);
    // A pattern that does not repeat every few bytes, so a byte dropped or doubled at a split
    // changes the result.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
    crc_feed(stream, nullptr, 0);
    uint32_t whole = crc_feed(stream, data.data(), data.size());
    // Splits of 1 and 3 end short of eight bytes, 8 ends exactly on a block, 13 ends unaligned,
    // and 999 leaves a single trailing byte for the second call.
    for (size_t split : {1u, 3u, 8u, 13u, 999u}) {
        crc_feed(stream, nullptr, 0);
        crc_feed(stream, data.data(), split);
        EXPECT_EQ(crc_feed(stream, data.data() + split, data.size() - split), whole) << split;
    }
}

// A fill keeps reading past a short read until the buffer holds 32768 bytes or the input ends.
// Here 40000 bytes give one fill of 32768 and a second of 7232.
TEST(RefillInput, KeepsReadingUntilTheBufferIsFull) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    std::thread writer([&] {
        // Pieces of 10,000 and 30,000 bytes, the second once the reader has
        // taken the first, so that its first read returns a part of the fill.
        ASSERT_EQ(write(fds[1], data.data(), 10000), 10000);
        // Wait until the pipe is empty, so the reader's first read has returned only the first
        // 10,000 bytes before the rest is written.
        int pending = 1;
        while (ioctl(fds[0], FIONREAD, &pending) == 0 && pending > 0) usleep(100);
        size_t done = 10000;
        while (done < data.size()) done += static_cast<size_t>(write(fds[1], data.data() + done, data.size() - done));
        close(fds[1]);
    });
    stream.input_fd = fds[0];
    stream.input_byte_count = 0;
    // With 0 the end of input is fatal; with 1 it is allowed and yields -1. The call returns the
    // first byte and leaves read_position past it.
    int first = refill_input(stream, 0);
    EXPECT_EQ(first, data[0]);
    EXPECT_EQ(stream.fill_count, 32768);
    EXPECT_EQ(stream.read_position, 1u);
    EXPECT_EQ(stream.input_byte_count, 32768);
    EXPECT_EQ(memcmp(stream.input_buffer, data.data(), 32768), 0);
    EXPECT_EQ(refill_input(stream, 1), data[32768]);
    EXPECT_EQ(stream.fill_count, 40000 - 32768);
    // Input is now at its end and the end is allowed, so -1 comes back and the byte count stops at
    // the full 40000.
    EXPECT_EQ(refill_input(stream, 1), -1);
    EXPECT_EQ(stream.input_byte_count, 40000);
    writer.join();
    close(fds[0]);
}

// The closed write end gives an immediate end of file; with 0 that is fatal. An fd of -1 makes the
// read fail with EBADF, whose text appears in place of the end-of-file message.
TEST(RefillInputDeathTest, EndOfInputWhereNotAllowedIsFatal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    stream.input_fd = fds[0];
    snprintf(stream.input_name, sizeof stream.input_name, "archive.run");
    diagnostics.program_name = "sxpak";
    EXPECT_EXIT(refill_input(stream, 0),
                testing::ExitedWithCode(1), "^\nsxpak: archive.run: unexpected end of file\n$");
    stream.input_fd = -1;
    EXPECT_EXIT(refill_input(stream, 0), testing::ExitedWithCode(1), "^\nsxpak: archive.run: Bad file descriptor\n$");
    close(fds[0]);
}

// A read error is never the end of the input, also where the end is allowed
// (between members).
TEST(RefillInputDeathTest, ReadErrorIsFatalWhereEndIsAllowed) {
    snprintf(stream.input_name, sizeof stream.input_name, "archive.run");
    diagnostics.program_name = "sxpak";
    stream.input_fd = -1;
    stream.fill_count = 0;
    stream.read_position = 0;
    EXPECT_EXIT((void)input_exhausted(stream),
                testing::ExitedWithCode(1), "^\nsxpak: archive.run: Bad file descriptor\n$");
    EXPECT_EXIT(refill_input(stream, 1), testing::ExitedWithCode(1), "^\nsxpak: archive.run: Bad file descriptor\n$");
    // Unlike the two calls above, fill_input_buffer does not exit: it hands the failure back as
    // -1, and the test checks this in the parent process.
    EXPECT_EQ(fill_input_buffer(stream), -1);
}

// The progress hook is told the size of each fill.
std::vector<int64_t> progress_seen;
// The hook's argument is the number of bytes in one fill; the test stores each value in turn.
void record_progress(int64_t bytes) { progress_seen.push_back(bytes); }

TEST(RefillInput, ProgressHookAfterEachFill) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> data(40000, 7);
    std::thread writer([&] {
        size_t done = 0;
        while (done < data.size()) done += static_cast<size_t>(write(fds[1], data.data() + done, data.size() - done));
        close(fds[1]);
    });
    stream.input_fd = fds[0];
    // Starting at 100 shows that fills add to input_byte_count rather than reset it.
    stream.input_byte_count = 100;
    progress_seen.clear();
    stream.count_input = record_progress;
    EXPECT_EQ(refill_input(stream, 0), 7);
    EXPECT_EQ(refill_input(stream, 1), 7);
    EXPECT_EQ(refill_input(stream, 1), -1);
    // Cleared again so the later tests, which share the stream, do not call into a vector they no
    // longer expect to grow.
    stream.count_input = nullptr;
    EXPECT_EQ(progress_seen, (std::vector<int64_t>{32768, 40000 - 32768}));
    EXPECT_EQ(stream.input_byte_count, 100 + 40000);
    writer.join();
    close(fds[0]);
}

// input_exhausted peeks by filling the buffer without consuming, so the byte it saw is still
// returned by next_input_byte.
TEST(InputExhausted, PeekedByteStaysAvailable) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "xy", 2), 2);
    close(fds[1]);
    stream.input_fd = fds[0];
    stream.fill_count = 0;
    stream.read_position = 0;
    EXPECT_FALSE(input_exhausted(stream));
    EXPECT_EQ(next_input_byte(stream), 'x');
    EXPECT_FALSE(input_exhausted(stream));
    EXPECT_EQ(next_input_byte(stream), 'y');
    EXPECT_TRUE(input_exhausted(stream));
    close(fds[0]);
}

// Atomic because the signal handler increments it while the test thread later reads it.
std::atomic<int> interruptions{0};
void count_interruption(int) { ++interruptions; }

TEST(WriteFully, RetriesPartialAndInterruptedWrites) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Four megabytes is far more than a pipe holds, so write_fully blocks many times and the timer
    // has writes to interrupt.
    std::vector<uint8_t> data(4 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    std::vector<uint8_t> received;
    // Only the writer may see the timer's signal: the reader starts with it blocked.
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    // A thread starts with its creator's signal mask, so blocking here before the reader is
    // created, then unblocking, leaves SIGALRM blocked in the reader alone.
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    std::thread reader([&] {
        uint8_t chunk[3000];
        ssize_t got;
        while ((got = read(fds[0], chunk, sizeof chunk)) > 0) {
            received.insert(received.end(), chunk, chunk + got);
            // The pause keeps the reader slower than the writer, so the pipe stays full and writes
            // stay blocked.
            usleep(20);
        }
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    // A timer without SA_RESTART cuts blocked writes short.
    struct sigaction action {};
    action.sa_handler = count_interruption;
    sigaction(SIGALRM, &action, nullptr);
    // Fires every 500 microseconds, first after 500, for as long as write_fully runs.
    itimerval timer{{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    write_fully(stream, fds[1], data.data(), data.size());
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // The timer is off and the default action is back before the pipe closes, so no later test
    // receives this handler.
    signal(SIGALRM, SIG_DFL);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_GT(interruptions.load(), 0);
    EXPECT_TRUE(received == data);
}

// A failed write is fatal, and its message names output_name, not the descriptor.
TEST(WriteFullyDeathTest, WriteErrorIsFatalWithTheOutputName) {
    diagnostics.program_name = "sxpak";
    snprintf(stream.output_name, sizeof stream.output_name, "stdout");
    EXPECT_EXIT(write_fully(stream, -1, "x", 1),
                testing::ExitedWithCode(1), "^\nsxpak: stdout: Bad file descriptor\n$");
}

}  // namespace

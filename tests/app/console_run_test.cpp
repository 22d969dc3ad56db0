#include "app/console_run.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kalvero {
namespace {

#ifndef _WIN32
// What went wrong in the child, as bits of its exit status.
constexpr int WRONG_REPORT = 1;
constexpr int STREAM_STILL_CLOSED = 2;
constexpr int OPEN_STREAM_REPLACED = 4;
constexpr int NOT_DEV_NULL = 8;
constexpr int USABLE_PLACEHOLDER = 16;
constexpr int OTHER_DESCRIPTOR_OPENED = 32;

// Closes the streams of `closed`, runs the guard and checks every stream; the result is an exit
// status made of the bits above, 0 when all is well. Runs in a child process of its own.
int guarded_streams(const bool (&closed)[3]) {
    struct stat before[3] = {}, dev_null = {};
    if (::stat("/dev/null", &dev_null) != 0) return NOT_DEV_NULL;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fstat(fd, &before[fd]) != 0) return STREAM_STILL_CLOSED;
        if (closed[fd]) ::close(fd);
    }
    // The descriptor after the three streams is closed as well, for the length of the guard: it is
    // no standard stream, and must stay closed. Whatever the test framework keeps there comes back.
    const int moved = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
    ::close(3);
    const StandardStreams streams = guard_standard_streams();
    int failures = 0;
    if (::fcntl(3, F_GETFD) >= 0) failures |= OTHER_DESCRIPTOR_OPENED;
    if (moved >= 0) ::dup2(moved, 3);
    if (streams.input_closed != closed[0] || streams.output_closed != closed[1] || streams.error_closed != closed[2])
        failures |= WRONG_REPORT;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat now = {};
        if (::fstat(fd, &now) != 0) {
            failures |= STREAM_STILL_CLOSED;
            continue;
        }
        const struct stat& expected = closed[fd] ? dev_null : before[fd];
        if (now.st_dev != expected.st_dev || now.st_ino != expected.st_ino)
            failures |= closed[fd] ? NOT_DEV_NULL : OPEN_STREAM_REPLACED;
        if (!closed[fd]) continue;
        // The placeholder is opened the wrong way round: input cannot be read, output not written.
        char byte = 'x';
        const bool usable = fd == 0 ? ::read(fd, &byte, 1) >= 0 : ::write(fd, &byte, 1) >= 0;
        if (usable) failures |= USABLE_PLACEHOLDER;
    }
    return failures;
}
#endif

TEST(GuardStandardStreams, PutsAnUnusablePlaceholderOnEachClosedStream) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows gives a program without standard streams no descriptor numbers to take over.";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool closed[3];
    };
    const Case cases[] = {
        {{false, false, false}}, {{true, false, false}}, {{false, true, false}},
        {{false, false, true}},  {{false, true, true}},  {{true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "closed: " << c.closed[0] << c.closed[1] << c.closed[2]);
        EXPECT_EXIT(::_exit(guarded_streams(c.closed)), testing::ExitedWithCode(0), "");
    }
#endif
}

}  // namespace
}  // namespace kalvero

/*
 * Prints a broken expectation with its place and detail, flushing stderr before std::abort, which
 * need not flush open streams.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace kalvero::fuzz {

void finding(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "\n*** FINDING at %s:%d: expectation failed: %s\n*** %s\n", file, line, condition,
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace kalvero::fuzz

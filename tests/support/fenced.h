#pragma once

#include <cstddef>
#include <string_view>

namespace kalvero::test {

/// A copy of a text that ends exactly where readable memory ends: the page after its last byte may
/// not be touched. A function that reads past the end of the text it is given stops the test with
/// a memory fault, instead of finding whatever the allocation happens to hold there.
class FencedText {
public:
    explicit FencedText(std::string_view text);
    ~FencedText();
    FencedText(const FencedText&) = delete;
    FencedText& operator=(const FencedText&) = delete;

    std::string_view view() const noexcept { return {end_ - size_, size_}; }

private:
    char* base_ = nullptr;
    std::size_t mapped_ = 0;
    const char* end_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kalvero::test

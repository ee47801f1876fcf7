// A single-byte text in a field of fixed size: what the speaker records hold for URIs,
// tags, user names and identifiers. An assignment that does not fit is cut, so the text
// is always terminated within its field and copies between fields never overrun.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace sonvira {

template <std::size_t N>
class FixedText {
    static_assert(N >= 2, "a field holds at least one character and its terminator");

public:
    static constexpr std::size_t kCapacity = N - 1;

    FixedText() = default;
    explicit FixedText(std::string_view text) { Assign(text); }

    // Keeps at most kCapacity bytes of `text`, up to its first NUL.
    void Assign(std::string_view text) {
        const std::size_t nul = text.find('\0');
        if (nul != std::string_view::npos) text = text.substr(0, nul);
        size_ = text.size() < kCapacity ? text.size() : kCapacity;
        if (size_ > 0) std::memcpy(data_, text.data(), size_);
        data_[size_] = '\0';
    }
    template <std::size_t M>
    void Assign(const FixedText<M>& other) {
        Assign(other.View());
    }
    FixedText& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    void Clear() {
        size_ = 0;
        data_[0] = '\0';
    }

    std::string_view View() const { return {data_, size_}; }
    std::string Str() const { return std::string(data_, size_); }
    const char* CStr() const { return data_; }
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

    friend bool operator==(const FixedText& a, std::string_view b) { return a.View() == b; }

private:
    char data_[N] = {};
    std::size_t size_ = 0;
};

}  // namespace sonvira

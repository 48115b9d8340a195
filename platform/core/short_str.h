// The run-time's short string: a length byte followed by up to N bytes, the same layout the
// board's files use. Every assignment and concatenation is cut at N without complaint.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// The run-time's UpCase: the letters a to z upper-cased, every other byte as it is.
constexpr char UpCase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Text with UpCase applied to every byte.
inline std::string UpCased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpCase(c);
    return out;
}

template <std::size_t N>
struct ShortStr {
    static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 bytes");
    static constexpr std::size_t kCapacity = N;

    std::uint8_t Length = 0;
    char Chars[N] = {};

    ShortStr() = default;
    ShortStr(std::string_view text) { Assign(text); }  // NOLINT: implicit like the language's
    ShortStr(const char* text) { Assign(std::string_view(text)); }
    ShortStr(const std::string& text) { Assign(std::string_view(text)); }  // NOLINT
    template <std::size_t M>
    ShortStr(const ShortStr<M>& other) {  // NOLINT
        Assign(other.View());
    }

    ShortStr& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    ShortStr& operator=(const char* text) {
        Assign(std::string_view(text));
        return *this;
    }
    ShortStr& operator=(const std::string& text) {
        Assign(std::string_view(text));
        return *this;
    }
    template <std::size_t M>
    ShortStr& operator=(const ShortStr<M>& other) {
        Assign(other.View());
        return *this;
    }

    void Assign(std::string_view text) {
        // The source may be a view into this very string: move, do not copy.
        std::size_t n = std::min(text.size(), N);
        if (n != 0) std::memmove(Chars, text.data(), n);  // an empty view may have no data
        Length = static_cast<std::uint8_t>(n);
    }

    // A length byte read from outside may claim more than the capacity: it counts as N.
    std::size_t Len() const { return Length > N ? N : Length; }
    bool Empty() const { return Length == 0; }
    std::string_view View() const { return std::string_view(Chars, Len()); }
    std::string Str() const { return std::string(View()); }
    operator std::string_view() const { return View(); }  // NOLINT

    // Bytes counted from 0, as unsigned characters.
    std::uint8_t At(std::size_t i) const { return static_cast<std::uint8_t>(Chars[i]); }
    char& operator[](std::size_t i) { return Chars[i]; }
    char operator[](std::size_t i) const { return Chars[i]; }

    // Before a change: a length byte read from a file may claim more than the capacity.
    void ClampLength() {
        if (Length > N) Length = std::uint8_t(N);
    }

    // Sets the length directly, as the language allows; cut at N.
    void SetLength(std::size_t n) { Length = static_cast<std::uint8_t>(std::min(n, N)); }

    void Append(std::string_view text) {
        ClampLength();
        std::size_t room = N - Length;
        std::size_t n = std::min(text.size(), room);
        std::memmove(Chars + Length, text.data(), n);
        Length = static_cast<std::uint8_t>(Length + n);
    }
    void Append(char ch) {
        ClampLength();
        if (Length < N) Chars[Length++] = ch;
    }
    ShortStr& operator+=(std::string_view text) {
        Append(text);
        return *this;
    }
    ShortStr& operator+=(char ch) {
        Append(ch);
        return *this;
    }

    // Deletes Count bytes from position Index (0-based); the language's Delete.
    void Delete(std::size_t index, std::size_t count) {
        ClampLength();
        if (index >= Length) return;
        count = std::min(count, Length - index);
        std::memmove(Chars + index, Chars + index + count, Length - index - count);
        Length = static_cast<std::uint8_t>(Length - count);
    }
    // Inserts Text before position Index (0-based), cut at N; the language's Insert.
    void Insert(std::size_t index, std::string_view text) {
        ClampLength();
        index = std::min<std::size_t>(index, Length);
        std::string joined;
        joined.reserve(Length + text.size());
        joined.append(Chars, index);
        joined.append(text);
        joined.append(Chars + index, Length - index);
        Assign(joined);
    }

    // Position of the first occurrence (0-based), or npos.
    std::size_t Find(std::string_view what) const { return View().find(what); }
    std::size_t Find(char ch) const { return View().find(ch); }
    bool Contains(char ch) const { return View().find(ch) != std::string_view::npos; }

    bool operator==(std::string_view other) const { return View() == other; }
    template <std::size_t M>
    bool operator==(const ShortStr<M>& other) const {
        return View() == other.View();
    }
};

using String255 = ShortStr<255>;

// Concatenation as the language does it: the result is a 255-byte string.
template <std::size_t N>
String255 operator+(const ShortStr<N>& a, std::string_view b) {
    String255 r(a.View());
    r.Append(b);
    return r;
}
template <std::size_t N>
String255 operator+(std::string_view a, const ShortStr<N>& b) {
    String255 r(a);
    r.Append(b.View());
    return r;
}
template <std::size_t N, std::size_t M>
String255 operator+(const ShortStr<N>& a, const ShortStr<M>& b) {
    String255 r(a.View());
    r.Append(b.View());
    return r;
}
template <std::size_t N>
String255 operator+(const ShortStr<N>& a, char b) {
    String255 r(a.View());
    r.Append(b);
    return r;
}

}  // namespace platform

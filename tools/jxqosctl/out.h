/* SPDX-License-Identifier: MIT */
// Where the reports print: a FILE* or a string, written with << as a report
// reads. The tool prints through stdio only, so that a build for the router
// links no stream or locale machinery of the C++ library.
#ifndef JXQOSCTL_OUT_H
#define JXQOSCTL_OUT_H

#include <charconv>
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>

namespace jxqosctl {

// What prints as its digits; a character prints as itself, as a stream has it.
template <typename T>
concept Number = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                 !std::same_as<T, signed char> && !std::same_as<T, unsigned char>;

class Out {
public:
    explicit Out(FILE *file) : file_(file) {}
    explicit Out(std::string &text) : text_(&text) {}
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    Out &operator<<(std::string_view s);
    Out &operator<<(const char *s) { return *this << std::string_view(s); }
    Out &operator<<(char c) { return *this << std::string_view(&c, 1); }
    Out &operator<<(bool b) { return *this << (b ? '1' : '0'); }
    // As printf's %g: six significant digits.
    Out &operator<<(double v);
    template <Number T>
    Out &operator<<(T v)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        return *this << std::string_view(digits, static_cast<size_t>(end - digits));
    }

    void flush();
    // False once a write failed (nobody reads any more).
    explicit operator bool() const;

private:
    FILE *file_ = nullptr;
    std::string *text_ = nullptr;
};

Out &standard_out();
Out &standard_err();

}  // namespace jxqosctl

#endif

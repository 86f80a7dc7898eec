// SPDX-License-Identifier: MIT
#include "out.h"

namespace jxqosctl {

Out &Out::operator<<(std::string_view s)
{
    // An empty view may carry a null data pointer, so it stops here before fwrite.
    if (text_ != nullptr)
        text_->append(s);
    else if (!s.empty())
        std::fwrite(s.data(), 1, s.size(), file_);
    return *this;
}

Out &Out::operator<<(double v)
{
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%g", v);
    return *this << std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0);
}

void Out::flush()
{
    if (file_ != nullptr)
        std::fflush(file_);
}

// A string target always reads as true; for a file, stdio's error flag is sticky, so one failed
// write keeps this false afterwards.
Out::operator bool() const { return file_ == nullptr || std::ferror(file_) == 0; }

Out &standard_out()
{
    static Out out(stdout);
    return out;
}

Out &standard_err()
{
    static Out err(stderr);
    return err;
}

}  // namespace jxqosctl

// SHA-256 of bytes that arrive piece by piece (a download's body).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumvale {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(std::string_view piece);
    std::int64_t size() const { return size_; }
    // 64 lowercase hex digits of everything added; call once.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
    std::int64_t size_ = 0;
};

}  // namespace lumvale

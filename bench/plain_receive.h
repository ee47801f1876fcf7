// The references' own datagram reading: up to 16 datagrams of a socket in one recvmmsg,
// into buffers set up once. Nothing of the program.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

namespace orvanta::bench {

class ReceiveBatch {
public:
    static constexpr int kSize = 16;

    ReceiveBatch() {
        for (int i = 0; i < kSize; ++i) {
            vectors_[i] = {buffers_[i].data(), buffers_[i].size()};
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
    }
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // What `fd` holds, up to kSize datagrams, without waiting: how many (0 for none).
    int Take(int fd) {
        const int got = ::recvmmsg(fd, messages_.data(), kSize, MSG_DONTWAIT, nullptr);
        return got > 0 ? got : 0;
    }

private:
    std::array<std::array<std::uint8_t, 2048>, kSize> buffers_{};
    std::array<iovec, kSize> vectors_{};
    std::array<mmsghdr, kSize> messages_{};
};

}  // namespace orvanta::bench

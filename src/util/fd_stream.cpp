/*
 * Buffers output to the descriptor in a 64 KiB put area that overflow, sync and the destructor
 * drain with write(). The errno of the first failed write sticks in `error`, and after that drain
 * writes nothing more.
 */
#include "util/fd_stream.h"

#include <unistd.h>

#include <cerrno>

namespace mlf {

FdOutputStream::Buffer::Buffer(int fd) : fd(fd) { setp(bytes.data(), bytes.data() + bytes.size()); }

bool FdOutputStream::Buffer::drain() {
    const char* p = pbase();
    while (error == 0 && p < pptr()) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(pptr() - p));
        // An interrupted write is retried with the same bytes.
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as EIO, so the loop cannot spin.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
    }
    // The put area is reset even after a failure, so later output is buffered and then dropped.
    setp(bytes.data(), bytes.data() + bytes.size());
    return error == 0;
}

FdOutputStream::Buffer::int_type FdOutputStream::Buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdOutputStream::Buffer::sync() { return drain() ? 0 : -1; }

FdOutputStream::FdOutputStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

FdOutputStream::~FdOutputStream() { buffer_.drain(); }

}  // namespace mlf

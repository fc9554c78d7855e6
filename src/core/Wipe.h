#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Overwrites memory that held a secret, once nothing needs it any more, so that no copy of a
// password lingers in the heap after the memory is freed.
namespace Wipe {

// The stores go through a volatile pointer: the compiler keeps them, although nothing reads the
// memory again before it is freed.
inline void bytes(void *data, std::size_t size)
{
    auto *at = static_cast<volatile unsigned char *>(data);
    while (size-- > 0)
        *at++ = 0;
}

// A text's characters, in place: every copy of it that shares them is wiped too (Qt's copies
// share one buffer until one of them is changed). Text the program does not own (a literal, raw
// data, capacity 0) is left alone.
inline void text(const QString &text)
{
    if (text.isEmpty() || text.capacity() < text.size())
        return;
    bytes(const_cast<QChar *>(text.constData()), std::size_t(text.size()) * sizeof(QChar));
}

inline void text(std::string &text)
{
    bytes(text.data(), text.size());
}

} // namespace Wipe

// A byte stream the readers parse: a FILE* (a file of ours or the caller's
// stdin, possibly a pipe) with the bytes already taken from it to sniff the
// format pushed back in front, so nothing is lost on a non-seekable stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace jbig::tools {

struct ByteSource {
    FILE* file = nullptr;
    bool owned = false;     // opened by us: closed by closeByteSource
    bool seekable = false;  // a regular file: positions may be taken and set
    long start = 0;         // offset of the first byte (seekable only)
    unsigned char pushed[16] = {};
    size_t pushedCount = 0;  // bytes in pushed, served last-in first
};

// Reads up to count bytes; fewer only at the end of the stream or on error.
size_t readBytes(ByteSource& s, void* buffer, size_t count);
int getByte(ByteSource& s);  // EOF at the end
void ungetByte(ByteSource& s, int byte);
// Skips count bytes (seeking where possible); false when the stream ends first.
bool skipBytes(ByteSource& s, uint64_t count);
// Offset of the next byte from the start (seekable sources only).
bool tellSource(const ByteSource& s, long& offset);
bool seekSource(ByteSource& s, long offset);
// Bytes left to read in a seekable source (pushed-back bytes included);
// false for a pipe, whose length is not known.
bool bytesLeft(const ByteSource& s, uint64_t& left);
void closeByteSource(ByteSource& s);

// Wraps f (not owned) and tells whether it is a seekable regular file.
ByteSource byteSourceOf(FILE* f);

}  // namespace jbig::tools

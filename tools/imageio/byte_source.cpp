// The sniffable byte stream under the readers.
#include "imageio/byte_source.h"

#include <sys/stat.h>

namespace jbig::tools {

// A byte stream over a FILE* with a small stack of pushed-back bytes in front. Reads and skips
// empty the stack before they touch the file, so the file position can run ahead of the logical
// one. The position functions therefore correct for the stack or clear it. They work only when the
// stream was found here to be a regular file with a known position, and offsets count from where
// it stood then.
ByteSource byteSourceOf(FILE* f) {
    ByteSource s;
    s.file = f;
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        long at = std::ftell(f);
        if (at >= 0) {
            s.seekable = true;
            s.start = at;
        }
    }
    return s;
}

size_t readBytes(ByteSource& s, void* buffer, size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t n = 0;
    while (n < count && s.pushedCount > 0) out[n++] = s.pushed[--s.pushedCount];
    if (n < count) n += std::fread(out + n, 1, count - n, s.file);
    return n;
}

int getByte(ByteSource& s) {
    if (s.pushedCount > 0) return s.pushed[--s.pushedCount];
    return std::getc(s.file);
}

// EOF is ignored, so the result of getByte can be handed back unchecked. Bytes must go back in
// reverse order of reading.
void ungetByte(ByteSource& s, int byte) {
    if (byte != EOF && s.pushedCount < sizeof s.pushed) s.pushed[s.pushedCount++] = (unsigned char)byte;
}

bool skipBytes(ByteSource& s, uint64_t count) {
    while (count > 0 && s.pushedCount > 0) {
        --s.pushedCount;
        --count;
    }
    if (count == 0) return true;
    if (s.seekable) {
        long at = 0;
        if (!tellSource(s, at)) return false;
        struct stat st {};
        if (fstat(fileno(s.file), &st) != 0) return false;
        // fseek can move past the end of a file without an error, so the size is compared first.
        if (uint64_t(s.start) + uint64_t(at) + count > uint64_t(st.st_size)) return false;
        return std::fseek(s.file, long(count), SEEK_CUR) == 0;
    }
    unsigned char buf[65536];
    while (count > 0) {
        size_t want = count < sizeof buf ? size_t(count) : sizeof buf;
        size_t got = std::fread(buf, 1, want, s.file);
        if (got == 0) return false;
        count -= got;
    }
    return true;
}

bool tellSource(const ByteSource& s, long& offset) {
    if (!s.seekable) return false;
    long at = std::ftell(s.file);
    if (at < 0) return false;
    // With start 0 and 8 bytes sniffed and pushed back, ftell gives 8 and the offset is 8 - 0 - 8
    // = 0.
    offset = at - s.start - long(s.pushedCount);
    return true;
}

bool seekSource(ByteSource& s, long offset) {
    if (!s.seekable) return false;
    // Pushed-back bytes belong to the old position and would otherwise be served first at the new
    // one.
    s.pushedCount = 0;
    return std::fseek(s.file, s.start + offset, SEEK_SET) == 0;
}

bool bytesLeft(const ByteSource& s, uint64_t& left) {
    if (!s.seekable) return false;
    long at = std::ftell(s.file);
    struct stat st {};
    if (at < 0 || fstat(fileno(s.file), &st) != 0) return false;
    const uint64_t end = uint64_t(st.st_size), pos = uint64_t(at);
    left = (end > pos ? end - pos : 0) + s.pushedCount;
    return true;
}

void closeByteSource(ByteSource& s) {
    if (s.owned && s.file != nullptr) std::fclose(s.file);
    s.file = nullptr;
}

}  // namespace jbig::tools

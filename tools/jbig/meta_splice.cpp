// Splicing our private comment into a stream: see meta_splice.h.
#include "jbig/meta_splice.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/markers.h"

namespace jbig::tools {
namespace {

// Copies a coded stream to a new file, rewriting only its front: the head is read until the
// leading comments are complete, an own comment found there is folded into the caller's values,
// and the merged segment goes in behind the other leading comments. Everything after that point is
// copied unchanged. The offsets all index one buffer, head, which may already hold coded data past
// the insertion point.
constexpr size_t kSegmentHead = jbig::kCommentHeadSize;
constexpr size_t kHeadBytes = 20, kPrivateTable = 1728;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// A size query does the work: with no buffer, writeMetaComment returns the length it would need,
// and 0 means there is nothing to write.
bool metaSaysSomething(const MetaComment& meta) { return writeMetaComment(meta, nullptr, 0) != 0; }

bool spliceMetaComment(const std::string& from, const std::string& to, const MetaComment& add, std::string& error) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        error = std::string("cannot reopen the coded stream: ") + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> head;
    std::vector<uint8_t> buf(1 << 16);
    // Read until the leading comments lie wholly within head.
    uint64_t insertAt = 0;
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), in);
        head.insert(head.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n));
        // 0 means head still ends inside the leading comments, so another 64 KiB is added and the
        // scan starts again.
        insertAt = afterLeadingComments(head.data(), head.size());
        if (insertAt != 0 || n == 0) break;
    }
    if (insertAt == 0) {
        std::fclose(in);
        error = "the coded stream is shorter than its header";
        return false;
    }
    // Our own comment already there (the tuned encoder's plane coding) is
    // merged into the new one and left out.
    MetaComment meta = add;
    uint64_t oldAt = 0, oldLength = 0;
    // Segments start at byte 20, or at 1748 when flag byte 19 has 0x04 and 0x02 set and 0x01
    // clear, because a 1728-byte table then follows the header.
    uint64_t at = kHeadBytes + ((head[19] & 0x04) && (head[19] & 0x02) && !(head[19] & 0x01) ? kPrivateTable : 0);
    while (at + kSegmentHead <= insertAt) {
        uint64_t length = kSegmentHead + be32(&head[at + 2]);
        MetaComment found;
        if (parseMetaComment(&head[at], insertAt - at, &found)) {
            oldAt = at;
            oldLength = length;
            // The caller's values win; the old comment fills the gaps.
            if (meta.planes == PlaneCoding::kUnknown) meta.planes = found.planes;
            if (meta.maxval == 0) meta.maxval = found.maxval;
            if (meta.pnmKind[0] == 0) std::memcpy(meta.pnmKind, found.pnmKind, sizeof meta.pnmKind);
            if (meta.dpiX == 0) meta.dpiX = found.dpiX, meta.dpiY = found.dpiY;
            meta.alpha = meta.alpha || found.alpha;
        }
        at += length;
    }
    uint8_t segment[kMetaMaxPayload + kSegmentHead];
    uint32_t segmentLength = writeMetaComment(meta, segment, sizeof segment);

    // Opening truncates the target, so from and to must be different files.
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        error = "cannot write " + to + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    auto put = [&](const uint8_t* p, size_t n) { ok = ok && (n == 0 || std::fwrite(p, 1, n, out) == n); };
    if (oldLength != 0) {
        put(head.data(), oldAt);
        put(head.data() + oldAt + oldLength, insertAt - oldAt - oldLength);
    } else {
        put(head.data(), insertAt);
    }
    put(segment, segmentLength);
    // Bytes read beyond the insertion point go out before the rest of the input.
    put(head.data() + insertAt, head.size() - insertAt);
    for (size_t n; ok && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;) put(buf.data(), n);
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (std::fclose(out) != 0) ok = false;
    if (!ok) error = "cannot write " + to + ": " + std::strerror(errno);
    return ok;
}

}  // namespace jbig::tools

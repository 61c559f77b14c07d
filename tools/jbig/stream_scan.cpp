// The marker walk of a JBIG stream: see stream_scan.h.
#include "jbig/stream_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jbig::tools {
namespace {

// The whole file mapped read-only, or null when it cannot be read or is too
// short for a header (20 bytes); `size` is the mapping's length.
void* mapStream(const std::string& path, size_t& size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 20) {
        close(fd);
        return nullptr;
    }
    size = size_t(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed; the caller unmaps it with the same
    // size.
    close(fd);
    return map == MAP_FAILED ? nullptr : map;
}

constexpr uint8_t kEsc = 0xFF, kStuff = 0x00, kSdnorm = 0x02, kSdrst = 0x03, kAbort = 0x04, kNewlen = 0x05,
                  kAtmove = 0x06, kComment = 0x07;
constexpr uint64_t kHeaderBytes = 20, kPrivateTableBytes = 1728;

// The casts keep the shifts unsigned, as a top byte of 0x80 or more would not fit a signed int.
// Bytes 00 00 01 02 give 258.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Steps over plain bytes one at a time and over marker segments whole, adding to the counts in
// scan. It depends on starting behind the header and any private table, whose bytes could
// otherwise pass for markers.
void walk(const uint8_t* data, uint64_t size, StreamScan& scan, bool toFirstEnd = false) {
    uint64_t at = 0;
    while (at < size) {
        // Set before each return below, so a stop at an unknown marker leaves that marker's
        // offset, counted from data.
        scan.at = at;
        if (data[at] != kEsc) {
            ++at;
            continue;
        }
        if (at + 1 >= size) {
            scan.cutInSegment = true;
            return;
        }
        uint8_t marker = data[at + 1];
        uint64_t segment = 2;
        switch (marker) {
            // FF 00 stands for an FF byte within coded data; both bytes are passed over.
            case kStuff: break;
            case kSdnorm:
            case kSdrst:
                ++scan.stripesComplete;
                scan.lastEndReset = marker == kSdrst;
                if (scan.lastEndReset) ++scan.stripesReset;
                if (toFirstEnd) return;
                break;
            case kAbort: scan.aborted = true; return;
            // The payload is skipped with its marker, so an FF inside it is not taken for a new
            // marker.
            case kNewlen: segment = 6; break;
            case kAtmove: segment = 8; break;
            case kComment:
                // The four length bytes must be present before be32 reads them.
                if (size - at < 6) {
                    scan.cutInSegment = true;
                    return;
                }
                // A comment of 10 bytes makes a segment of 16. The sum is 64-bit, so a length near
                // the 32-bit limit does not wrap.
                segment = 6 + uint64_t(be32(data + at + 2));
                break;
            default:
                scan.unknownMarker = true;
                scan.marker = marker;
                return;
        }
        // at is below size here, so the subtraction cannot wrap as at + segment might. A segment
        // that ends exactly with the data is whole.
        if (size - at < segment) {
            scan.cutInSegment = true;
            return;
        }
        at += segment;
    }
}

}  // namespace

bool scanStream(const std::string& path, uint64_t start, const HeaderView& v, uint32_t yd, StreamScan& scan,
                bool toFirstEnd) {
    scan = StreamScan{};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || uint64_t(st.st_size) < start) {
        close(fd);
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    scan.bytes = size - start;
    uint32_t lowHeight = ceilShift(yd, v.D);
    // A partial stripe counts: a lowHeight of 250 with L0 32 is 7 full stripes and 26 lines, so 8.
    // Three layers of one plane then expect 24. An L0 of 0 or a DL above D gives 0 instead of a
    // division by zero or a wrapped count.
    uint64_t stripes = v.L0 == 0 ? 0 : lowHeight / v.L0 + (lowHeight % v.L0 != 0);
    uint64_t layers = v.D >= v.DL ? uint64_t(v.D - v.DL) + 1 : 0;
    scan.stripesExpected = stripes * layers * v.P;
    uint64_t data = start + kHeaderBytes;
    // The table is present only with bits 0x04 and 0x02 set and 0x01 clear: OPTIONS 0x06 puts the
    // data 1748 bytes after start, 0x07 only 20.
    if ((v.OPTIONS & 0x04) && (v.OPTIONS & 0x02) && !(v.OPTIONS & 0x01)) data += kPrivateTableBytes;
    if (size <= data) {
        close(fd);
        scan.cutInSegment = size < data;
        return true;
    }
    // Mapped from offset 0 because mmap wants a page-aligned offset, which start need not be; the
    // walk gets its place by pointer instead.
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    walk(static_cast<const uint8_t*>(map) + data, size - data, scan, toFirstEnd);
    munmap(map, size);
    return true;
}

bool stripeRunsOfFile(const std::string& path, uint64_t& runs, bool& inParallel, std::vector<uint64_t>* perLayer) {
    // Cleared before the file is opened, so an unreadable one leaves no runs and an empty list.
    runs = 0;
    inParallel = false;
    if (perLayer != nullptr) perLayer->clear();
    size_t size = 0;
    void* map = mapStream(path, size);
    if (map == nullptr) return false;
    int parallel = 0;
    const bool ok = jbig_stripe_runs(map, size, &runs, &parallel) == JBIG_OK;
    jbig_info info;
    if (ok && perLayer != nullptr && jbig_probe(map, size, &info) == JBIG_OK) {
        uint64_t n = 0;
        for (uint32_t d = 0; d <= info.highest_layer && jbig_layer_stripe_runs(map, size, d, &n) == JBIG_OK; ++d)
            perLayer->push_back(n);
    }
    munmap(map, size);
    inParallel = ok && parallel != 0;
    return ok;
}

bool firstStripeEndsWithReset(const std::string& path, const HeaderView& v, const uint8_t* head, size_t headBytes) {
    StreamScan scan;
    uint64_t data = kHeaderBytes;
    if ((v.OPTIONS & 0x04) && (v.OPTIONS & 0x02) && !(v.OPTIONS & 0x01)) data += kPrivateTableBytes;
    if (head != nullptr && headBytes > data) {
        walk(head + data, headBytes - data, scan, true);
        // A stripe end, or the walk stopped for good: the whole file says the same.
        if (scan.stripesComplete != 0 || scan.aborted || scan.unknownMarker) return scan.stripesReset == 1;
    }
    // scanStream resets scan first, so nothing from the walk over head is counted twice.
    return scanStream(path, 0, v, v.YD, scan, true) && scan.stripesReset == 1;
}

std::string cutOffDescription(const StreamScan& scan) {
    // What is missing after the last expected stripe end does not count as cut off, even with
    // cutInSegment set.
    if (scan.complete() || scan.aborted || scan.unknownMarker) return "";
    std::string s = "cut off after " + std::to_string(scan.bytes) + " bytes";
    if (scan.stripesExpected > 0)
        s += ", in stripe " + std::to_string(scan.stripesComplete + 1) + " of " + std::to_string(scan.stripesExpected) +
             " (" + std::to_string(scan.stripesComplete) + " complete)";
    return s;
}

bool scanStreamBytes(const uint8_t* data, size_t size, const jbig_info& info, StreamScan& scan) {
    scan = StreamScan{};
    scan.bytes = size;
    scan.stripesExpected = uint64_t(info.stripes) * info.layers * info.planes;
    uint64_t start = kHeaderBytes;
    if ((info.options & 0x04) && (info.options & 0x02) && !(info.options & 0x01)) start += kPrivateTableBytes;
    if (size <= start) {
        scan.cutInSegment = size < start;
        return true;
    }
    walk(data + start, size - start, scan);
    // walk counts from behind the header; this turns its offset into one from the stream's first
    // byte.
    scan.at += start;
    return true;
}

bool statedHeightOfFile(const std::string& path, uint32_t& height) {
    size_t size = 0;
    void* map = mapStream(path, size);
    if (map == nullptr) return false;
    jbig_info info{};
    const bool ok = jbig_probe(map, size, &info) == JBIG_OK;
    munmap(map, size);
    if (!ok) return false;
    // The unknown-height value is tested for so that it is not handed out as a real height.
    height = info.height != JBIG_HEIGHT_UNKNOWN ? info.height : info.header_height;
    return true;
}

std::string cutOffOfFile(const std::string& path, const HeaderView& view, uint32_t yd) {
    StreamScan scan;
    return scanStream(path, 0, view, yd, scan) ? cutOffDescription(scan) : std::string();
}

}  // namespace jbig::tools

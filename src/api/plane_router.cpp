// The plane router: marker segments parsed across pieces, entities sent to
// the plane the loop counters name.
#include "api/plane_router.h"

#include <cstring>

#include "decoder/decoder_state.h"
#include "format/bih.h"
#include "format/layers.h"
#include "format/markers.h"
#include "jbig.h"

namespace jbig::api {

namespace {

enum Role : uint32_t { kStripe = 0, kLayer = 1, kPlane = 2 };

uint32_t& roleCounter(PlaneRouter* r, Role role) { return r->counter[r->at[role]]; }

uint32_t roleLimit(const PlaneRouter* r, uint32_t role) {
    return role == kStripe ? r->stripeCount - 1 : role == kLayer ? r->D : r->P - 1;
}

uint32_t stripesFor(const PlaneRouter* r) {
    const uint32_t lowest = layerSize(r->YD, r->D);
    return lowest == 0 ? 1 : ceilDiv(lowest, r->L0);
}

// Length of the segment that begins with ESC code, or 0 for an unknown code.
uint32_t segmentBytes(uint8_t code) {
    switch (code) {
    case kStuff: case kSdnorm: case kSdrst: case kAbort: return 2;
    case kNewlen: case kComment: return 6;
    case kAtmove: return 8;
    default: return 0;
    }
}

// The odometer of the decoder's loops; true once no entity still to come can
// deliver rows (the last one was routed, or only layers above the delivered
// one remain in an order that leaves them to the end).
bool advance(PlaneRouter* r) {
    int32_t pos = 2;
    for (; pos >= 0; --pos) {
        uint32_t role = 0;
        while (r->at[role] != pos) ++role;
        uint32_t& c = r->counter[pos];
        if (c + 1 <= roleLimit(r, role) && c + 1 != 0) {
            ++c;
            break;
        }
        c = 0;
    }
    if (pos < 0) return true;
    if (r->D > 0 && r->at[kPlane] == 0 && roleCounter(r, kPlane) + 1 == r->P && roleCounter(r, kLayer) > r->target)
        return true;
    return pos == 0 && r->at[kLayer] == 0 && r->counter[0] > r->target;
}

bool appendTo(GrowBuffer& b, const uint8_t* bytes, uint64_t n) { return append(b, bytes, n); }

bool appendToAll(PlaneRouter* r, GrowBuffer* planes, const uint8_t* bytes, uint64_t n) {
    for (uint32_t p = 0; p < r->P; ++p)
        if (!append(planes[p], bytes, n)) return false;
    return true;
}

// Acts on a complete marker segment; false when memory ran out.
bool handleSegment(PlaneRouter* r, GrowBuffer* planes) {
    const uint8_t* m = r->segment;
    GrowBuffer& current = planes[roleCounter(r, kPlane)];
    switch (m[1]) {
    case kStuff:
        r->entityStarted = true;
        return appendTo(current, m, 2);
    case kComment:
        r->commentLeft = readBe32(m + 2);
        return true;
    case kAtmove:
        return appendTo(current, m, 8);
    case kAbort:
        r->stopped = true;
        return appendToAll(r, planes, m, 2);
    case kNewlen: {
        if (!appendToAll(r, planes, m, 6)) return false;
        const uint32_t v = readBe32(m + 2);
        if (v > r->YD || !r->vlength || v == 0) {
            r->stopped = true;  // every plane's decoder refuses it
            return true;
        }
        r->YD = v;
        r->stripeCount = stripesFor(r);
        // An entity that does not exist under the new height is passed by,
        // as the decoder passes it.
        if (roleCounter(r, kStripe) < r->stripeCount || r->entityStarted) return true;
        for (uint32_t role = 0; role < 3; ++role)
            if (r->at[role] >= r->at[kStripe]) r->counter[r->at[role]] = roleLimit(r, role);
        r->finished = advance(r);
        return true;
    }
    default:  // SDNORM, SDRST
        if (!appendTo(current, m, 2)) return false;
        r->entityStarted = false;
        r->finished = advance(r);
        return true;
    }
}

}  // namespace

Bih planeHeader(const Bih& header) {
    Bih single = header;
    single.P = 1;
    return single;
}

bool startPlaneRouter(PlaneRouter* r, const Bih& header, uint32_t deliveredLayer) {
    std::memset(r, 0, sizeof *r);
    r->D = header.D;
    r->P = header.P;
    r->XD = header.XD;
    r->YD = header.YD;
    r->L0 = header.L0;
    r->vlength = (header.OPTIONS & kOptVLength) != 0;
    r->target = r->D == 0 ? 0 : deliveredLayer;
    if (r->P == 0 || r->L0 == 0 || r->YD == 0) return false;
    r->stripeCount = stripesFor(r);
    if ((header.OPTIONS & 7) == 6) r->tableLeft = kPrivateDpTableSize;
    return counterPositions(header.ORDER, r->at);
}

int routePlanes(PlaneRouter* r, const uint8_t* data, uint64_t size, GrowBuffer* planes, uint64_t* consumed) {
    uint64_t i = 0;
    while (i < size && !r->finished && !r->stopped) {
        const uint64_t left = size - i;
        if (r->tableLeft > 0) {
            const uint32_t n = uint32_t(r->tableLeft < left ? r->tableLeft : left);
            if (!appendToAll(r, planes, data + i, n)) return JBIG_ERR_NO_MEMORY;
            r->tableLeft -= n;
            i += n;
            continue;
        }
        if (r->commentLeft > 0) {
            const uint32_t n = uint32_t(r->commentLeft < left ? r->commentLeft : left);
            r->commentLeft -= n;
            i += n;
            continue;
        }
        if (r->segmentLength == 0) {
            if (data[i] == kEsc) {
                r->segment[0] = kEsc;
                r->segmentLength = 1;
                ++i;
                continue;
            }
            const void* esc = std::memchr(data + i, kEsc, size_t(left));
            const uint64_t run = esc != nullptr ? uint64_t(static_cast<const uint8_t*>(esc) - (data + i)) : left;
            if (!append(planes[roleCounter(r, kPlane)], data + i, run)) return JBIG_ERR_NO_MEMORY;
            r->entityStarted = true;
            i += run;
            continue;
        }
        if (r->segmentLength == 1) r->segment[r->segmentLength++] = data[i++];
        const uint32_t need = segmentBytes(r->segment[1]);
        if (need == 0) {
            // Unknown: the plane's decoder meets it and says what it is.
            if (!append(planes[roleCounter(r, kPlane)], r->segment, 2)) return JBIG_ERR_NO_MEMORY;
            r->segmentLength = 0;
            r->stopped = true;
            break;
        }
        while (r->segmentLength < need && i < size) r->segment[r->segmentLength++] = data[i++];
        if (r->segmentLength < need) break;
        r->segmentLength = 0;
        if (!handleSegment(r, planes)) return JBIG_ERR_NO_MEMORY;
    }
    *consumed = i;
    return JBIG_OK;
}

}  // namespace jbig::api

// Splits the stripe data entities of a multi-plane stream by plane: each
// plane gets a single-plane stream of its own (the header with P = 1, then
// the plane's entities and ATMOVE segments in stream order, every NEWLEN and
// ABORT, and a private deterministic-prediction table when there is one),
// which a decoder of its own can read without the other planes'. Works on
// the bytes as they arrive, in every ORDER: the loop counters advance at each
// stripe end exactly as the decoder's do, so each entity's plane is known
// from the stripe ends before it.
#pragma once

#include <cstdint>

#include "api/api_memory.h"
#include "format/bih.h"

namespace jbig::api {

struct PlaneRouter {
    uint32_t P, D, L0, XD, YD;  // YD as the latest NEWLEN left it
    uint32_t target;            // the delivered layer
    uint32_t stripeCount;
    uint8_t at[3];              // loop positions of stripes, layers, planes (0 outermost)
    uint32_t counter[3];        // by position
    bool vlength;
    uint32_t tableLeft;         // bytes of the private table still to pass to every plane
    uint32_t commentLeft;       // bytes of a comment still to step over
    uint8_t segment[8];
    uint32_t segmentLength;     // bytes of the marker segment collected so far
    bool entityStarted;         // the current entity had data bytes
    bool finished;              // every entity that can deliver rows was routed
    bool stopped;               // an ABORT or unknown marker was routed: nothing after it is read
};

// The single-plane header of every plane's stream.
Bih planeHeader(const Bih& header);

// Sets the router up from the stream's header (as parsed) and the layer to be
// delivered. False for an ORDER no stream may use (the planes' decoders then
// refuse it).
bool startPlaneRouter(PlaneRouter* r, const Bih& header, uint32_t deliveredLayer);

// Appends the bytes of data to the planes' streams (planes[p], P of them) up
// to the end of the image (finished) or a marker that stops the stream
// (stopped); *consumed receives the bytes taken. JBIG_OK or JBIG_ERR_NO_MEMORY.
int routePlanes(PlaneRouter* r, const uint8_t* data, uint64_t size, GrowBuffer* planes, uint64_t* consumed);

}  // namespace jbig::api

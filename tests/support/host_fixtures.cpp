// Test helpers: files, hand-built headers and marker segments, host handles
// and the host test controls.
#include "support/host_fixtures.h"

#include <fstream>
#include <iterator>

#include "format/markers.h"
#include "host/host_test_controls.h"
#include "jbig_host_kernel.h"

namespace jbig::test {

// Builds test streams by appending to a byte vector: the header from makeHeader comes first, and
// the append helpers put marker segments and escaped data behind it, with their 32-bit numbers
// going through appendBe32. The file helpers move whole byte vectors to and from disk, and the two
// classes at the end tie host state and handles to a scope.
bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bih acceptedBih() { return Bih{0, 0, 1, 64, 64, 64, 0, 0, 0, 0}; }

void appendBe32(Bytes& out, uint32_t value) {
    // Top byte first: 0x00000140 is appended as 00 00 01 40. The shift has to be signed, because
    // the loop ends when it drops below zero.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

Bytes makeHeader(const Bih& bih) {
    Bytes out = {bih.DL, bih.D, bih.P, 0};
    appendBe32(out, bih.XD);
    appendBe32(out, bih.YD);
    appendBe32(out, bih.L0);
    out.insert(out.end(), {bih.MX, bih.MY, bih.ORDER, bih.OPTIONS});
    return out;
}

void appendMarker(Bytes& out, uint8_t code) { out.insert(out.end(), {kEsc, code}); }

void appendNewLen(Bytes& out, uint32_t yd) {
    appendMarker(out, kNewlen);
    appendBe32(out, yd);
}

void appendComment(Bytes& out, const Bytes& content) {
    appendMarker(out, kComment);
    appendBe32(out, uint32_t(content.size()));
    out.insert(out.end(), content.begin(), content.end());
}

void appendProtected(Bytes& out, const Bytes& data) {
    for (uint8_t b : data) {
        out.push_back(b);
        // An escape byte left bare would make the byte after it read as a marker code.
        if (b == kEsc) out.push_back(kStuff);
    }
}

Bytes makeStream(const Bih& bih, const Bytes& body) {
    Bytes out = makeHeader(bih);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

HostControlsGuard::HostControlsGuard() { hostTestReset(); }
HostControlsGuard::~HostControlsGuard() { hostTestReset(); }

HostFile::HostFile(const std::string& path, int32_t flags, int32_t mode)
    : handle_(hostOpen(path.c_str(), flags, mode)) {}

HostFile::~HostFile() {
    // A failed open leaves -1, which is no handle to close.
    if (handle_ != -1) hostClose(handle_);
}

}  // namespace jbig::test

// Test helpers shared by the suites: files, hand-built headers and marker
// segments, host file handles and the host test controls (temporary
// directories: support/temp_dir.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/bih.h"
#include "host/host_test_controls.h"
#include "support/temp_dir.h"

namespace jbig::test {

using Bytes = std::vector<uint8_t>;

// Replaces the file's contents; false when it could not be written.
bool writeFile(const std::string& path, const Bytes& bytes);
// The whole file, or empty when it cannot be read.
Bytes readFile(const std::string& path);

// A small header the module accepts: DL 0, D 0, P 1, XD 64, YD 64, L0 64,
// MX 0, MY 0, ORDER 0, OPTIONS 0.
Bih acceptedBih();
// The 20 header bytes, field by field, big-endian, byte 3 zero. ORDER and
// OPTIONS are written unmasked so that refused headers can be built too.
Bytes makeHeader(const Bih& bih);

void appendBe32(Bytes& out, uint32_t value);
// ESC and a marker code (SDNORM, SDRST, ABORT, ...).
void appendMarker(Bytes& out, uint8_t code);
// ESC NEWLEN and the new height.
void appendNewLen(Bytes& out, uint32_t yd);
// ESC COMMENT, the content length and the content.
void appendComment(Bytes& out, const Bytes& content);
// Protected stripe data: every 0xFF byte becomes ESC STUFF.
void appendProtected(Bytes& out, const Bytes& data);

// A header followed by `body`: a complete stream for the scanning tests.
Bytes makeStream(const Bih& bih, const Bytes& body);

// Resets the host kernel's test controls and counters on entry and on exit,
// so that a failing test leaves no fault armed for the next one.
class HostControlsGuard {
public:
    HostControlsGuard();
    ~HostControlsGuard();
    HostControlsGuard(const HostControlsGuard&) = delete;
    HostControlsGuard& operator=(const HostControlsGuard&) = delete;
};

// A host file handle (hostOpen) closed when the object goes away; handle()
// is -1 when the open failed. Defaults open for reading as the module does.
class HostFile {
public:
    explicit HostFile(const std::string& path, int32_t flags = 0, int32_t mode = 0x100);
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    int32_t handle() const { return handle_; }

private:
    int32_t handle_;
};

}  // namespace jbig::test

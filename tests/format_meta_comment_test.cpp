// Our private COMMENT segment: written, found behind the header and other
// comments, and never confused with a palette comment.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/bih.h"
#include "format/markers.h"
#include "format/meta_comment.h"

namespace jbig {
namespace {

// Builds streams in memory, byte by byte, and checks what the writer and the readers of the
// private comment make of them. The header is all zero except for the options byte at offset 19,
// and segments are appended behind it. `findMetaComment` and `afterLeadingComments` take such a
// whole stream, while `parseMetaComment` takes a single segment that starts at its ESC.
std::vector<uint8_t> headerWithOptions(uint8_t options) {
    std::vector<uint8_t> s(kBihSize, 0);
    s[19] = options;
    return s;
}

void append(std::vector<uint8_t>& s, const uint8_t* p, uint32_t n) { s.insert(s.end(), p, p + n); }

TEST(MetaComment, RoundTripsEveryKeyBehindAnotherComment) {
    MetaComment meta;
    meta.planes = PlaneCoding::kGray;
    meta.maxval = 1000;
    std::memcpy(meta.pnmKind, "pam", 4);
    uint8_t seg[kMetaMaxPayload + 6];
    const uint32_t n = writeMetaComment(meta, seg, sizeof(seg));
    // The head takes 6 bytes: ESC, the code and a four-byte length. More than 6 therefore means
    // that a payload was written.
    ASSERT_GT(n, 6u);
    EXPECT_FALSE(isPaletteCommentHead(seg));

    std::vector<uint8_t> s = headerWithOptions(0);
    const uint8_t other[] = {kEsc, kComment, 0, 0, 0, 3, 'a', 'b', 'c'};
    append(s, other, sizeof(other));
    append(s, seg, n);
    const uint8_t stripe[] = {0x12, 0x34, kEsc, kSdnorm};
    append(s, stripe, sizeof(stripe));

    MetaComment back;
    ASSERT_TRUE(findMetaComment(s.data(), s.size(), &back));
    EXPECT_EQ(back.planes, PlaneCoding::kGray);
    EXPECT_EQ(back.maxval, 1000u);
    EXPECT_STREQ(back.pnmKind, "pam");
    // The offset lies just behind both comments, at the 0x12 that begins the stripe data.
    EXPECT_EQ(afterLeadingComments(s.data(), s.size()), kBihSize + sizeof(other) + n);
}

TEST(MetaComment, AbsentCutOffOrForeignIsNotFound) {
    MetaComment meta;
    // With every field at its default there is nothing to write, so the null buffer of size 0 is
    // acceptable.
    EXPECT_EQ(writeMetaComment(meta, nullptr, 0), 0u);  // nothing to say
    meta.planes = PlaneCoding::kPlain;
    uint8_t seg[kMetaMaxPayload + 6];
    const uint32_t n = writeMetaComment(meta, seg, sizeof(seg));

    std::vector<uint8_t> s = headerWithOptions(0);
    append(s, seg, n);
    MetaComment back;
    EXPECT_FALSE(findMetaComment(s.data(), s.size() - 1, &back));      // cut off
    EXPECT_FALSE(findMetaComment(s.data(), kBihSize, &back));          // header only
    std::vector<uint8_t> dpPriv = headerWithOptions(kOptDpOn | kOptDpPriv);
    append(dpPriv, seg, n);  // sits where the private DP table belongs
    EXPECT_FALSE(findMetaComment(dpPriv.data(), dpPriv.size(), &back));
    // This is the first payload byte, behind the 6-byte head. The signature starts with a
    // lower-case "j", so the change of case alone makes the comment foreign.
    s[kBihSize + 6] = 'J';  // another program's comment
    EXPECT_FALSE(findMetaComment(s.data(), s.size(), &back));
}

TEST(MetaComment, BadValuesAreIgnored) {
    const char text[] = "jbigfilter-meta 1\nmaxval=70000\npnm=gif\nplanes=odd\nfuture=1\n";
    // The text is 59 bytes without its terminating zero, so the lowest length byte can hold it and
    // the upper three stay 0.
    std::vector<uint8_t> s = {kEsc, kComment, 0, 0, 0, uint8_t(sizeof(text) - 1)};
    s.insert(s.end(), text, text + sizeof(text) - 1);
    MetaComment back;
    // The signature line is intact, so parsing succeeds. Each bad value, such as 70000 where PNM
    // allows at most 65535, leaves its field at the default, and the unknown key is passed over.
    ASSERT_TRUE(parseMetaComment(s.data(), s.size(), &back));
    EXPECT_EQ(back.planes, PlaneCoding::kUnknown);
    EXPECT_EQ(back.maxval, 0u);
    EXPECT_STREQ(back.pnmKind, "");
}

}  // namespace
}  // namespace jbig

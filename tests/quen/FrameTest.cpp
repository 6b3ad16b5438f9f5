/*
 * Checks encodeFrame and decodeFrame against each other and against damaged input. Well-formed
 * frames come from one helper whose buffer has exactly the size the encoder must report, and they
 * are decoded with that size passed for both counts. The malformed cases start from the same good
 * frame; each one alters the header, the bytes or one of the two counts and must make decodeFrame
 * return a result that is not valid. Nothing is shared between tests, so their order does not
 * matter.
 */
#include "Frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace Quen {
namespace {

std::vector<char> frameBytes(int32_t category, const std::string& text) {
  std::vector<char> bytes(FRAME_HEADER_SIZE + text.size());
  EXPECT_EQ(encodeFrame(category, text.data(), text.size(), bytes.data(), bytes.size()),
            bytes.size());
  return bytes;
}

TEST(FrameTest, RoundTripKeepsCategoryAndEveryByte) {
  // The explicit length 6 keeps the text whole: built from the literal alone, the string would end
  // at the NUL after "a".
  const std::string text("a\0b\tc\xff", 6);
  const std::vector<char> bytes = frameBytes(1234567, text);
  const DecodedFrame frame = decodeFrame(bytes.data(), bytes.size(), bytes.size());
  ASSERT_TRUE(frame.valid);
  EXPECT_EQ(frame.category, 1234567);
  EXPECT_EQ(std::string(frame.text, frame.length), text);
}

TEST(FrameTest, EmptyAndLongestTextsDecode) {
  for (const std::size_t length : {std::size_t{0}, FRAME_MAX_TEXT}) {
    const std::vector<char> bytes = frameBytes(8, std::string(length, 'z'));
    const DecodedFrame frame = decodeFrame(bytes.data(), bytes.size(), bytes.size());
    ASSERT_TRUE(frame.valid) << length;
    EXPECT_EQ(frame.length, length);
  }
}

TEST(FrameTest, EncodeRefusesTextAboveLimitOrSmallBuffer) {
  std::vector<char> buffer(FRAME_MAX_SIZE + 16);
  const std::string tooLong(FRAME_MAX_TEXT + 1, 'x');
  EXPECT_EQ(encodeFrame(7, tooLong.data(), tooLong.size(), buffer.data(), buffer.size()), 0u);
  // Four bytes of text need FRAME_HEADER_SIZE + 4, so the stated capacity is one byte short. It is
  // the stated size that counts, not the larger vector behind it.
  EXPECT_EQ(encodeFrame(7, "abcd", 4, buffer.data(), FRAME_HEADER_SIZE + 3), 0u);
}

/// Builds a damaged frame from a valid one carrying "abcd".
struct MalformedCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they need
  // comes in through the three references.
  void (*damage)(std::vector<char>& bytes, std::size_t& size, std::size_t& available);
};

void setHeader(std::vector<char>& bytes, const FrameHeader& header) {
  std::memcpy(bytes.data(), &header, sizeof header);
}

// Category 7 and length 4 match the frame carrying "abcd", so a case that changes one field leaves
// the others consistent and tests that field alone.
FrameHeader validHeader() { return FrameHeader{FRAME_MAGIC, FRAME_VERSION, 0, 7, 4}; }

const MalformedCase sMalformedCases[] = {
    {"Empty", [](std::vector<char>&, std::size_t& size, std::size_t&) { size = 0; }},
    {"ShorterThanHeader",
     [](std::vector<char>&, std::size_t& size, std::size_t&) { size = FRAME_HEADER_SIZE - 1; }},
    {"ForeignMagic",
     [](std::vector<char>& bytes, std::size_t&, std::size_t&) {
       FrameHeader header = validHeader();
       header.magic = 0x00;
       setHeader(bytes, header);
     }},
    {"OtherVersion",
     [](std::vector<char>& bytes, std::size_t&, std::size_t&) {
       FrameHeader header = validHeader();
       header.version = 2;
       setHeader(bytes, header);
     }},
    {"ReservedBitsSet",
     [](std::vector<char>& bytes, std::size_t&, std::size_t&) {
       FrameHeader header = validHeader();
       header.reserved = 1;
       setHeader(bytes, header);
     }},
    {"AnnouncesMoreThanCarried",
     [](std::vector<char>& bytes, std::size_t&, std::size_t&) {
       FrameHeader header = validHeader();
       header.length = 5;
       setHeader(bytes, header);
     }},
    {"CarriesMoreThanAnnounced",
     [](std::vector<char>& bytes, std::size_t&, std::size_t&) {
       FrameHeader header = validHeader();
       header.length = 3;
       setHeader(bytes, header);
     }},
    {"AnnouncesHugeLength",
     [](std::vector<char>& bytes, std::size_t&, std::size_t&) {
       FrameHeader header = validHeader();
       // Added to the header size in 32 bits, this length would wrap round to FRAME_HEADER_SIZE -
       // 1, so a careless sum could look small enough to pass.
       header.length = 0xffffffffu;
       setHeader(bytes, header);
     }},
    {"TruncatedRead",
     [](std::vector<char>&, std::size_t& size, std::size_t& available) { available = size - 1; }},
    {"DatagramAboveLimit",
     [](std::vector<char>& bytes, std::size_t& size, std::size_t& available) {
       FrameHeader header = validHeader();
       header.length = FRAME_MAX_TEXT + 1;
       bytes.resize(FRAME_HEADER_SIZE + FRAME_MAX_TEXT + 1, 'x');
       setHeader(bytes, header);
       // Header, vector and both counts agree here, which leaves the text limit as the reason for
       // refusal. The counts must be taken after the resize.
       size = available = bytes.size();
     }},
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const MalformedCase& c) { return out << c.name; }

class FrameMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(FrameMalformedTest, IsRejected) {
  std::vector<char> bytes = frameBytes(7, "abcd");
  std::size_t size = bytes.size();
  std::size_t available = bytes.size();
  // Damage may resize the vector and move its storage, so data() is taken only afterwards.
  GetParam().damage(bytes, size, available);
  EXPECT_FALSE(decodeFrame(bytes.data(), size, available).valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameMalformedTest, ::testing::ValuesIn(sMalformedCases),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Quen

/*
 * Checks signing against fixed values: the hash and the keyed hash, the text built for a request,
 * the comparison of texts, and HTTP dates in both directions.
 */
#include <gtest/gtest.h>

#include "reco/signing.h"

namespace {

TEST(Signing, HmacAndDigestMatchPublishedVectors) {
  // RFC 4231, test case 2.
  EXPECT_EQ(reco::hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // No bytes at all is valid input and has a digest of its own; the null pointer goes with length
  // zero.
  EXPECT_EQ(reco::sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Signing, TheSignedTextIsMethodPathDateAndBodyDigest) {
  std::vector<std::uint8_t> body{'a', 'b', 'c'};
  std::string date = "Wed, 23 Dec 2026 20:50:14 GMT";
  // The four parts are joined by newlines with none at the end; the last is the SHA-256 of "abc"
  // in hex.
  EXPECT_EQ(reco::signRequest("s3cret", "POST", "/vopa/qiro/api/reco/query", date, body),
            reco::hmacSha256Hex("s3cret", "POST\n/vopa/qiro/api/reco/query\n" + date + "\n" +
                                              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(Signing, ComparisonNeedsEveryByte) {
  EXPECT_TRUE(reco::sameText("abcd", "abcd"));
  EXPECT_FALSE(reco::sameText("abce", "abcd"));
  EXPECT_FALSE(reco::sameText("abc", "abcd"));
  EXPECT_FALSE(reco::sameText("abcde", "abcd"));
  EXPECT_FALSE(reco::sameText("", "abcd"));
}

TEST(Signing, HttpDatesRoundTripAndOddFormsAreRefused) {
  EXPECT_EQ(reco::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(reco::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The older date forms are refused, and so are well-shaped dates with impossible values, such as
  // 31 February or hour 25.
  for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 UTC",
                          "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(reco::parseHttpDate(bad)) << bad;
  }
}

}  // namespace

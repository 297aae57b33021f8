/*
 * Checks the rules that turn a requested URL into something to serve: decoding the path, finding
 * the asset key or file path, testing it against the allowed scope, and choosing the byte range,
 * content type and CORS origin. The functions are called directly with literal input and share no
 * state, so the tests can run in any order. Input that must be refused is expected as an empty
 * optional, or as false from the scope checks. Ranges are carried one step further, from the
 * parsed header to the text of the reply's `Content-Range`.
 */
#include "shell/scheme_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace orvex {
namespace {

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(percent_decode("a%20b%23c%25d"), "a b#c%d");
  EXPECT_EQ(percent_decode("%2Ftmp%2fx"), "/tmp/x");
  EXPECT_EQ(percent_decode("%E2%80%94"), "\xE2\x80\x94");
  // `%00` is well-formed hex but is refused with the broken ones, so a decoded path cannot hold a
  // NUL that would end it early in a C call.
  for (const char* broken : {"%", "%2", "%zz", "abc%4", "%00"}) EXPECT_EQ(percent_decode(broken), std::nullopt) << broken;
}

TEST(AssetRequestKey, IgnoresQueryAndMapsTheRootToTheIndex) {
  struct Case {
    const char* path;
    const char* key;
  };
  for (const Case& c : std::array<Case, 5>{{{"/", "/index.html"},
                                             {"", "/index.html"},
                                             {"/bundle.js?v=20260419-forge", "/bundle.js"},
                                             {"/lucide.woff2?t=1712", "/lucide.woff2"},
                                             {"/fonts/a%20b.ttf#x", "/fonts/a b.ttf"}}})
    EXPECT_EQ(asset_request_key(c.path), c.key) << c.path;
}

TEST(FileScheme, RoundTripsPathsWithBlanksHashesAndPercents) {
  const std::string path = "/home/me/media files/clip a#1 100%.mp4";
  const std::string url = file_url_of_path(path);
  // Slashes are escaped too, so the only plain slash after the host is the one that separates it
  // from the path. The `#` must become `%23`, or it would read as the start of a fragment.
  EXPECT_EQ(url, "asset://localhost/%2Fhome%2Fme%2Fmedia%20files%2Fclip%20a%231%20100%25.mp4");
  EXPECT_EQ(file_path_of_url(url), path);
  EXPECT_EQ(file_path_of_url(url + "?t=1"), path);
  // Unencoded slashes as a page may write them by hand.
  EXPECT_EQ(file_path_of_url("asset://localhost//tmp/x.png"), "/tmp/x.png");
  // What follows the host's slash is `relative.txt`, which does not start with a slash of its own
  // and so is no absolute path.
  EXPECT_EQ(file_path_of_url("asset://localhost/relative.txt"), std::nullopt);
  EXPECT_EQ(file_path_of_url("asset://elsewhere/%2Ftmp%2Fx"), std::nullopt);
  EXPECT_EQ(file_path_of_url("asset://localhost/%2Ftmp%2Fa%00b"), std::nullopt);
}

TEST(FileScope, MatchesThePatternsAfterNormalising) {
  const std::array<std::string_view, 2> home_only = {"$HOME/**", "$TMPDIR/**"};
  EXPECT_TRUE(path_in_scope("/home/me/a/b.png", home_only, "/home/me", "/tmp"));
  EXPECT_TRUE(path_in_scope("/tmp/x", home_only, "/home/me", "/tmp/"));
  // The `..` is resolved before matching: the path becomes `/home/other/b.png`, although its text
  // begins with the home folder.
  EXPECT_FALSE(path_in_scope("/home/me/../other/b.png", home_only, "/home/me", "/tmp"));
  // A plain prefix test would accept this one, since `/home/meat` begins with `/home/me`; the
  // match has to end at a folder boundary.
  EXPECT_FALSE(path_in_scope("/home/meat/b.png", home_only, "/home/me", "/tmp"));
  EXPECT_FALSE(path_in_scope("/etc/passwd", home_only, "", "/tmp"));
  EXPECT_FALSE(path_in_scope("relative/b.png", home_only, "/home/me", "/tmp"));
  const std::array<std::string_view, 4> shipped = {"**", "/**", "$HOME/**", "$TMPDIR/**"};
  EXPECT_TRUE(path_in_scope("/etc/hosts", shipped, "/home/me", "/tmp"));
}

TEST(ScopePattern, StarStaysInOneFolderDoubleStarCrossesThem) {
  EXPECT_TRUE(scope_pattern_matches("/a/*.png", "/a/x.png"));
  EXPECT_FALSE(scope_pattern_matches("/a/*.png", "/a/b/x.png"));
  EXPECT_TRUE(scope_pattern_matches("/a/**", "/a/b/x.png"));
  EXPECT_TRUE(scope_pattern_matches("/a/?.png", "/a/x.png"));
  EXPECT_FALSE(scope_pattern_matches("/a/?.png", "/a//.png"));
}

TEST(ParseRange, HonoursOneByteRangeAndAnswersTheRestWhole) {
  using K = ByteRange::Kind;
  struct Case {
    const char* header;
    K kind;
    uint64_t first, last;
  };
  const uint64_t size = 100;
  // Both ends are inclusive, so the last byte of 100 is 99. `bytes=-10` counts back from the end,
  // 100 - 10 = 90, and `-500` is clamped to 0. A start at 100 is already past the end, while
  // several ranges, a reversed one or another unit fall back to the whole file.
  for (const Case& c : std::array<Case, 11>{{
           {"bytes=0-9", K::partial, 0, 9},
           {"bytes=90-", K::partial, 90, 99},
           {"bytes=-10", K::partial, 90, 99},
           {"bytes=-500", K::partial, 0, 99},
           {"bytes=50-500", K::partial, 50, 99},
           {"Bytes=1-2", K::partial, 1, 2},
           {"bytes=100-", K::unsatisfiable, 0, 0},
           {"bytes=-0", K::unsatisfiable, 0, 0},
           {"bytes=0-1,5-6", K::whole, 0, 99},
           {"bytes=5-2", K::whole, 0, 99},
           {"items=0-1", K::whole, 0, 99},
       }}) {
    ByteRange range = parse_range(c.header, size, 0);
    EXPECT_EQ(range.kind, c.kind) << c.header;
    // An unsatisfiable range has no bytes to compare; the zeros in those rows are only fillers.
    if (c.kind == K::unsatisfiable) continue;
    EXPECT_EQ(range.first, c.first) << c.header;
    EXPECT_EQ(range.last, c.last) << c.header;
  }
  EXPECT_EQ(parse_range(std::nullopt, size, 0).kind, K::whole);
}

TEST(ParseRange, CutsOnlyRangesThatStopBeforeTheEnd) {
  // The third argument limits the length of a range with an inner end: 0-999 is cut to 100 bytes,
  // 0-99. The open range `10-` reaches the last byte and stays uncut.
  ByteRange inner = parse_range("bytes=0-999", 10000, 100);
  EXPECT_EQ(inner.last, 99u);
  ByteRange tail = parse_range("bytes=10-", 10000, 100);
  EXPECT_EQ(tail.last, 9999u);
  EXPECT_EQ(content_range_header(inner, 10000), "bytes 0-99/10000");
  EXPECT_EQ(content_range_header(parse_range("bytes=20000-", 10000, 100), 10000), "bytes */10000");
}

TEST(ContentType, ByExtensionCaseInsensitively) {
  EXPECT_EQ(content_type_for("/a/b.MP4"), "video/mp4");
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/x.tar.gz"), "application/octet-stream");
  // The dot belongs to the folder, not to the file name, so it must not be taken for an extension.
  EXPECT_EQ(content_type_for("/dir.d/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/a/clip.webm"), "video/webm");
}

TEST(Cors, AllowsOnlyTrustedOrigins) {
  const std::array<std::string, 2> trusted = {"orvex://app", "http://127.0.0.1:3030"};
  EXPECT_EQ(allowed_cors_origin("http://127.0.0.1:3030", trusted), "http://127.0.0.1:3030");
  // The port is part of an origin, so one differing digit is enough to refuse it.
  EXPECT_EQ(allowed_cors_origin("http://127.0.0.1:3031", trusted), std::nullopt);
  // Browsers send the literal text `null` for opaque origins; it is compared like any other value
  // and is not in the list.
  EXPECT_EQ(allowed_cors_origin("null", trusted), std::nullopt);
  EXPECT_EQ(allowed_cors_origin(std::nullopt, trusted), std::nullopt);
  EXPECT_EQ(origin_of("http://127.0.0.1:3030/x?y"), "http://127.0.0.1:3030");
  EXPECT_EQ(origin_of("data:text/html;base64,AAAA"), std::nullopt);
}

}  // namespace
}  // namespace orvex

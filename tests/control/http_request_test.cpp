/*
 * Tests the control server's request handling at three levels. HTTPRequest::parse turns raw bytes
 * into a method, a path, lower-cased headers, a body and a completeness flag, and
 * parseContentLength and the JSON readers work on top of it. ControlResponse builds the bytes sent
 * back. RequestReader collects socket pieces and, after each append, decides whether to wait,
 * answer or reject. The cases take kMaxHead, kMaxBody, kReadSize and kMaxJsonDepth from the
 * classes, so they follow those limits rather than fixed numbers.
 */
#include "control/http_request.h"

#include <gtest/gtest.h>

#include "control/control_response.h"
#include "control/request_reader.h"
#include "support/nested_json.h"

using vorlane::ControlResponse;
using vorlane::HTTPRequest;
using vorlane::RequestReader;

TEST(HTTPRequest, ParsesRequestLineHeadersAndBody) {
  // The method is upper-cased and header names lower-cased, with blanks trimmed from both names
  // and values. A line without a colon is skipped rather than failing the parse, and an empty
  // value stays an empty string.
  auto r = HTTPRequest::parse(
      "post /key?x=1 HTTP/1.1\r\n"
      "  X-Vorlane-Control :  yes \t\r\n"
      "Content-Length: 4\r\n"
      "no colon here\r\n"
      "Empty:\r\n"
      "\r\n"
      "body");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/key?x=1");
  EXPECT_EQ(r->headers, (std::map<std::string, std::string>{
                            {"x-vorlane-control", "yes"}, {"content-length", "4"}, {"empty", ""}}));
  EXPECT_EQ(r->body, "body");
  EXPECT_TRUE(r->isComplete);
}

TEST(HTTPRequest, RequestLineWords) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> methodAndPath;
  };
  // Only the first two space-separated words are used, so the version is ignored. The line needs
  // at least one space: without one there is no path, and parsing fails.
  const Case cases[] = {
      {"GET /health HTTP/1.1", std::pair{"GET", "/health"}},
      {"get /health", std::pair{"GET", "/health"}},
      {"GET  /health", std::pair{"GET", ""}},  // two spaces: the second word is empty
      {"GET ", std::pair{"GET", ""}},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"GET\t/health", std::nullopt},  // only spaces separate words
      {"stra\xC3\x9F" "e /", std::pair{"STRASSE", "/"}},  // full upper-casing
  };
  for (const auto& c : cases) {
    auto r = HTTPRequest::parse(c.line + "\r\nx-vorlane-control: 1\r\n\r\n");
    ASSERT_EQ(r.has_value(), c.methodAndPath.has_value()) << c.line;
    if (r) {
      EXPECT_EQ(r->method, c.methodAndPath->first) << c.line;
      EXPECT_EQ(r->path, c.methodAndPath->second) << c.line;
    }
  }
}

TEST(HTTPRequest, NeedsTheWholeHeadInValidUtf8) {
  // Each head either lacks the blank CRLF line that ends it (bare LF endings and a lone trailing
  // CR do not count) or holds bytes that strict UTF-8 decoding refuses, so parse gives nothing for
  // every one.
  const std::string heads[] = {
      "",
      "GET /health HTTP/1.1\r\n",
      "GET /health HTTP/1.1\r\nhost: x\r\n\r",
      "GET /health HTTP/1.1\n\n",
      "GET /h\xFF HTTP/1.1\r\n\r\n",          // not UTF-8
      "GET /h\xC0\xAF HTTP/1.1\r\n\r\n",      // overlong "/"
      "GET /h\xED\xA0\x80 HTTP/1.1\r\n\r\n",  // a surrogate
      "GET /h\xF4\x90\x80\x80 HTTP/1.1\r\n\r\n",  // above U+10FFFF
  };
  for (const auto& h : heads) EXPECT_FALSE(HTTPRequest::parse(h)) << h;
  // Bytes after the head need not be text.
  auto r = HTTPRequest::parse("GET /h\xC3\xA9 HTTP/1.1\r\n\r\n\xFF\xFE");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/h\xC3\xA9");
  EXPECT_EQ(r->body, "\xFF\xFE");
}

TEST(HTTPRequest, LaterHeaderReplacesEarlierWhateverTheCase) {
  // Names are lower-cased before they are stored, so the later spelling overwrites the earlier
  // one. With the later length of 2, the two-byte body is complete; the earlier 50 would have left
  // it waiting.
  auto r = HTTPRequest::parse(
      "POST /key HTTP/1.1\r\nContent-Length: 50\r\ncontent-length: 2\r\n"
      "X-Vorlane-Control: a\r\nx-vorlane-control: b\r\n\r\n{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.at("content-length"), "2");
  EXPECT_EQ(r->headers.at("x-vorlane-control"), "b");
  EXPECT_TRUE(r->isComplete);
}

TEST(HTTPRequest, ContentLengthValues) {
  struct Case {
    std::string value;
    int64_t length;
  };
  // Only an optional sign followed by ASCII digits that fill the whole value parses. Anything else
  // gives 0, and so does an overflow: INT64_MAX and INT64_MIN still parse, while one step past
  // either gives 0. Negative values come back unchanged.
  const Case cases[] = {
      {"20", 20},
      {"+20", 20},
      {"-5", -5},
      {"0", 0},
      {"007", 7},
      {"", 0},
      {"abc", 0},
      {"12abc", 0},
      {"1.5", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {" 1", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      {"99999999999999999999999", 0},
      {"\xD9\xA1", 0},  // a digit, but not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(HTTPRequest::parseContentLength(c.value), c.length) << c.value;
}

TEST(HTTPRequest, CompletenessFollowsContentLength) {
  struct Case {
    std::string length;
    std::string body;
    bool complete;
  };
  // A request is complete once the body holds at least Content-Length bytes. A negative or
  // unparsable length expects no body, and extra bytes are not cut off.
  const Case cases[] = {
      {"20", std::string(10, 'x'), false},
      {"20", std::string(20, 'x'), true},
      {"20", std::string(30, 'x'), true},  // every byte is the body
      {"-1", "", true},
      {"nope", "", true},
      {"0", "", true},
  };
  for (const auto& c : cases) {
    auto r = HTTPRequest::parse("POST /key HTTP/1.1\r\ncontent-length: " + c.length + "\r\n\r\n" + c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->isComplete, c.complete) << c.length << " with " << c.body.size();
    EXPECT_EQ(r->body, c.body);
  }
}

TEST(HTTPRequest, JsonValuesOfTheBody) {
  struct Case {
    std::string body;
    std::optional<std::string> key;
    std::optional<bool> on;
  };
  // Keys are read only from a top-level object, and only when the value has exactly the asked
  // type. Numbers, null, quoted booleans, nested keys, arrays, bare strings and unparsable bodies
  // all give nothing.
  const Case cases[] = {
      {R"({"key":"Bb","on":true})", "Bb", true},
      {R"({"key":"","on":false})", "", false},
      {R"({"key":5,"on":1})", std::nullopt, std::nullopt},  // wrong types
      {R"({"key":null,"on":"true"})", std::nullopt, std::nullopt},
      {R"({"nested":{"key":"Bb","on":true}})", std::nullopt, std::nullopt},
      {R"(["key","Bb"])", std::nullopt, std::nullopt},
      {R"("key")", std::nullopt, std::nullopt},
      {"{not json", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    HTTPRequest r;
    r.body = c.body;
    EXPECT_EQ(r.jsonString("key"), c.key) << c.body;
    EXPECT_EQ(r.jsonBool("on"), c.on) << c.body;
  }
}

// A body whose arrays and objects nest deeper than the limit is no JSON at all, however
// well formed, so no key is read from it; one at the limit is read as usual.
TEST(HTTPRequest, BodyNestedTooDeeplyHasNoKeys) {
  // An object with "key" and "on", and beside them arrays nested to `depth` in all.
  auto nested = [](size_t depth) {
    // The outer object is one level, so the arrays add depth minus one to reach depth in all.
    return R"({"key":"Bb","on":true,"x":)" + vorlane::testing::nestedArrays(depth - 1) + "}";
  };
  // The same depth reached by objects alone, as a client could send within the size cap.
  auto objects = [](size_t depth) { return vorlane::testing::nestedObjects(depth, "1"); };
  struct Case {
    std::string name;
    std::string body;
    bool read;
  };
  const Case cases[] = {
      {"at the limit", nested(HTTPRequest::kMaxJsonDepth), true},
      {"one level deeper", nested(HTTPRequest::kMaxJsonDepth + 1), false},
      {"60,000 levels of arrays", nested(60000), false},
      {"60,000 levels of objects", R"({"key":"Bb","on":true,"x":)" + objects(60000) + "}", false},
  };
  for (const auto& c : cases) {
    HTTPRequest r;
    r.body = c.body;
    EXPECT_EQ(r.jsonString("key"), c.read ? std::optional<std::string>("Bb") : std::nullopt) << c.name;
    EXPECT_EQ(r.jsonBool("on"), c.read ? std::optional(true) : std::nullopt) << c.name;
    EXPECT_EQ(r.jsonObject().contains("key"), c.read) << c.name;
    // A refused body reads as an empty object, not as part of one.
    if (!c.read) EXPECT_EQ(r.jsonObject(), nlohmann::json::object()) << c.name;
  }
}

TEST(ControlResponse, JsonIsCompactAndSerialisedExactly) {
  // The body is compact JSON: {"needsPairing":true} is 21 bytes, which matches the Content-Length
  // in the head.
  auto r = ControlResponse::json(401, "Unauthorized", {{"needsPairing", true}});
  EXPECT_EQ(r.body, R"({"needsPairing":true})");
  EXPECT_EQ(r.serialized(),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
            "Connection: close\r\n\r\n{\"needsPairing\":true}");
  // The length counts bytes, not characters.
  auto utf8 = ControlResponse::json(200, "OK", {{"e", "\xE2\x80\x94"}});
  // The value is three bytes, so the body is 8 bytes of braces, quotes, key and colon plus 3,
  // giving 11.
  EXPECT_NE(utf8.serialized().find("Content-Length: 11\r\n"), std::string::npos);
}

TEST(ControlResponse, UnserialisableBodyBecomesEmptyObject) {
  // Bytes that are not valid UTF-8 cannot be written as JSON, so the body falls back to {} while
  // the status and reason stay as given.
  auto r = ControlResponse::json(200, "OK", {{"name", "bad \xFF text"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.body, "{}");
}

TEST(RequestReader, AnswersOnlyOnceTheLastPieceArrives) {
  const std::string request = "POST /key HTTP/1.1\r\nContent-Length: 12\r\n\r\n{\"key\":\"Bb\"}";
  // Every cut point is tried, inside the head, at the blank line and inside the body; the first
  // piece alone must never complete the request.
  for (size_t split = 1; split < request.size(); ++split) {
    RequestReader reader;
    ASSERT_EQ(reader.append(request.substr(0, split)), RequestReader::State::needMore) << split;
    ASSERT_EQ(reader.append(request.substr(split)), RequestReader::State::complete) << split;
    EXPECT_EQ(reader.request().body, "{\"key\":\"Bb\"}");
  }
}

TEST(RequestReader, LongBodyInManyPiecesIsWholeOnlyAtItsLastByte) {
  const std::string body = "{\"key\":\"" + std::string(RequestReader::kMaxBody - 10, 'k') + "\"}";
  const std::string request =
      "POST /key HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "extra";
  RequestReader reader;
  // The request ends with the five bytes of "extra". The loop feeds every byte before the body's
  // last one in pieces of at most kReadSize.
  const size_t whole = request.size() - 5;  // up to the body's last byte
  size_t at = 0;
  while (at < whole - 1) {
    const size_t piece = std::min(RequestReader::kReadSize, whole - 1 - at);
    ASSERT_EQ(reader.append(std::string_view(request).substr(at, piece)), RequestReader::State::needMore) << at;
    at += piece;
  }
  // The last byte of the body, with bytes past it: the body is what the head announced and more.
  ASSERT_EQ(reader.append(std::string_view(request).substr(whole - 1)), RequestReader::State::complete);
  // Bytes past the announced length may stay in the body, so only its first body.size() bytes are
  // compared, while contentLength keeps the value the head announced.
  EXPECT_EQ(reader.request().body.substr(0, body.size()), body);
  EXPECT_EQ(reader.request().contentLength, static_cast<int64_t>(body.size()));
}

// A body whose request is decided by its head is counted, never kept: the reader holds
// the head alone while 1 MiB arrives, and the request is complete at the body's last
// byte, no earlier, as it would be with the body kept.
TEST(RequestReader, ADroppedBodyIsCountedNotKept) {
  // kMaxBody is the largest length the reader accepts, so this body cannot be refused for its size
  // and has to be counted.
  const std::string head = "POST /key HTTP/1.1\r\nContent-Length: " + std::to_string(RequestReader::kMaxBody) + "\r\n\r\n";
  const std::string request = head + std::string(RequestReader::kMaxBody, 'k');
  RequestReader reader;
  // The head and the first part of the body come together.
  ASSERT_EQ(reader.append(std::string_view(request).substr(0, RequestReader::kReadSize)),
            RequestReader::State::needMore);
  // Once the head is in, head() returns it before the request is complete, with an empty body.
  // That is the point where dropBody can be called.
  ASSERT_NE(reader.head(), nullptr);
  EXPECT_EQ(reader.head()->path, "/key");
  EXPECT_TRUE(reader.head()->body.empty());
  reader.dropBody();
  size_t at = RequestReader::kReadSize, mostHeld = reader.heldBytes();
  while (at < request.size() - 1) {
    const size_t piece = std::min(RequestReader::kReadSize, request.size() - 1 - at);
    ASSERT_EQ(reader.append(std::string_view(request).substr(at, piece)), RequestReader::State::needMore) << at;
    mostHeld = std::max(mostHeld, reader.heldBytes());
    at += piece;
  }
  // While 1 MiB passes through, the bytes held stay within the head plus a small margin.
  EXPECT_LT(mostHeld, head.size() + 1024);
  ASSERT_EQ(reader.append("k"), RequestReader::State::complete);
  // After completion, head() returns null and the request is read through request(); release then
  // frees everything the reader held.
  EXPECT_EQ(reader.head(), nullptr);
  EXPECT_EQ(reader.request().method, "POST");
  EXPECT_TRUE(reader.request().body.empty());
  reader.release();
  EXPECT_EQ(reader.heldBytes(), 0u);
}

TEST(RequestReader, RejectsWhatCanNeverBeAnswered) {
  struct Case {
    std::string name;
    std::string bytes;
    RequestReader::State state;
  };
  const std::string bigHeader = "x-pad: " + std::string(RequestReader::kMaxHead, 'a') + "\r\n";
  // kMaxHead caps a head that is still waiting for its blank line: exactly the cap waits, and one
  // byte more is rejected. A length over kMaxBody is rejected from the head alone, and a negative
  // length completes at once.
  const Case cases[] = {
      {"head without end beyond the cap", std::string(RequestReader::kMaxHead + 1, 'a'), RequestReader::State::rejected},
      {"head without end at the cap", std::string(RequestReader::kMaxHead, 'a'), RequestReader::State::needMore},
      {"complete head over the cap", "GET /health HTTP/1.1\r\n" + bigHeader + "\r\n", RequestReader::State::rejected},
      {"body announced over the cap",
       "POST /key HTTP/1.1\r\ncontent-length: " + std::to_string(RequestReader::kMaxBody + 1) + "\r\n\r\n",
       RequestReader::State::rejected},
      {"body announced at the cap",
       "POST /key HTTP/1.1\r\ncontent-length: " + std::to_string(RequestReader::kMaxBody) + "\r\n\r\n",
       RequestReader::State::needMore},
      {"not UTF-8", "GET /\xFF HTTP/1.1\r\n\r\n", RequestReader::State::rejected},
      {"one word", "GET\r\n\r\n", RequestReader::State::rejected},
      {"negative length", "POST /key HTTP/1.1\r\ncontent-length: -4\r\n\r\n", RequestReader::State::complete},
  };
  for (const auto& c : cases) {
    RequestReader reader;
    EXPECT_EQ(reader.append(c.bytes), c.state) << c.name;
  }
}

TEST(RequestReader, StaysDoneOnceDecided) {
  // Once complete, the reader ignores later appends and keeps the first request.
  RequestReader reader;
  ASSERT_EQ(reader.append("GET /health HTTP/1.1\r\n\r\n"), RequestReader::State::complete);
  EXPECT_EQ(reader.append("GET /other HTTP/1.1\r\n\r\n"), RequestReader::State::complete);
  EXPECT_EQ(reader.request().path, "/health");
}

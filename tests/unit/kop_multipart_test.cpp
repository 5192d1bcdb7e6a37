/*
 * Tests multipart form parsing from the header values up to whole bodies. The first tests take the
 * boundary from a Content-Type and the file name from a Content-Disposition; the others feed
 * bodies to the reader and compare the parts and the kind of error. Most go through parse, which
 * gathers everything into one Parsed value, and many repeat a body with several sizes, because the
 * result must not depend on them. The last tests call next_part and next_chunk directly to check
 * the order of calls.
 */
#include <gtest/gtest.h>

#include "http/multipart.hpp"
#include "kop_multipart_support.hpp"

namespace kelmora::test {
namespace {

using Kind = http::MultipartError::Kind;

TEST(MultipartBoundary, ReadsTheContentType) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> boundary;
    };
    // The media type and parameter names ignore case, but the boundary keeps its own. The first of
    // two boundaries wins. An empty value, an unclosed quote, a non-ASCII byte or a control byte
    // gives no boundary at all. The last row passes its length, 32, which takes in the final
    // control byte.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data;boundary=abc", "abc"},
        {"Multipart/Form-Data; BOUNDARY=abc", "abc"},
        {"multipart/form-data; boundary=\"a b;c\"", "a b;c"},
        {"multipart/form-data; boundary=\"a\\\"b\"", "a\"b"},
        {"multipart/form-data; charset=utf-8; boundary=x-1", "x-1"},
        {"multipart/form-data; boundary=----WebKitFormBoundaryAbC", "----WebKitFormBoundaryAbC"},
        {"multipart/form-data;\tboundary=abc\t", "abc"},
        {"multipart/form-data; boundary=first; boundary=second", "first"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=\"abc", std::nullopt},
        {"multipart/form-data; name", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/json", std::nullopt},
        {"text/plain; boundary=abc", std::nullopt},
        {"", std::nullopt},
        {"multipart/form-data; boundary=caf\xc3\xa9", std::nullopt},
        {std::string("multipart/form-data; boundary=a\x01", 32), std::nullopt},
    };
    for (const auto& c : cases) {
        // A missing header is passed as a null pointer, which is distinct from the row with an
        // empty header; both give no boundary.
        auto got = http::multipart_boundary(c.header ? &*c.header : nullptr);
        EXPECT_EQ(got, c.boundary) << (c.header ? *c.header : "(no header)");
    }
}

TEST(MultipartFilename, ReadsContentDisposition) {
    using Name = std::optional<std::string>;
    // The name has two states apart from failure: nullopt when there is no usable file name, and
    // an empty string when one was given but is empty.
    struct Case {
        std::string value;
        Name name;
    };
    // filename* wins over filename wherever it stands. If its percent codes are broken, its
    // charset is not accepted or its bytes are not UTF-8, the plain name is used, and without one
    // the result is nullopt. For example, %E2%82%AC decodes to the bytes e2 82 ac, the euro sign.
    // A plain name with invalid UTF-8 also counts as absent and not as an error.
    const Case cases[] = {
        {"form-data; name=\"file\"; filename=\"logo.png\"", "logo.png"},
        {"form-data; name=file; filename=logo.png", "logo.png"},
        {"form-data; filename=\"my logo.png\"", "my logo.png"},
        {"form-data; filename=my logo.png", "my logo.png"},
        {"form-data; FILENAME=\"a.png\"", "a.png"},
        {"form-data; filename=\"a\\\"b\\\\c.png\"", "a\"b\\c.png"},
        {"form-data; filename=\"semi;colon.png\"; name=x", "semi;colon.png"},
        {"form-data; filename=\"\"", ""},
        {"form-data; filename=", ""},
        {"form-data; name=\"field\"", std::nullopt},
        {"form-data", std::nullopt},
        {"form-data; filename=\"caf\xc3\xa9.png\"", "caf\xc3\xa9.png"},
        {"form-data; filename=\"bad\xff.png\"", std::nullopt},
        {"form-data; filename*=UTF-8''%E2%82%AC.png; filename=\"euro.png\"", "\xe2\x82\xac.png"},
        {"form-data; filename=\"euro.png\"; filename*=utf-8'en'%E2%82%AC.png", "\xe2\x82\xac.png"},
        {"form-data; filename*=UTF-8''%FF.png; filename=\"fallback.png\"", "fallback.png"},
        {"form-data; filename*=UTF-8''%zz.png; filename=\"fallback.png\"", "fallback.png"},
        {"form-data; filename*=ISO-8859-1''%E9.png; filename=\"fallback.png\"", "fallback.png"},
        {"form-data; filename*=UTF-8''%FF.png", std::nullopt},
        {"form-data; filename*=UTF-8''a%2", std::nullopt},
        {"form-data; filename=\"first.png\"; filename=\"second.png\"", "first.png"},
        {"form-data; ; filename=a.png;", "a.png"},
    };
    for (const auto& c : cases) {
        auto got = http::disposition_filename(c.value);
        ASSERT_TRUE(got) << c.value;
        EXPECT_EQ(got.value(), c.name) << c.value;
    }
    // Here the value itself cannot be parsed, through an open quote, a missing "=", text after the
    // closing quote or an empty parameter name. That is a failure, unlike a value that merely has
    // no file name.
    for (std::string bad : {"form-data; filename=\"open.png", "form-data; filename",
                            "form-data; filename=\"a.png\" x", "form-data; =a.png"}) {
        EXPECT_FALSE(http::disposition_filename(bad)) << bad;
    }
}

// The CRLF after the content belongs to the next delimiter, so another part or the closing
// boundary must follow directly. The file name goes between the quotes unescaped and must not
// contain a quote or a backslash.
std::string file_part(const std::string& boundary, const std::string& filename,
                      const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           filename + "\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n";
}

// Has no file name, so the reader must report nullopt for it.
std::string text_part(const std::string& boundary, const std::string& name,
                      const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

// The expected result for file_part. The headers are compared as well, so their text and order
// must stay in step with that function.
ParsedPart file(const std::string& name, const std::string& content) {
    return {name,
            {{"Content-Disposition", "form-data; name=\"file\"; filename=\"" + name + "\""},
             {"Content-Type", "image/png"}},
            content};
}

TEST(MultipartReader, ReadsPartsInOrder) {
    const std::string b = "XyZ";
    // The PNG bytes contain a CRLF that does not start a delimiter, and b.jpg has no content at
    // all: its blank line is followed at once by the CRLF of the closing boundary.
    std::string body = text_part(b, "title", "hello") + file_part(b, "a.png", "\x89PNG\r\n\x1a") +
                       file_part(b, "b.jpg", "") + "--" + b + "--\r\n";
    Parsed want;
    want.parts.push_back({std::nullopt,
                          {{"Content-Disposition", "form-data; name=\"title\""}},
                          std::string("hello")});
    want.parts.push_back(file("a.png", "\x89PNG\r\n\x1a"));
    want.parts.push_back(file("b.jpg", ""));
    for (std::size_t size : {1, 2, 3, 7, 1000}) EXPECT_EQ(parse(body, b, {size}), want) << size;
}

TEST(MultipartReader, SkipsContentItIsNotAskedFor) {
    const std::string b = "bnd";
    std::string body =
        text_part(b, "a", std::string(5000, 'x')) + file_part(b, "a.png", "img") + "--" + b + "--";
    // In this mode the text part is still listed, but its content is left out. The reader must get
    // past those 5000 bytes on its own to find the file behind them.
    Parsed got = parse(body, b, {13}, ReadMode::FilesOnly);
    ASSERT_EQ(got.parts.size(), 2u);
    EXPECT_FALSE(got.error);
    EXPECT_FALSE(got.parts[0].content);
    EXPECT_EQ(got.parts[1].content, "img");
}

TEST(MultipartReader, KeepsBoundaryLookalikesInContent) {
    const std::string b = "boundary";
    // Pieces of the delimiter that are not the delimiter stay content.
    const std::string content = "\r\n--boundar\r\n-boundary\r\n--\n--boundary\r--boundaryX";
    // Each lookalike misses by a little: the first lacks the final "y", the second lacks a dash,
    // the third follows a bare LF and the last a bare CR. The real delimiter is CRLF, two dashes
    // and the name, 12 bytes in all, so the sizes 9 to 11 fall just short of it.
    std::string body = file_part(b, "a.png", content) + "--" + b + "--";
    for (std::size_t size : {1, 5, 9, 10, 11, 4096}) {
        Parsed got = parse(body, b, {size});
        // "--boundaryX" after a CRLF would be a delimiter; this one follows a bare CR.
        ASSERT_EQ(got.parts.size(), 1u) << size;
        EXPECT_EQ(got.parts[0].content, content) << size;
        EXPECT_FALSE(got.error) << size;
    }
}

TEST(MultipartReader, Framing) {
    const std::string b = "b";
    struct Case {
        const char* what;
        std::string body;
        std::size_t parts;  // parts seen before the end or the error
        std::optional<Kind> error;
    };
    // A part counts once its headers are complete, so a body cut off in the content gives one part
    // and one cut off in the headers gives none; both are Incomplete. A closing boundary alone is
    // a valid body without parts. NoBoundary means that no delimiter was found at a line start,
    // Framing that something other than blanks and CRLF follows one. Folded header lines are
    // refused, not joined.
    const Case cases[] = {
        {"closing boundary only", "--b--\r\n", 0, std::nullopt},
        {"closing boundary without line end", "--b--", 0, std::nullopt},
        {"preamble and epilogue", "ignored\r\n--b\r\n\r\nx\r\n--b--\r\nepilogue", 1, std::nullopt},
        {"blanks after the boundary", "--b \t\r\n\r\nx\r\n--b--", 1, std::nullopt},
        {"part without headers", "--b\r\n\r\n\r\n--b--", 1, std::nullopt},
        {"empty body", "", 0, Kind::NoBoundary},
        {"no boundary at all", "just some text\r\n", 0, Kind::NoBoundary},
        {"boundary not at a line start", "x--b\r\n\r\n", 0, Kind::NoBoundary},
        {"body ends after the headers", "--b\r\nA: 1\r\n\r\ncontent", 1, Kind::Incomplete},
        {"body ends in the headers", "--b\r\nContent-Disposition: form", 0, Kind::Incomplete},
        {"body ends after a delimiter", "--b\r\n\r\nx\r\n--b", 1, Kind::Incomplete},
        {"body ends after a delimiter's dash", "--b\r\n\r\nx\r\n--b-", 1, Kind::Incomplete},
        {"text after the boundary", "--bX\r\n\r\n\r\n--b--", 0, Kind::Framing},
        {"bare LF after the boundary", "--b\n\r\n\r\n--b--", 0, Kind::Framing},
        {"header without colon", "--b\r\nno colon\r\n\r\n\r\n--b--", 0, Kind::PartHeaders},
        {"header with a blank in its name", "--b\r\nA B: 1\r\n\r\n\r\n--b--", 0, Kind::PartHeaders},
        {"folded header line", "--b\r\nA: 1\r\n 2\r\n\r\n\r\n--b--", 0, Kind::PartHeaders},
        {"control byte in a header", "--b\r\nA: 1\x01\r\n\r\n\r\n--b--", 0, Kind::PartHeaders},
        {"unreadable disposition",
         "--b\r\nContent-Disposition: form-data; filename=\"x\r\n\r\n--b--", 0, Kind::PartHeaders},
    };
    for (const auto& c : cases) {
        for (std::size_t size : {1, 3, 100}) {
            Parsed got = parse(c.body, b, {size});
            EXPECT_EQ(got.parts.size(), c.parts) << c.what << " / " << size;
            EXPECT_EQ(got.error, c.error) << c.what << " / " << size;
        }
    }
}

TEST(MultipartReader, BodyLimitIsAParserError) {
    const std::string b = "b";
    std::string body = file_part(b, "a.png", std::string(300, 'x')) + "--b--";
    // A limit equal to the body's size still passes, so the limit is the largest size allowed.
    EXPECT_EQ(parse(body, b, {64}, ReadMode::All, body.size()).error, std::nullopt);
    Parsed got = parse(body, b, {64}, ReadMode::All, 200);
    EXPECT_EQ(got.error, Kind::BodyLimit);
    // While seeking a part, too.
    EXPECT_EQ(parse(std::string(500, 'p') + body, b, {64}, ReadMode::All, 200).error,
              Kind::BodyLimit);
}

TEST(MultipartReader, StreamErrorIsAParserError) {
    MemoryBody body("--b\r\n\r\npartial", {4});
    // Makes the body end in an error instead of a normal end. The result must be Body and not
    // Incomplete, which is what a body that simply stops in its content gives.
    body.fail_at_end();
    Parsed got = run_sync(parse_body(body, "b", ReadMode::All, 100));
    EXPECT_EQ(got.error, Kind::Body);
}

TEST(MultipartReader, AnErrorIsFinal) {
    MemoryBody body("--bX\r\n\r\n");
    http::MultipartReader reader(body, "b");
    auto first = run_sync(reader.next_part());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, Kind::Framing);
    // The second call must repeat the first error and not look for a later part. Asking for
    // content after it fails as well.
    auto again = run_sync(reader.next_part());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Kind::Framing);
    auto chunk = run_sync(reader.next_chunk());
    ASSERT_FALSE(chunk);
}

TEST(MultipartReader, NoContentBeforeTheFirstPartOrAfterTheLast) {
    MemoryBody body("--b\r\n\r\nx\r\n--b--");
    http::MultipartReader reader(body, "b");
    // Two levels of result: the outer one says whether reading failed, the inner one whether there
    // is a chunk. Asking before the first part is no error, it just yields nothing.
    auto none = run_sync(reader.next_chunk());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto part = run_sync(reader.next_part());
    ASSERT_TRUE(part && *part);
    // The content "x" was never read, so this call has to skip it to reach the closing boundary.
    // An empty inner value marks the end of the parts.
    auto end = run_sync(reader.next_part());
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    auto after = run_sync(reader.next_chunk());
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
}

}  // namespace
}  // namespace kelmora::test

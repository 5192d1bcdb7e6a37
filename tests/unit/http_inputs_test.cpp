// Handler inputs: the path parameter, the content type and size checks of a JSON body, and
// how refusals are wrapped into answers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <deque>
#include <variant>

#include "http/answers.hpp"
#include "http/app.hpp"
#include "http/inputs.hpp"
#include "http_support.hpp"

namespace kelmora::http {
namespace {

struct ItemBody {
    std::string name;
};
// Describes the field to the JSON reader; a body of {} lacks it and is answered with 422 below.
KELMORA_DESCRIBE(ItemBody, (name))

using testing::Client;
using testing::Reply;

// A body that gives the chunks it was built with, then its final status.
class ScriptedBody final : public BodyStream {
  public:
    // The chunks are copied into a deque so that next() can take them off the front. Passing {} as
    // the last chunk gives a normal end of body.
    ScriptedBody(std::vector<std::string> chunks, BodyChunk last)
        : chunks_(chunks.begin(), chunks.end()), last_(std::move(last)) {}
    boost::asio::awaitable<BodyChunk> next() override {
        ++reads;
        // Returned as a copy, so reading again after the end gives the same final status.
        if (chunks_.empty()) co_return last_;
        // The text is moved out before pop_front destroys the element.
        BodyChunk c{BodyChunk::Status::Data, std::move(chunks_.front()), {}};
        chunks_.pop_front();
        co_return c;
    }
    // Counts calls to next(), the final one included, so that a test can prove a body was never
    // read.
    int reads = 0;

  private:
    std::deque<std::string> chunks_;
    BodyChunk last_;
};

// Runs read_json_bytes to its end on a private io_context and gives back either the gathered bytes
// or the refusal. The request holds just a pointer to the body, which the caller keeps alive
// during the call.
std::variant<std::string, Response> read_bytes(std::vector<Header> headers, BodyStream& body) {
    boost::asio::io_context ioc;
    Request req;
    req.method = "POST";
    req.headers = std::move(headers);
    req.body = &body;
    auto fut = boost::asio::co_spawn(ioc, read_json_bytes(req), boost::asio::use_future);
    // Has to come before get(): the coroutine runs on this thread, so waiting on the future first
    // would block forever. get() also rethrows whatever the coroutine threw.
    ioc.run();
    return fut.get();
}

TEST(HttpInputs, DecodesThePathParameter) {
    // Escapes are decoded first and the resulting bytes are then checked as UTF-8. %C3%A9 gives a
    // valid two-byte character, while %C3 alone is cut short and yields nullopt. A plus sign is
    // not turned into a space.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"abc", "abc"},
        {"a%20b", "a b"},
        {"a+b", "a+b"},
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"caf%c3%a9", "caf\xC3\xA9"},
        {"a%2Fb", "a/b"},
        {"%zz", "%zz"},  // malformed escapes stay as they are
        {"%4", "%4"},
        {"%", "%"},
        {"100%", "100%"},
        {"%FF", std::nullopt},
        {"%C3", std::nullopt},
        {"%C0%AF", std::nullopt},     // overlong
        {"%ED%A0%80", std::nullopt},  // surrogate
    };
    for (const auto& [raw, decoded] : cases) {
        EXPECT_EQ(decode_path_param(raw), decoded) << raw;
    }
}

TEST(HttpInputs, ContentTypeDecidesFirst) {
    // Accepted are application/json and application types with a +json suffix, in any letter case
    // and with well-formed parameters. The last row fails because its parameter has no value,
    // although the type itself matches.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=\"utf-8\"", true},
        {"Application/JSON", true},
        {"application/vnd.api+json", true},
        {"application/merge-patch+json; charset=utf-8", true},
        {"text/plain", false},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/x-json", false},
        {"application/json-seq", false},
        {"application/", false},
        {"json", false},
        {"", false},
        {"application/json; charset", false},
    };
    for (const auto& [type, accepted] : cases) {
        SCOPED_TRACE(type);
        // A fresh body for each row, so that its read count starts at zero.
        ScriptedBody body({"{}"}, {});
        auto out = read_bytes({{"Content-Type", type}}, body);
        if (accepted) {
            ASSERT_TRUE(std::holds_alternative<std::string>(out));
            EXPECT_EQ(std::get<std::string>(out), "{}");
        } else {
            ASSERT_TRUE(std::holds_alternative<Response>(out));
            const auto& r = std::get<Response>(out);
            EXPECT_EQ(r.status, 415u);
            EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
            // The header lookup may find nothing; comparing with an empty text then fails the
            // check instead of dereferencing a missing value.
            EXPECT_EQ(r.header("Content-Type") ? *r.header("Content-Type") : "",
                      "text/plain; charset=utf-8");
            EXPECT_EQ(body.reads, 0);  // the body is not touched
        }
    }
    // Without the header, and when only a later Content-Type header is JSON.
    ScriptedBody none({"{}"}, {});
    EXPECT_EQ(std::get<Response>(read_bytes({}, none)).status, 415u);
    ScriptedBody second({"{}"}, {});
    // The first Content-Type header decides, so the JSON one behind it does not rescue the
    // request.
    EXPECT_EQ(std::get<Response>(
                  read_bytes({{"content-type", "text/plain"}, {"Content-Type", "application/json"}},
                             second))
                  .status,
              415u);
}

TEST(HttpInputs, BodyIsGatheredOrRefused) {
    // In lower case here and capitalised in the test above: header names match regardless of case.
    const std::vector<Header> json{{"content-type", "application/json"}};
    // The chunks split the key in the middle, "na" and "me", so they parse only if joined in order
    // with nothing between them.
    ScriptedBody pieces({"{\"na", "me\":", "\"x\"}"}, {});
    EXPECT_EQ(std::get<std::string>(read_bytes(json, pieces)), "{\"name\":\"x\"}");

    // One chunk arrives before the limit is reported; the partial text is dropped and the answer
    // is 413.
    ScriptedBody too_big({"{"}, {BodyChunk::Status::LimitExceeded, {}, {}});
    auto r = std::get<Response>(read_bytes(json, too_big));
    EXPECT_EQ(r.status, 413u);
    EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(*r.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(HttpInputs, ReadingRefusalsAreWrapped) {
    // Text that is not JSON gives 400, while valid JSON of the wrong shape gives 422. In both the
    // reader's message follows a fixed prefix.
    Response syntax = json_rejection({json::ReadError::Kind::Syntax, "EOF at line 1 column 1"});
    EXPECT_EQ(syntax.status, 400u);
    EXPECT_EQ(syntax.body, "Failed to parse the request body as JSON: EOF at line 1 column 1");
    EXPECT_EQ(*syntax.header("Content-Type"), "text/plain; charset=utf-8");
    Response data = json_rejection({json::ReadError::Kind::Data, "missing field `x`"});
    EXPECT_EQ(data.status, 422u);
    EXPECT_EQ(data.body,
              "Failed to deserialize the JSON body into the target type: missing field `x`");
    EXPECT_EQ(*data.header("Content-Type"), "text/plain; charset=utf-8");
}

Task list_items() {
    co_return text_response(200, "list");
}
// The coroutine keeps a reference and not a copy of the id, so whoever calls it must keep the
// string alive until the task ends. The same holds for the bodies passed to the handlers below.
Task get_item(const std::string& id) {
    co_return text_response(200, "id=" + id);
}
Task create_item(ItemBody& b) {
    co_return text_response(200, "name=" + b.name);
}
// Echoes both inputs, so a test can see that each reached its own parameter.
Task update_item(const std::string& id, ItemBody& b) {
    co_return text_response(200, "id=" + id + " name=" + b.name);
}

// The adaptors end to end, behind a stand-in guard and the cross-origin layer.
class HttpInputsServed : public ::testing::Test {
  protected:
    HttpInputsServed()
        : router_(make_router()),
          fallback_([](Request&) -> Task { co_return status_response(404); }),
          srv_(make_app(router_, fallback_)) {}

    // Static because it runs in the constructor's initialiser list, before the members exist.
    static Router make_router() {
        Router r;
        r.get("/api/items", no_input(list_items))
            .post("/api/items", with_json<ItemBody>(create_item));
        r.get("/api/items/:id", with_id(get_item));
        r.put("/api/items/:id", with_id_json<ItemBody>(update_item));
        // Returning nullopt lets the request go on to its handler; a response ends it there. Only
        // the presence of Authorization counts, not its value.
        r.layer([](const Request& req) -> std::optional<Response> {
            if (req.header("Authorization")) return std::nullopt;
            return status_response(401);
        });
        return r;
    }

    Reply send(std::string_view method, std::string_view target, std::string_view body,
               std::vector<std::string> headers = {"Content-Type: application/json"}) {
        // Added to every request so that it passes the guard; the list is taken by value because
        // it is extended here.
        headers.push_back("Authorization: x");
        Client c(srv_.port());
        return c.request(method, target, headers, body);
    }

    Router router_;
    std::function<Task(Request&)> fallback_;
    // Declared last, so it is built after the router and the fallback it is given and destroyed
    // before them.
    testing::RunningServer srv_;
};

TEST_F(HttpInputsServed, AnswersAndRefusals) {
    const std::string kParse = "Failed to parse the request body as JSON: ";
    const std::string kShape = "Failed to deserialize the JSON body into the target type: ";
    const std::string kType = "Expected request with `Content-Type: application/json`";
    const std::string kInvalidId = "Invalid URL: Invalid UTF-8 in `id`";
    struct Case {
        const char* method;
        const char* target;
        std::string body;
        std::vector<std::string> headers;
        int status;
        std::string answer;  // the whole body, or its start when it ends with ": "
    };
    const std::vector<std::string> json{"Content-Type: application/json"};
    // The rows follow the order of the checks. "{" and an empty body are broken JSON and give 400;
    // {} and null parse but do not fit ItemBody and give 422. Empty headers mean no Content-Type,
    // hence 415 even for a good body.
    const Case cases[] = {
        {"GET", "/api/items", "", json, 200, "list"},
        {"GET", "/api/items/a%20b", "", json, 200, "id=a b"},
        {"GET", "/api/items/%FF", "", json, 400, kInvalidId},
        {"POST", "/api/items", R"({"name":"x"})", json, 200, "name=x"},
        {"POST", "/api/items", R"({"name":"x"})", {}, 415, kType},
        {"POST", "/api/items", R"({"name":"x"})", {"Content-Type: text/plain"}, 415, kType},
        {"POST", "/api/items", "{", json, 400, kParse},
        {"POST", "/api/items", "", json, 400, kParse},
        {"POST", "/api/items", "{}", json, 422, kShape},
        {"POST", "/api/items", "null", json, 422, kShape},
        {"PUT", "/api/items/caf%C3%A9", R"({"name":"y"})", json, 200, "id=caf\xC3\xA9 name=y"},
        // The path parameter is refused before the body is looked at.
        {"PUT", "/api/items/%FF", "{", {}, 400, kInvalidId},
        {"PUT", "/api/items/1", "{", {}, 415, kType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        Reply r = send(c.method, c.target, c.body, c.headers);
        EXPECT_EQ(r.status, c.status);
        // An expected answer ending in ": " is only the fixed prefix; the reader's detail behind
        // it must be present, but its wording is not pinned here.
        if (c.answer.ends_with(": ")) {
            EXPECT_TRUE(r.body.starts_with(c.answer)) << r.body;
            EXPECT_GT(r.body.size(), c.answer.size());
        } else {
            EXPECT_EQ(r.body, c.answer);
        }
        // Checked for refusals as well as successes, since a browser hides a cross-origin answer
        // that lacks this header from the calling script.
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
        if (c.status != 200) {
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
}

TEST_F(HttpInputsServed, BodySizeLimit) {
    const std::string value = R"({"name":"x"})";
    // The value has 12 characters, so kBodyLimit - 12 spaces bring the body to exactly the limit.
    // Trailing spaces are allowed in JSON, so it still parses.
    std::string exact = value + std::string(kBodyLimit - value.size(), ' ');
    Reply ok = send("POST", "/api/items", exact);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "name=x");

    // One byte over the limit is enough for the refusal, though the added space would not harm the
    // JSON.
    Reply big = send("POST", "/api/items", exact + " ");
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(big.header("Access-Control-Allow-Origin"), "*");
}

TEST_F(HttpInputsServed, GuardAnswersBeforeAnyInput) {
    // Uses the client directly, because send() would add the Authorization header.
    Client c(srv_.port());
    // The id is not valid UTF-8, the Content-Type is absent and the JSON is broken. Had any input
    // been examined first, the status would be 400 or 415 and not 401.
    Reply r = c.request("PUT", "/api/items/%FF", {}, "{");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "");
}

}  // namespace
}  // namespace kelmora::http

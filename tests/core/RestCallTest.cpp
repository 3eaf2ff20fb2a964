#include "kestrelml/core/RESTCall.h"

#include "tests/support/ScriptedServer.h"

#include <Poco/JSON/Object.h>
#include <gmock/gmock.h>

#include <thread>

namespace {

using kestrel_test::Reply;
using kestrel_test::ScriptedServer;
using testing::HasSubstr;
using testing::IsEmpty;

struct Outcome {
    KsNN_ErrorCode code;
    unsigned status;
    Poco::JSON::Object::Ptr answer;
};

struct Call {
    std::string method = "GET";
    std::string path;
    std::string body;
    unsigned timeoutSeconds = 10;
    bool useAuth = true;
    bool useTLS = true;
    bool debug = false;

    Outcome send(KsNNBase& caller) const {
        Outcome outcome{};
        std::stringstream stream(body);
        outcome.code = RESTCall(method, path, timeoutSeconds, stream, outcome.answer, outcome.status, &caller,
                                useAuth, useTLS, debug);
        return outcome;
    }
};

TEST(RestCall, SendsTheRequestAsGiven) {
    ScriptedServer server;
    server.script({Reply::json(201, R"({"result": "created"})")});
    KsNNBase caller(server.uri().c_str());
    const Outcome outcome = Call{"POST", "index/_doc/a%2Fb?op_type=create", R"({"a": "é"})"}.send(caller);

    EXPECT_EQ(outcome.code, KsNN_Success);
    EXPECT_EQ(outcome.status, 201U);
    EXPECT_EQ(outcome.answer->getValue<std::string>("result"), "created");
    ASSERT_EQ(server.requests().size(), 1U);
    const auto request = server.requests().front();
    EXPECT_EQ(request.line(), "POST /index/_doc/a%2Fb?op_type=create");
    EXPECT_EQ(request.body, R"({"a": "é"})");
    EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(request.headers.at("Content-Length"), "11");
    EXPECT_EQ(request.headers.at("Connection"), "Keep-Alive");
    // transcript_user_dbg:Wq3ZbN8yPc2Lx6
    EXPECT_EQ(request.headers.at("Authorization"), "Basic dHJhbnNjcmlwdF91c2VyX2RiZzpXcTNaYk44eVBjMkx4Ng==");
    EXPECT_EQ(caller.GetLastRESTCall(),
              "curl -X POST " + server.uri() +
                  "index/_doc/a%2Fb?op_type=create -k -u transcript_user_dbg:Wq3ZbN8yPc2Lx6 -H "
                  "'Content-Type: application/json' -d '{\"a\": \"é\"}'");
    EXPECT_THAT(caller.GetErrorStr(), IsEmpty());
}

TEST(RestCall, EmptyBodyHasLengthZeroAndAnEmptyArgument) {
    ScriptedServer server;
    server.script({Reply::json(200, "{}"), Reply::json(200, "{}")});
    KsNNBase caller(server.uri().c_str());
    EXPECT_EQ(Call{}.send(caller).code, KsNN_Success);
    EXPECT_THAT(caller.GetLastRESTCall(), testing::EndsWith("-d ''"));
    Poco::JSON::Object::Ptr answer;
    unsigned status = 0;
    EXPECT_EQ(RESTCall("GET", "", 10, Poco::JSON::Object::Ptr(), answer, status, &caller, true, true, false),
              KsNN_Success);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.line(), "GET /");
        EXPECT_EQ(request.headers.at("Content-Length"), "0");
    }
}

TEST(RestCall, TheFlagsAndNotTheSchemeChooseTlsAndAuthentication) {
    ScriptedServer server(ScriptedServer::Protocol::Http);
    server.script({Reply::json(200, "{}")});
    std::string uri = server.uri();
    uri.replace(0, 4, "https");
    KsNNBase caller(uri.c_str());
    Call call;
    call.useTLS = false;
    call.useAuth = false;
    EXPECT_EQ(call.send(caller).code, KsNN_Success) << caller.GetErrorStr();
    EXPECT_EQ(server.requests().at(0).headers.count("Authorization"), 0U);
    EXPECT_THAT(caller.GetLastRESTCall(), HasSubstr("-u transcript_user_dbg:Wq3ZbN8yPc2Lx6"));
}

TEST(RestCall, TracesForDebugAndIsSilentOtherwise) {
    ScriptedServer server;
    server.script({Reply::json(404, R"({"a":1})"), Reply::json(200, "{}")});
    KsNNBase caller(server.uri().c_str());
    testing::internal::CaptureStdout();
    Call call{"POST", "x", "body"};
    call.debug = true;
    call.send(caller);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RESTCall inputJSON requestBody: 4, body\n"
                                                      "KsNN: RESTCall response: 404 Not Found\n"
                                                      "RESTCall output response: {\n \"a\": 1\n}\n");
    testing::internal::CaptureStdout();
    Call{}.send(caller);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), IsEmpty());
}

class RestCallFault : public testing::TestWithParam<std::pair<const char*, Reply>> {};

TEST_P(RestCallFault, BecomesCode2WithTheDetails) {
    ScriptedServer server;
    server.script({GetParam().second});
    KsNNBase caller(server.uri().c_str());
    Call call;
    call.timeoutSeconds = 1;
    EXPECT_EQ(call.send(caller).code, KsNN_Exception);
    EXPECT_THAT(caller.GetErrorStr(), testing::StartsWith("KsNN Error: "));
    EXPECT_THAT(caller.GetErrorStr(), HasSubstr("\tclassName = "));
}

std::string nestedArrays(std::size_t depth) {
    return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestCallFault,
    testing::Values(std::pair{"html", Reply::html()}, std::pair{"html502", Reply::html(502)},
                    std::pair{"empty", Reply::empty()}, std::pair{"array", Reply::json(200, "[1, 2]")},
                    std::pair{"number", Reply::json(200, "17")},
                    std::pair{"halfAnObject", Reply::json(200, R"({"a": {"b": )")},
                    std::pair{"tooDeep", Reply::json(200, nestedArrays(100000))},
                    std::pair{"cutConnection", Reply::cutConnection()},
                    std::pair{"cutAnswer", Reply::cutAnswer()}, std::pair{"stall", Reply::stall()}),
    [](const auto& fault) { return fault.param.first; });

TEST(RestCall, UnusableAddressesBecomeCode2) {
    // Port 1 is reserved and refuses; the others are not addresses at all.
    for (const char* uri :
         {"https://127.0.0.1:1/", "https://127.0.0.1:notaport/", "", "nonsense", "https:///", "http://[/"}) {
        KsNNBase caller(uri);
        EXPECT_EQ(Call{}.send(caller).code, KsNN_Exception) << uri;
        EXPECT_THAT(caller.GetErrorStr(), HasSubstr("KsNN Error: ")) << uri;
    }
}

TEST(RestCall, PlainHttpServerSpokenToInTlsBecomesCode2) {
    ScriptedServer server(ScriptedServer::Protocol::Http);
    KsNNBase caller(server.uri().c_str());
    Call call;
    call.timeoutSeconds = 2;
    EXPECT_EQ(call.send(caller).code, KsNN_Exception);
}

TEST(RestCall, ThreadsWithCallersOfTheirOwnDoNotDisturbEachOther) {
    ScriptedServer server;
    server.otherwise(
        [](const auto& request) { return Reply::json(200, R"({"path": ")" + request.target + "\"}"); });
    std::vector<std::thread> threads;
    std::vector<int> right(8, 0);
    for (std::size_t t = 0; t < right.size(); ++t) {
        threads.emplace_back([&, t] {
            KsNNBase caller(server.uri().c_str());
            for (int i = 0; i < 20; ++i) {
                const std::string path = std::to_string(t) + "/" + std::to_string(i);
                const Outcome outcome = Call{"GET", path, ""}.send(caller);
                if (outcome.code == KsNN_Success &&
                    outcome.answer->getValue<std::string>("path") == "/" + path) {
                    ++right[t];
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_THAT(right, testing::Each(20));
}

} // namespace

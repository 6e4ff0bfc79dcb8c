// Every path that reads a job record refuses a record of another job with
// the texts it has always given: the result, a poll of a wait, the check
// after a broken stream and a task's read from the service, each run
// in-process against a loopback service whose job request answers with
// another job's record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>

#include "client/http_client.h"
#include "client/transport_test_server.h"
#include "jobs/result.h"
#include "mcp/task_methods.h"
#include "outcome/printer.h"
#include "platform/env.h"
#include "platform/json/json.h"
#include "platform/writer.h"
#include "query/query.h"

namespace velmar::mcp {
namespace {

constexpr const char* kJob = "0123456789abcdef0123456789abcdef";
constexpr const char* kOther = "fedcba9876543210fedcba9876543210";

std::string record(const std::string& jobID, const std::string& status) {
  return R"({"job_id":")" + jobID + R"(","status":")" + status +
         R"(","evidences":[{"id":9}],"stats":{}})";
}

// A member of a --json document.
std::string member(const std::string& doc, const std::string& name) {
  auto parsed = platform::json::Document::Parse(doc);
  if (!parsed) return "not JSON: " + doc;
  for (const auto& [key, value] : parsed->Root().Members) {
    if (key == name) return value.Text;
  }
  return "";
}

TEST(RecordCheck, EveryPathRefusesARecordOfAnotherJob) {
  // The stream names the job and ends without a result; the job's first
  // poll finds it running, every later one gets another job's record.
  std::atomic<int> jobGets{0};
  std::atomic<bool> runningFirst{false};
  // One request per connection: the connections of the next case, made by
  // another client, are served in turn.
  client::loopback::ScriptServer srv([&](client::loopback::Conn& c) {
    const std::string req = c.ReadRequest();
    if (req.empty()) return;
    if (req.rfind("POST ", 0) == 0) {
      c.Send(client::loopback::HTTPReply(
          "200 OK", "event: accepted\ndata: {\"job_id\":\"" + std::string(kJob) + "\"}\n\n",
          "Content-Type: text/event-stream\r\nConnection: close\r\n"));
      return;
    }
    const bool own = runningFirst.load() && jobGets.fetch_add(1) == 0;
    c.Send(client::loopback::HTTPReply(
        "200 OK", own ? record(kJob, "running") : record(kOther, "completed"),
        // The poll after the running record comes a second later.
        "Content-Type: application/json\r\nRetry-After: 0\r\nConnection: close\r\n"));
  });
  auto client = client::Client::New(srv.URL(), "", client::Limits{.Total = std::chrono::seconds(5)},
                                    platform::MapEnvironment());
  // A task's read sets up its own client from the credentials.
  char dir[] = "/tmp/velmar_record_check_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::ofstream(std::string(dir) + "/credentials.json") << R"({"token":"t"})";
  const platform::MapEnvironment env({{"BRAXLUND_CONFIG_DIR", dir}, {"HOME", dir}});

  const std::string refused =
      "服务端返回的 job 记录属于另一个 job（\"" + std::string(kOther) +
      "\"），不是所请求的 job，不能当作其结果。重试大概率复现；查服务端日志或上报。";
  const struct {
    const char* Name;
    bool RunningFirst;
    std::function<std::string()> Document;  // the --json document of the path's outcome
    std::string Instruction;
  } cases[] = {
      {"result", false,
       [&] { return outcome::JsonDocument(jobs::runResult(*client, "AAPL", kJob)); }, refused},
      {"a poll of a wait", true,
       [&] { return outcome::JsonDocument(jobs::RunResultWait(*client, "AAPL", kJob, {})); },
       refused},
      {"the check after a broken stream", false,
       [&] {
         platform::StringWriter err;
         query::QueryDeps deps;
         deps.Err = &err;
         deps.Input.Ticker = "AAPL";
         deps.Input.Question = "q";
         deps.Client = client.get();
         return outcome::JsonDocument(query::runQuery(deps));
       },
       "取回 job 时服务端返回了另一个 job 的记录（\"" + std::string(kOther) +
           "\"），未予采用；已附本次流中收到的部分证据。勿重跑原查询；稍后用 resume_command "
           "再取该 job，仍不对请查服务端日志或上报。"},
      {"a task's read from the service", false,
       [&] {
         const TaskView v =
             readServiceTask({"AAPL", kJob, 1785196800000},
                             {.Server = srv.URL(), .Env = &env, .Debug = {}, .Version = ""});
         if (!v.ErrorData) return std::string("no error: ") + v.Status;
         auto text = platform::json::Encode(*v.ErrorData);
         return text ? *text : text.error().Message();
       },
       refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    jobGets.store(0);
    runningFirst.store(c.RunningFirst);
    const std::string doc = c.Document();
    EXPECT_EQ(member(doc, "error"), "server_error") << doc;
    EXPECT_EQ(member(doc, "instruction"), c.Instruction) << doc;
    EXPECT_EQ(doc.find("\"id\": 9"), std::string::npos) << "nothing of the other job is shown";
  }
  std::remove((std::string(dir) + "/credentials.json").c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace velmar::mcp

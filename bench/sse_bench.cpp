// Event-stream benchmark: how fast a cancelled stream read returns over
// loopback, and how long framing takes for many events and for one huge line.
//
// Build and run from the repository root (not part of the CMake build):
//   cmake --build build-client --target velmar_client
//   g++ -std=c++20 -O2 -Isrc bench/sse_bench.cpp build-client/libvelmar_client.a
//       build-client/libvelmar_json.a build-client/libvelmar_text.a build-client/libvelmar_base.a
//       -lcurl -pthread -o build-client/sse_bench     (one command)
//   build-client/sse_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/event_stream.h"
#include "client/http_client.h"
#include "client/transport_test_server.h"

using namespace velmar;
using client::loopback::Chunk;
using client::loopback::Conn;
using client::loopback::Gate;
using client::loopback::ScriptServer;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char* kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// Cancel-to-return latency of a PostSSE blocked in its read, with an event pending.
void cancelLatency(int runs) {
  Gate* sent = nullptr;
  std::mutex mu;
  ScriptServer srv([&](Conn& c) {
    if (c.ReadRequest().empty()) return;
    c.Send(std::string(kHead) + Chunk("data: pending\n"));
    {
      std::lock_guard<std::mutex> lock(mu);
      if (sent != nullptr) sent->Open();
    }
    c.AwaitClose(std::chrono::seconds{10});
  });
  platform::MapEnvironment env;
  auto cl = client::Client::New(srv.URL(), "tok", client::Limits{}, env);
  std::vector<double> lat;
  int delivered = 0;
  for (int i = 0; i < runs; ++i) {
    Gate g;
    {
      std::lock_guard<std::mutex> lock(mu);
      sent = &g;
    }
    platform::Cancellation ctx;
    Clock::time_point canceledAt;
    std::thread canceller([&] {
      g.Wait(std::chrono::seconds{5});
      std::this_thread::sleep_for(std::chrono::milliseconds{30});
      canceledAt = Clock::now();
      ctx.Cancel();
    });
    auto r = cl->PostSSE(ctx, "/v1/stream", platform::json::Value::Object({}),
                         [&](const std::string&, const std::string&) -> platform::Result<void> {
                           ++delivered;
                           return {};
                         });
    const auto returnedAt = Clock::now();
    canceller.join();
    {
      std::lock_guard<std::mutex> lock(mu);
      sent = nullptr;
    }
    if (r || !r.error().Is(platform::CanceledError())) {
      std::printf("run %d: unexpected result %s\n", i, r ? "ok" : r.error().Message().c_str());
      continue;
    }
    lat.push_back(ms(returnedAt - canceledAt));
  }
  std::sort(lat.begin(), lat.end());
  if (lat.empty()) return;
  std::printf(
      "cancel-to-return over loopback: runs %zu, median %.3f ms, max %.3f ms, pending events "
      "delivered %d\n",
      lat.size(), lat[lat.size() / 2], lat.back(), delivered);
}

// Feeds bytes to a framer in 4096-byte pieces, as a socket read would.
double frame(const std::string& stream, size_t* events, size_t* bytes) {
  *events = 0;
  *bytes = 0;
  client::EventFramer f([&](const std::string&, const std::string& data) -> platform::Result<void> {
    ++*events;
    *bytes += data.size();
    return {};
  });
  const auto start = Clock::now();
  for (size_t at = 0; at < stream.size(); at += 4096) {
    (void)f.Feed(std::string_view(stream).substr(at, 4096));
  }
  (void)f.Finish();
  return ms(Clock::now() - start);
}

void framing() {
  std::string many;
  for (int i = 0; i < 100000; ++i) {
    many +=
        "event: progress\ndata: {\"phase\":\"retrieve\",\"step\":" + std::to_string(i) + "}\n\n";
  }
  size_t events = 0, bytes = 0;
  double t = frame(many, &events, &bytes);
  std::printf("framing 100,000 events (%.1f MB): %.2f ms, %zu events\n", many.size() / 1e6, t,
              events);

  // Linear work shows as a time that grows with the line's length, not its square.
  for (int mb : {1, 10}) {
    const std::string big = "data: " + std::string(static_cast<size_t>(mb) << 20, 'x') + "\n\n";
    t = frame(big, &events, &bytes);
    std::printf("framing one %d MB data line: %.2f ms, %zu event of %zu bytes\n", mb, t, events,
                bytes);
  }
}

// The same 100,000 events through PostSSE over loopback.
void streamed() {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "data: {\"step\":" + std::to_string(i) + "}\n\n";
  ScriptServer srv([&](Conn& c) {
    if (c.ReadRequest().empty()) return;
    std::string out = kHead;
    for (size_t at = 0; at < body.size(); at += 16384) out += Chunk(body.substr(at, 16384));
    c.Send(out + "0\r\n\r\n");
  });
  platform::MapEnvironment env;
  auto cl = client::Client::New(srv.URL(), "", client::Limits{}, env);
  platform::Cancellation ctx;
  size_t events = 0;
  const auto start = Clock::now();
  auto r = cl->PostSSE(ctx, "/s", platform::json::Value::Object({}),
                       [&](const std::string&, const std::string&) -> platform::Result<void> {
                         ++events;
                         return {};
                       });
  std::printf("PostSSE of 100,000 events over loopback: %.2f ms, %zu events, %s\n",
              ms(Clock::now() - start), events, r ? "clean end" : r.error().Message().c_str());
}

}  // namespace

int main() {
  cancelLatency(50);
  framing();
  streamed();
  return 0;
}

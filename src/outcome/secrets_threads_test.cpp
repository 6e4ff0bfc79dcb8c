// The process's secrets learnt by several threads at once while others mask,
// as concurrent MCP calls do; run under the thread sanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "outcome/secrets.h"

namespace velmar::outcome {
namespace {

TEST(SecretsThreadsTest, SecretsLearntConcurrentlyAreAllMasked) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      const std::string own = "secret-of-call-" + std::to_string(t);
      for (int k = 0; k < 200; ++k) {
        RememberSecret(own);  // every call learns its token again
        EXPECT_EQ(MaskSecrets("a " + own + " b").value_or(""), "a <redacted> b");
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  std::string all;
  std::string want;
  for (int t = 0; t < kThreads; ++t) {
    all += "secret-of-call-" + std::to_string(t) + ";";
    want += "<redacted>;";
  }
  EXPECT_EQ(MaskSecrets(all).value_or(""), want);
}

}  // namespace
}  // namespace velmar::outcome

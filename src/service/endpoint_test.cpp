// Tests for the choice of the service base URL.
#include "service/endpoint.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmar::service {
namespace {

TEST(EndpointTest, OverrideThenEnvironmentThenDefault) {
  const struct {
    const char* name;
    std::string server;
    std::optional<std::string> env;
    std::string want;
    std::string origin;
  } cases[] = {
      {"override wins over the environment", "https://a.example", "https://b.example",
       "https://a.example", "--server"},
      {"empty override falls back to the environment", "", "https://b.example", "https://b.example",
       "VELMAR_SERVER_URL"},
      {"unset environment gives the default", "", std::nullopt, kDefaultEndpoint,
       "built-in default"},
      {"empty environment gives the default", "", "", kDefaultEndpoint, "built-in default"},
      {"override used unchanged", " https://a.example/ ", std::nullopt, " https://a.example/ ",
       "--server"},
      {"environment used unchanged", "", "http://127.0.0.1:8080/\t", "http://127.0.0.1:8080/\t",
       "VELMAR_SERVER_URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MapEnvironment env;
    if (c.env) env.Set("VELMAR_SERVER_URL", *c.env);
    EXPECT_EQ(Endpoint(c.server, env), c.want);
    EXPECT_EQ(resolveEndpoint(c.server, env).Origin, c.origin);
  }
}

}  // namespace
}  // namespace velmar::service

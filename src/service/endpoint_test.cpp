// Tests for the choice of the service base URL.
#include "service/endpoint.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmar::service {
namespace {

// Each row goes through both functions, so a change that made Endpoint and resolveEndpoint
// disagree about the source would show here.
TEST(EndpointTest, OverrideThenEnvironmentThenDefault) {
  // The rows with spaces, a trailing slash or a tab pin that nothing is trimmed or normalised on
  // the way through.
  const struct {
    const char* Name;
    std::string Server;
    std::optional<std::string> Env;
    std::string Want;
    std::string Origin;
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
    SCOPED_TRACE(c.Name);
    platform::MapEnvironment env;
    // An unset variable and one set to "" are different inputs: nullopt leaves the map without the
    // name, while "" puts an empty value there. Both must end at the default.
    if (c.Env) env.Set("VELMAR_SERVER_URL", *c.Env);
    EXPECT_EQ(Endpoint(c.Server, env), c.Want);
    EXPECT_EQ(resolveEndpoint(c.Server, env).Origin, c.Origin);
  }
}

}  // namespace
}  // namespace velmar::service

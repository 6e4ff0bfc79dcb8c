// The login command.
#include "cmd/login.h"

#include "auth/credentials.h"
#include "client/http_client.h"
#include "cmd/sanitize.h"
#include "cmd/classify.h"
#include "cmd/commands.h"
#include "cmd/endpoint.h"
#include "cmd/envelope.h"
#include "cmd/setup.h"
#include "platform/process.h"
#include "platform/quote.h"
#include "platform/url.h"

namespace velmar::cmd {

using platform::Error;
using platform::Result;

Result<void> validateLoginURL(const std::string& loginURL, const std::string& endpoint) {
  auto u = platform::ParseURL(loginURL);
  if (!u) return Error::Wrap("无法解析: ", u.error());
  if (u->Scheme != "http" && u->Scheme != "https") {
    return Error("scheme " + platform::Quote(u->Scheme) + " 不是 http/https");
  }
  auto e = platform::ParseURL(endpoint);
  if (!e) return Error::Wrap("无法解析请求端点 " + platform::Quote(endpoint) + ": ", e.error());
  if (u->Host.empty() || u->Host != e->Host) {
    return Error("host " + platform::Quote(u->Host) + " 与请求端点 host " +
                 platform::Quote(e->Host) + " 不一致");
  }
  return {};
}

int emitError(const std::string& command, const std::string& category, bool recoverable,
              const std::optional<std::string>& resumeCommand, const std::string& instruction,
              int code, const LoginDeps& d, const std::string& readable) {
  if (d.jsonMode) {
    d.out->Write(encodeEnvelope({command, category, recoverable, resumeCommand, instruction}));
  } else {
    d.err->Write("[velmar] " + command + " " + readable + "\n");
  }
  return code;
}

Result<void> openBrowser(const std::string& url) {
#ifdef __APPLE__
  return platform::StartDetached("open", {url});
#else
  return platform::StartDetached("xdg-open", {url});
#endif
}

int runLogin(const LoginDeps& d) {
  auto creds = auth::Load(*d.env);
  if (!creds) {
    AgentError e = credentialsFailure("login", creds.error());
    std::string readable =
        creds.error().Is(auth::ErrNoCredentials())
            ? "未找到共享凭据，请先用 braxlund 获取凭据。"
            : "读取共享凭据失败: " + SanitizeDetail(creds.error().Message());
    return emitError(e.Command, e.Category, e.Recoverable, e.ResumeCommand, e.Instruction, 1, d,
                     readable);
  }

  if (auto ok = checkEndpoint(d.endpoint); !ok) {
    return emitError("login", "bad_request", false, std::nullopt, ok.error().Message(), 1, d,
                     ok.error().Message());
  }
  client::Limits limits;
  limits.Total = d.timeout;
  auto c = client::Client::New(d.endpoint, creds->Token, limits, *d.env);
  std::string url;
  auto decodeReply = [&url](platform::GrowBuffer& body) -> Result<void> {
    auto doc = platform::json::Document::Parse(body.View());
    if (!doc) return doc.error();
    return platform::json::ObjectDecoder(doc->Root()).String("url", &url).Finish();
  };
  auto posted = c->Post("/auth/admin-url", platform::json::Value::Object({{"token", creds->Token}}),
                        decodeReply);
  if (!posted) {
    if (const auto* se = posted.error().As<client::StatusError>()) {
      std::string detail = SanitizeDetail(se->Detail);
      AgentError e = ClassifyLogin(se->Status, detail);
      return emitError(e.Command, e.Category, e.Recoverable, e.ResumeCommand, e.Instruction, 1, d,
                       "失败 [HTTP " + std::to_string(se->Status) + "]: " + detail);
    }
    std::string detail = SanitizeDetail(posted.error().Message());
    AgentError e = ClassifyLogin(0, detail);
    return emitError(e.Command, e.Category, e.Recoverable, e.ResumeCommand, e.Instruction, 2, d,
                     "网络故障: " + detail);
  }

  if (auto ok = validateLoginURL(url, d.endpoint); !ok) {
    std::string shown = SanitizeDetail(url);
    std::string why = SanitizeDetail(ok.error().Message());
    return emitError(
        "login", "server_error", false, std::nullopt,
        "服务端返回的登录 URL 未通过校验（" + why + "），已拒绝打开浏览器。原始返回：" + shown, 1,
        d, "服务端返回的登录 URL 未通过校验（" + why + "），不打开浏览器。原始返回: " + shown);
  }

  d.out->Write(url + "\n");
  // The URL is already printed; a missing or failing opener changes nothing.
  if (!d.noBrowser) (void)d.openBrowser(url);
  return 0;
}

std::unique_ptr<platform::cli::Command> newLoginCommand(const Globals& g) {
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "login";
  c->Short = "读取共享凭据，铸一次性登录 URL 并打开浏览器";
  c->Long =
      "读取 braxlund 写入的共享凭据，POST /auth/admin-url 铸一次性登录 URL。\n"
      "URL 打印到 stdout 并自动打开浏览器；--no-browser 只打印不打开。";
  c->LocalFlags = {
      {"no-browser", platform::cli::FlagType::Bool, "false", "只打印登录 URL，不自动打开浏览器"}};
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    LoginDeps d;
    d.out = &out;
    d.err = &err;
    d.endpoint = Endpoint(serverFlag(inv), *g.env);
    d.jsonMode = jsonFlag(inv);
    d.noBrowser = inv.Flags.Bool("no-browser");
    d.openBrowser = openBrowser;
    d.env = g.env;
    return runLogin(d);
  };
  return c;
}

}  // namespace velmar::cmd

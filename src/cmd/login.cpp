// The login command.
#include "cmd/login.h"

#include "auth/credentials.h"
#include "client/http_client.h"
#include "cmd/commands.h"
#include "outcome/failures.h"
#include "outcome/printer.h"
#include "outcome/sanitize.h"
#include "platform/process.h"
#include "platform/quote.h"
#include "platform/url.h"
#include "service/classify.h"
#include "service/endpoint.h"
#include "service/setup.h"
#include "service/vocabulary.h"

namespace velmar::cmd {

using platform::Error;
using platform::Result;

// Exchanges the shared credentials for a one-time login URL and opens it. runLogin loads the
// token, checks the endpoint, posts the token and decodes the reply's url, which must pass
// validateLoginURL before it becomes the outcome. loginCommand prints that outcome first and then
// gives the same URL to the opener, so a URL that fails the check never reaches the browser.
// newLoginCommand fills LoginDeps from the flags and environment for each run.
Result<void> validateLoginURL(const std::string& loginURL, const std::string& endpoint) {
  auto u = platform::ParseURL(loginURL);
  if (!u) return Error::Wrap("无法解析: ", u.error());
  // The scheme is checked before the host, so an empty or relative URL is reported as a scheme
  // fault. The desktop opener would pass other schemes to whatever application handles them.
  if (u->Scheme != "http" && u->Scheme != "https") {
    return Error("scheme " + platform::Quote(u->Scheme) + " 不是 http/https");
  }
  auto e = platform::ParseURL(endpoint);
  if (!e) return Error::Wrap("无法解析请求端点 " + platform::Quote(endpoint) + ": ", e.error());
  // Host includes an explicit port and is compared as text: "corp.example:443" does not match
  // "corp.example". The empty test is separate because two empty hosts would compare equal.
  if (u->Host.empty() || u->Host != e->Host) {
    return Error("host " + platform::Quote(u->Host) + " 与请求端点 host " +
                 platform::Quote(e->Host) + " 不一致");
  }
  return {};
}

Result<void> openBrowser(const std::string& url) {
#ifdef __APPLE__
  return platform::StartDetached("open", {url});
#else
  return platform::StartDetached("xdg-open", {url});
#endif
}

namespace {

// The failure with its readable line, which login words apart from the
// instruction.
outcome::AgentError withReadable(outcome::AgentError e, std::string readable) {
  e.Readable = std::move(readable);
  return e;
}

}  // namespace

outcome::Outcome runLogin(const LoginDeps& d) {
  auto creds = service::LoadCredentials(*d.Env, d.Debug);
  if (!creds) {
    if (creds.error().Is(auth::ErrNoCredentials())) {
      // The path is shown only if the error carries a MissingFile; without one the sentence simply
      // omits the parentheses.
      const auto* missing = creds.error().As<auth::MissingFile>();
      const std::string where = missing ? "（" + outcome::SanitizeDetail(missing->Path) + "）" : "";
      return withReadable(service::CredentialsFailure("login", creds.error()),
                          "未找到共享凭据" + where + "，请先用 braxlund 获取凭据。");
    }
    return withReadable(
        service::CredentialsFailure("login", creds.error()),
        "读取共享凭据失败: " + outcome::SanitizeDetail(service::CredentialsCause(creds.error())));
  }

  // Runs after the credentials are loaded, so when both are at fault the credentials are reported.
  if (auto ok = service::CheckEndpoint(d.Endpoint); !ok)
    return outcome::BadRequest("login", ok.error().Message());
  auto c = client::Client::New(d.Endpoint, creds->Token, client::LimitsFor(d.Timeout), *d.Env);
  c->Trace = d.Debug.Sink();
  std::string url;
  // Writes into url by reference, so url has to outlive the Post call. If it stays empty,
  // validateLoginURL rejects it later for its empty scheme.
  auto decodeReply = [&url](platform::GrowBuffer& body) -> Result<void> {
    auto doc = platform::json::Document::Parse(body.View());
    if (!doc) return doc.error();
    return platform::json::ObjectDecoder(doc->Root()).String("url", &url).Finish();
  };
  auto posted = c->Post(service::kLoginPath,
                        platform::json::Value::Object({{"token", creds->Token}}), decodeReply);
  // The order of these tests matters: an HTTP status error keeps its status and detail, an
  // oversized reply gets its own failure, and whatever remains is worded as a network fault. That
  // last case passes 0 to ClassifyLogin because there is no status to give.
  if (!posted) {
    if (const auto* se = posted.error().As<client::StatusError>()) {
      const std::string detail = outcome::SanitizeDetail(se->Detail).Release();
      return withReadable(service::ClassifyLogin(se->Status, detail),
                          "失败 [HTTP " + std::to_string(se->Status) + "]: " + detail);
    }
    if (auto tooLarge = service::ReplyTooLarge("login", "登录回复", posted.error())) {
      return *tooLarge;
    }
    const std::string detail = outcome::SanitizeDetail(posted.error().Message()).Release();
    return withReadable(service::ClassifyLogin(0, detail), "网络故障: " + detail);
  }

  // Both the URL and the reason can contain text from the server, so they are sanitized before
  // they enter the messages.
  if (auto ok = validateLoginURL(url, d.Endpoint); !ok) {
    const outcome::CleanText shown = outcome::SanitizeDetail(url);
    const outcome::CleanText why = outcome::SanitizeDetail(ok.error().Message());
    return withReadable(
        outcome::Failure(
            "login", outcome::ErrorCategory::ServerError,
            "服务端返回的登录 URL 未通过校验（" + why + "），已拒绝打开浏览器。原始返回：" + shown),
        "服务端返回的登录 URL 未通过校验（" + why + "），不打开浏览器。原始返回: " + shown);
  }
  // loginCommand strips exactly one trailing character to get the URL back, so this must stay the
  // URL plus a single line feed.
  return outcome::PlainText{.Text = url + "\n"};
}

int loginCommand(const LoginDeps& d, platform::Writer& out, platform::Writer& err, bool jsonMode) {
  const outcome::Outcome o = runLogin(d);
  const int code = outcome::PrintOutcome(o, out, err, jsonMode);
  // Doc holds PlainText only when runLogin succeeded, so a null pointer here means there is no URL
  // to open.
  const auto* url = std::get_if<outcome::PlainText>(&o.Doc);
  // The URL is already printed; a missing or failing opener changes nothing.
  if (url != nullptr && !d.NoBrowser) {
    (void)d.OpenBrowser(url->Text.substr(0, url->Text.size() - 1));
  }
  return code;
}

std::unique_ptr<platform::cli::Command> newLoginCommand(const Globals& g) {
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "login";
  c->Short = "读取共享凭据，铸一次性登录 URL 并打开浏览器";
  c->Long =
      "读取 braxlund 写入的共享凭据，POST /auth/admin-url 铸一次性登录 URL。\n"
      "URL 打印到 stdout 并自动打开浏览器；--no-browser 只打印不打开。";
  c->Example = "velmar login\nvelmar login --no-browser --server https://corpus.example";
  c->LocalFlags = {
      {"no-browser", platform::cli::FlagType::Bool, "false", "只打印登录 URL，不自动打开浏览器"}};
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    LoginDeps d;
    // Debug is set first because resolving the endpoint on the next line already traces through
    // it. Timeout keeps its default from LoginDeps.
    d.Debug = debugTrace(inv, g, err);
    d.Endpoint = service::TracedEndpoint(serverFlag(inv), *g.Env, d.Debug);
    d.NoBrowser = inv.Flags.Bool("no-browser");
    d.OpenBrowser = openBrowser;
    d.Env = g.Env;
    return loginCommand(d, out, err, jsonFlag(inv));
  };
  return c;
}

}  // namespace velmar::cmd

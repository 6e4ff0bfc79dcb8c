// Times the rendering of a large job result (about 50 MB of evidences) as the
// result JSON document and as readable text.
#include <chrono>
#include <cstdio>
#include <string>

#include "outcome/render.h"

namespace {

// Adds up the size of each write and drops the text, so a timed render pays for producing output
// but not for storing or printing it.
class countingWriter : public velmar::platform::Writer {
 public:
  void Write(std::string_view text) override { bytes += text.size(); }
  size_t bytes = 0;
};

// Size is tested before each append, so the array passes target by less than one record plus its
// bracket.
std::string bigEvidences(size_t target) {
  std::string out = "[";
  for (int i = 1; out.size() < target; i++) {
    if (i > 1) out += ",";
    // In these raw literals \n stays a backslash and an n, which JSON reads as an escaped line
    // feed.
    out +=
        R"({"id":)" + std::to_string(i) +
        R"(,"quote":"营业收入同比增长 12.5%，毛利率提升至 46.2%，主要受益于服务业务占比上升。\n第二行引文。","docId":"doc-)" +
        std::to_string(i) +
        R"(","title":"2026 年第二季度财报电话会议纪要","canonicalUrl":"https://corpus.example/doc/)" +
        std::to_string(i) +
        R"(","lineRange":[120,134],"observedAt":"2026-07-30","evidenceTier":"L1","context":"管理层讨论与分析"})";
  }
  return out + "]";
}

double timeIt(bool jsonMode, const std::string& ev, size_t* written) {
  countingWriter w;
  auto start = std::chrono::steady_clock::now();
  velmar::cmd::renderResultTo(
      w, jsonMode, "0123456789abcdef0123456789abcdef", ev,
      R"({"toolCalls":42,"llmCalls":9,"elapsedMs":123456,"searchTools":["bm25","vector"]})");
  auto end = std::chrono::steady_clock::now();
  *written = w.bytes;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  // 50u << 20 is 52,428,800 bytes, built once outside the timed span and shared by both modes.
  std::string ev = bigEvidences(50u << 20);
  for (bool jsonMode : {true, false}) {
    double best = 1e18;
    size_t written = 0;
    // Keeping the minimum of three runs discards slowdowns from cold caches or other load.
    for (int run = 0; run < 3; run++) best = std::min(best, timeIt(jsonMode, ev, &written));
    std::printf("%-6s input %.1f MB -> output %.1f MB: best of 3 %.0f ms\n",
                jsonMode ? "json" : "human", ev.size() / 1048576.0, written / 1048576.0, best);
  }
}

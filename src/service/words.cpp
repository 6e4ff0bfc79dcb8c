// The two surfaces' words for the next step that fetches a job.
#include "service/words.h"

#include "outcome/sanitize.h"

namespace velmar::service {

std::string FetchLaterStep(Surface s, const std::string& ticker, const std::string& jobID) {
  if (s == Surface::CommandLine) return "用 resume_command 取该 job";
  return "调用 velmar_result（ticker=" + outcome::SanitizeDetail(ticker) +
         "，job_id=" + outcome::SanitizeDetail(jobID) +
         "，wait_seconds=" + std::to_string(kToolWaitSeconds) + "）取该 job";
}

}  // namespace velmar::service

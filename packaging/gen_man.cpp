// Build-time generator of velmar(1): writes the manual page, built from the
// command tree, to stdout. Usage: velmar_man <version> <date>
#include <string>

#include "cmd/man_page.h"
#include "cmd/root.h"
#include "platform/writer.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::string(argv[1]).size() > 0) velmar::cmd::SetVersion(argv[1]);
  velmar::platform::FdWriter out(1);
  out.Write(velmar::cmd::ManualPage(argv[2]));
  return 0;
}

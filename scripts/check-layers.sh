#!/usr/bin/env bash
# Keeps the include arrows of src/ pointing one way. Each folder under src/ is a
# layer and its own library, and may include our own headers only from the
# layers its rule names (besides its own):
#   platform  ->  (nothing else)
#   client    ->  platform
#   auth      ->  platform
#   outcome   ->  platform
#   terminal  ->  platform
#   service   ->  platform, client, auth, outcome
#   jobs      ->  platform, client, outcome, service
#   query     ->  platform, client, outcome, service, jobs
#   operations -> platform, client, outcome, service, jobs, query
#   mcp       ->  platform, client, outcome, service, jobs, query, operations
#   cmd       ->  every layer
# src/main.cpp sits on top and may include any of them; nothing but it and
# cmd itself includes cmd. Inside platform, the
# libraries in platform/json/ and platform/cli/ stand on the small helpers
# directly in src/platform/, which include neither of them, and neither
# library includes the other; the JSON scanner (platform/json/scan.h) is
# private to its library. Only src/client/ may
# include libcurl (<curl/...>), and no file climbs out of its folder with a
# "../" include. Subfolders belong to their top folder's layer
# (src/platform/json/ is platform). A folder under src/ without a rule here is
# reported too, so a new layer gets its arrows before its first include.
# Lists the files with find, so it runs in an unpacked tarball without git.
# Prints one line per offending include, naming the file and the rule it
# breaks, and exits 1; otherwise one line on stderr and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' -t files < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "layers: no C++ files under src/" >&2
  exit 1
fi

awk '
BEGIN {
  allowed["platform"] = " platform "
  allowed["client"] = " platform client "
  allowed["auth"] = " platform auth "
  allowed["outcome"] = " platform outcome "
  allowed["terminal"] = " platform terminal "
  allowed["service"] = " platform client auth outcome service "
  allowed["jobs"] = " platform client outcome service jobs "
  allowed["query"] = " platform client outcome service jobs query "
  allowed["operations"] = " platform client outcome service jobs query operations "
  allowed["mcp"] = " platform client outcome service jobs query operations mcp "
  allowed["cmd"] = " platform client auth outcome terminal service jobs query operations mcp cmd "
  project = " platform client auth outcome terminal service jobs query operations mcp cmd "
  bad = 0
}
FNR == 1 {
  n = split(FILENAME, part, "/")
  # src/main.cpp is the entry point above every layer.
  layer = (n == 2) ? "main" : part[2]
  # The part of platform: a library folder, or "helpers" for the files at its top.
  lib = (layer == "platform" && n >= 4) ? part[3] : "helpers"
  if (layer != "main" && !(layer in allowed)) {
    printf "%s: src/%s/ has no layer rule in scripts/check-layers.sh\n", FILENAME, layer
    bad = 1
  }
}
/^[ \t]*#[ \t]*include[ \t]*</ {
  header = $0
  sub(/^[^<]*</, "", header)
  sub(/>.*/, "", header)
  if (header ~ /^curl\// && layer != "client") {
    printf "%s:%d: %s must not include <%s> (libcurl belongs to client)\n", FILENAME, FNR, layer, header
    bad = 1
  }
  next
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  header = $0
  sub(/^[^"]*"/, "", header)
  sub(/".*/, "", header)
  if (header ~ /(^|\/)\.\.\//) {
    printf "%s:%d: %s must not include \"%s\" (relative path out of its folder)\n", FILENAME, FNR, layer, header
    bad = 1
    next
  }
  top = header
  sub(/\/.*/, "", top)
  if (top == header) next
  if (top == "curl" && layer != "client") {
    printf "%s:%d: %s must not include \"%s\" (libcurl belongs to client)\n", FILENAME, FNR, layer, header
    bad = 1
    next
  }
  if (index(project, " " top " ") == 0) next
  if (layer == "main" || !(layer in allowed)) next
  if (index(allowed[layer], " " top " ") == 0) {
    rule = allowed[layer]
    gsub(/^ +| +$/, "", rule)
    gsub(/ +/, ", ", rule)
    printf "%s:%d: %s must not include \"%s\" (rule: %s -> %s)\n", FILENAME, FNR, layer, header, layer, rule
    bad = 1
    next
  }
  if (header == "platform/json/scan.h" && lib != "json") {
    printf "%s:%d: \"%s\" is private to src/platform/json/\n", FILENAME, FNR, header
    bad = 1
    next
  }
  if (layer == "platform" && split(header, hpart, "/") >= 3 && hpart[2] != lib) {
    where = (lib == "helpers") ? "src/platform/" : "src/platform/" lib "/"
    printf "%s:%d: %s must not include \"%s\"\n", FILENAME, FNR, where, header
    bad = 1
  }
}
END { exit bad }
' "${files[@]}" || {
  echo "layers: include arrows broken (see above)" >&2
  exit 1
}
echo "layers: clean (${#files[@]} files)" >&2

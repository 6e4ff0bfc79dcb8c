// JSON: values to write, raw fragments, and a reader that decodes objects into
// records field by field, under the exact output rules the agent contract
// needs (sorted keys, HTML characters escaped, non-ASCII as UTF-8).
#pragma once

#include "platform/json/raw.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

// The JSON writer: values to compact or indented text with sorted object
// keys, records in field order, HTML-safe strings and raw fragments re-laid.
#include <string>

#include "platform/byte_scan.h"
#include "platform/json/json.h"
#include "platform/json/scan.h"
#include "platform/utf8.h"

namespace velmar::platform::json {

// Builds JSON values and turns them into text. Each factory tags a Value with its kind and puts
// the payload in the member that kind reads; Encoder then walks the tree depth first, appending to
// one buffer. Strings and keys go through quoteTo, raw fragments through Reformat, which checks
// them while it copies. Encode and EncodeIndent return the whole buffer, while EncodeIndentTo
// hands it to a writer in pieces and so checks the raw fragments before the first byte leaves.
Value Value::Raw(std::string bytes) {
  Value v;
  v.kind_ = Kind::Raw;
  v.str_ = std::move(bytes);
  return v;
}

// Only view_ is set, and RawBytes prefers it to str_ whenever it holds something, even an empty
// view.
Value Value::RawView(std::string_view bytes) {
  Value v;
  v.kind_ = Kind::Raw;
  v.view_ = bytes;
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::map<std::string, Value> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

// The vector keeps repeated names, and they are written as often as they occur; the map behind
// Object holds each key once.
Value Value::Record(std::vector<std::pair<std::string, Value>> fields) {
  Value v;
  v.kind_ = Kind::Record;
  v.fields_ = std::move(fields);
  return v;
}

namespace {

namespace bytes = platform::bytes;

// The first byte that a JSON string cannot carry as it is: quote, backslash,
// control, < > &, or any non-ASCII byte (checked as UTF-8).
size_t plainEnd(std::string_view s, size_t i) {
  // Below covers the control characters up to 0x1f; delete, 0x7f, is not among them and goes out
  // as it is.
  return bytes::Find<bytes::Class{
      .Any = {'"', '\\', '<', '>', '&'}, .Count = 5, .Below = 0x20, .NonAscii = true}>(s, i);
}

void quoteTo(std::string_view s, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text and its two quotes; escapes make the result longer, and the string then
  // grows as needed.
  out->reserve(out->size() + s.size() + 2);
  *out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const size_t end = plainEnd(s, i);
    out->append(s, i, end - i);
    i = end;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // The returned index lies past at least one byte, even for an ill-formed sequence, so the
      // loop moves on.
      i = detail::appendNonAscii(s, i, true, out);
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '<':
        out->append("\\u003c");
        break;
      case '>':
        out->append("\\u003e");
        break;
      case '&':
        out->append("\\u0026");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default: {
        const char ctl[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out->append(ctl, sizeof ctl);
      }
    }
  }
  *out += '"';
}

class Encoder {
 public:
  // With spill set, the text written so far goes to it whenever it has grown
  // past kSpillAt, between members and inside raw fragments.
  explicit Encoder(bool indent, Writer* spill = nullptr) : indent_(indent), spill_(spill) {}

  // depth counts the containers around v, 0 at the top, and sets the indentation of the lines v
  // starts. False means a raw fragment was refused: each caller returns at once, leaving the
  // reason in err_ and unfinished text in out_.
  bool Write(const Value& v, size_t depth) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out_.append("null");
        return true;
      case Value::Kind::Bool:
        out_.append(v.AsBool() ? "true" : "false");
        return true;
      case Value::Kind::Int:
        out_.append(std::to_string(v.AsInt()));
        return true;
      case Value::Kind::String:
        quoteTo(v.AsString(), &out_);
        return true;
      case Value::Kind::Raw:
        return raw(v.RawBytes(), depth);
      case Value::Kind::Array: {
        if (v.Items().empty()) {
          out_.append("[]");
          return true;
        }
        out_ += '[';
        for (size_t i = 0; i < v.Items().size(); ++i) {
          if (i > 0) out_ += ',';
          newline(depth + 1);
          if (!Write(v.Items()[i], depth + 1)) return false;
        }
        // Back at the container's own depth, so the bracket lines up with the line that opened it;
        // in compact mode newline does nothing.
        newline(depth);
        out_ += ']';
        return true;
      }
      case Value::Kind::Object:
        return members(v.Members(), depth);
      case Value::Kind::Record:
        return members(v.Fields(), depth);
    }
    return true;
  }

  std::string& Text() { return out_; }
  const std::string& Err() const { return err_; }

 private:
  template <class Members>
  bool members(const Members& ms, size_t depth) {
    if (ms.empty()) {
      out_.append("{}");
      return true;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : ms) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      quoteTo(key, &out_);
      out_.append(indent_ ? ": " : ":");
      if (!Write(value, depth + 1)) return false;
      // Checked after a whole member, at whatever depth. The buffer can be emptied in the middle
      // of an open object because nothing here looks back at text already written.
      if (spill_ != nullptr && out_.size() >= detail::kSpillAt) {
        spill_->Write(out_);
        out_.clear();
      }
    }
    newline(depth);
    out_ += '}';
    return true;
  }

  bool raw(std::string_view bytes, size_t depth) {
    // Must come before Reformat, since the scanner wants a value and would refuse empty text.
    if (bytes.empty()) {
      out_.append("null");
      return true;
    }
    // Layout keeps only a view of this string, so it has to live until Reformat returns. A
    // fragment at depth 2 gets four blanks before each line after its first.
    const std::string prefix(indent_ ? depth * 2 : 0, ' ');
    detail::Layout layout;
    layout.Html = true;
    layout.Indent = indent_;
    layout.Prefix = prefix;
    layout.Unit = "  ";
    layout.Spill = spill_;
    if (auto r = detail::Reformat(bytes, layout, &out_); !r) {
      err_ = "json: invalid raw fragment: " + r.error().Message();
      return false;
    }
    return true;
  }

  void newline(size_t depth) {
    if (!indent_) return;
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  bool indent_;
  Writer* spill_;
  std::string out_;
  std::string err_;
};

Result<std::string> encode(const Value& v, bool indent) {
  Encoder e(indent);
  if (!e.Write(v, 0)) return Error(e.Err());
  // Text returns a reference to a member, so without the move the whole text would be copied.
  return std::move(e.Text());
}

}  // namespace

Result<std::string> Encode(const Value& v) { return encode(v, false); }

Result<std::string> EncodeIndent(const Value& v) { return encode(v, true); }

namespace {

// Whether every raw fragment in v is one it can write.
bool rawValid(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Raw:
      // Empty bytes pass because Encoder writes them as null without scanning them.
      return v.RawBytes().empty() || Valid(v.RawBytes());
    case Value::Kind::Array:
      for (const auto& item : v.Items()) {
        if (!rawValid(item)) return false;
      }
      return true;
    case Value::Kind::Object:
      for (const auto& [key, item] : v.Members()) {
        if (!rawValid(item)) return false;
      }
      return true;
    case Value::Kind::Record:
      for (const auto& [key, item] : v.Fields()) {
        if (!rawValid(item)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

Result<void> EncodeIndentTo(const Value& v, std::string_view end, Writer& w) {
  // Has to precede the Encoder: once a piece has gone to w it cannot be taken back.
  if (!rawValid(v)) return Error("json: invalid raw fragment");
  Encoder e(true, &w);
  if (!e.Write(v, 0)) return Error(e.Err());
  // end joins what is still in the buffer, so the last piece carries both.
  e.Text().append(end);
  w.Write(e.Text());
  return {};
}

std::string Quote(std::string_view s) {
  std::string out;
  quoteTo(s, &out);
  return out;
}

}  // namespace velmar::platform::json

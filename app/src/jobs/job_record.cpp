/*
 * Writes a JobRecord as one compact JSON object and reads log lines back into records. The writer
 * appends every key in a fixed order, with null for absent values. The reader walks the object's
 * keys through json::Reader and maps each key to a Field by its name in kFieldNames. A bitmask of
 * seen fields refuses duplicates and requires id, stream and startedMs; unknown keys are skipped,
 * but their duplicates are refused too. read_job_history splits the text into lines and keeps only
 * the lines that read as a whole record.
 */
#include "jobs/job_record.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "json/reader.h"
#include "json/writer.h"

namespace tavo::jobs {
namespace {

using namespace std::string_view_literals;

// The keys with their separators, so that a record is a handful of appends.
void write_fields(const JobRecord& r, std::string& out) {
  out.append(R"({"id":)"sv);
  json::write_string(out, r.id);
  out.append(R"(,"model":)"sv);
  json::write_optional_string(out, r.model);
  // The boolean is folded into the surrounding key literals, so true and false each cost one
  // append.
  out.append(r.stream ? R"(,"stream":true,"startedMs":)"sv : R"(,"stream":false,"startedMs":)"sv);
  json::write_u64(out, r.startedMs);
  out.append(R"(,"endedMs":)"sv);
  json::write_optional_u64(out, r.endedMs);
  out.append(R"(,"ok":)"sv);
  json::write_optional_bool(out, r.ok);
  out.append(R"(,"inTok":)"sv);
  json::write_optional_u64(out, r.inTok);
  out.append(R"(,"outTok":)"sv);
  json::write_optional_u64(out, r.outTok);
  out.append(R"(,"error":)"sv);
  json::write_optional_string(out, r.error);
  out.push_back('}');
}

// A field's value is both its index in kFieldNames and its bit in the `seen` mask of
// read_job_line; nine fields fit easily in an unsigned mask.
enum Field : unsigned { Id, Model, Stream, StartedMs, EndedMs, Ok, InTok, OutTok, Error, FieldCount };
constexpr std::array<std::string_view, FieldCount> kFieldNames = {
    "id", "model", "stream", "startedMs", "endedMs", "ok", "inTok", "outTok", "error"};

// Each case reads the JSON type its member holds. Optional members accept null and store an empty
// optional, so an explicit null counts as seen, just like a value.
Result<void> read_field(json::Reader& r, Field f, JobRecord& rec) {
  switch (f) {
    case Id: {
      auto v = r.read_string();
      TAVO_TRY(v);
      rec.id = std::move(*v);
      return {};
    }
    case Stream: {
      auto v = r.read_bool();
      TAVO_TRY(v);
      rec.stream = *v;
      return {};
    }
    case StartedMs: {
      auto v = r.read_u64();
      TAVO_TRY(v);
      rec.startedMs = *v;
      return {};
    }
    case Model:
    case Error: {
      auto v = r.read_optional_string();
      TAVO_TRY(v);
      (f == Model ? rec.model : rec.error) = std::move(*v);
      return {};
    }
    case Ok: {
      auto v = r.read_optional_bool();
      TAVO_TRY(v);
      rec.ok = *v;
      return {};
    }
    case EndedMs:
    case InTok:
    case OutTok: {
      auto v = r.read_optional_u64();
      TAVO_TRY(v);
      (f == EndedMs ? rec.endedMs : f == InTok ? rec.inTok : rec.outTok) = *v;
      return {};
    }
    // read_job_line calls this only with an index below FieldCount, so this case and the error
    // after the switch are not reached from there.
    case FieldCount:
      break;
  }
  return err("unreachable field");
}

}  // namespace

void write_job_record(const JobRecord& record, std::string& out) { write_fields(record, out); }

// For example, "a\r\nb\n" gives "a" and "b", and "a\n\nb" gives "a", "", "b"; an empty text gives
// no lines. A lone carriage return on a final line without a line feed is kept.
std::vector<std::string_view> split_job_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // The `end > start` check keeps the line from reaching back into the previous line; a line of
    // just "\r\n" becomes empty.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::optional<JobRecord> read_job_line(std::string_view line) {
  JobRecord rec;
  unsigned seen = 0;
  // Unknown keys count for duplicates too. A set, not a list: a damaged line may hold tens of
  // thousands of them.
  std::unordered_set<std::string> other_keys;
  auto read = [&](json::Reader& r) -> Result<void> {
    return r.read_struct("struct JobRecord", [&](json::MapAccess& map) -> Result<void> {
      for (;;) {
        auto key = map.next_key();
        TAVO_TRY(key);
        if (!*key) break;
        std::string& k = **key;
        unsigned f = 0;
        while (f < FieldCount && kFieldNames[f] != k) ++f;
        if (f == FieldCount) {
          // Room, once, for about as many keys as the line can hold: no rehash while it is read.
          if (other_keys.empty()) other_keys.reserve(std::min<std::size_t>(line.size() / 6, 1u << 20));
          const auto [at, fresh] = other_keys.insert(std::move(k));
          // insert refuses a repeat of the same unknown key, so it fails the line just as a
          // repeated known key does.
          if (!fresh) return err(json::duplicate_field(*at));
          TAVO_TRY(r.ignore_value());
          continue;
        }
        // A second occurrence of a known key fails at once, before its value is read.
        if (seen & (1u << f)) return err(json::duplicate_field(k));
        seen |= 1u << f;
        TAVO_TRY(read_field(r, static_cast<Field>(f), rec));
      }
      // Checked after the last key, so an object without id, stream or startedMs fails even when
      // all of its keys are well formed.
      for (Field required : {Id, Stream, StartedMs})
        if (!(seen & (1u << required))) return err(json::missing_field(kFieldNames[required]));
      return {};
    });
  };
  // Any reader error discards the whole line and its message; the caller only learns that the line
  // did not read.
  if (!json::read_text(line, read).ok()) return std::nullopt;
  return rec;
}

std::vector<JobRecord> read_job_history(std::string_view text) {
  const std::vector<std::string_view> lines = split_job_log_lines(text);
  std::vector<JobRecord> records;
  records.reserve(lines.size());
  for (std::string_view line : lines)
    if (auto rec = read_job_line(line)) records.push_back(std::move(*rec));
  return records;
}

}  // namespace tavo::jobs

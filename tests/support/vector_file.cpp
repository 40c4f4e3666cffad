/*
 * Turns a text file into a list of checked records in a single pass over its lines. The
 * constructor collects fields into one current record; a blank line, a header or the end of the
 * file closes it, which checks its keys against the allowed shapes, adds the headers in force and
 * stores it. Stored records carry the position of their first line, so the typed getters can name
 * it when a field is absent or badly formed.
 */
#include "support/vector_file.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "support/hex.h"

namespace qel::test {
namespace {

[[noreturn]] void fail(const std::string& path, int line, const std::string& what) {
  throw vector_file_error(path + ":" + std::to_string(line) + ": " + what);
}

// "key = value" or "key =" (an empty value); false for anything else.
bool split(const std::string& text, std::string& key, std::string& value) {
  // The first " =" ends the key, so a later one stays in the value. In "Len = 8" eq is 3 and the
  // value starts at 6; "Msg =" ends at eq + 2 and gives an empty value; "Len=8" is refused.
  const auto eq = text.find(" =");
  if (eq == std::string::npos || eq == 0) {
    return false;
  }
  key = text.substr(0, eq);
  if (eq + 2 == text.size()) {
    value.clear();
    return true;
  }
  if (text[eq + 2] != ' ') {
    return false;
  }
  value = text.substr(eq + 3);
  return key.find_first_of(" \t") == std::string::npos;
}

std::string joined(const std::set<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    out += (out.empty() ? "" : ", ") + k;
  }
  return out;
}

}  // namespace

const std::string& vector_record::text(const std::string& key) const {
  const auto it = fields_.find(key);
  if (it == fields_.end()) {
    throw vector_file_error(where_ + ": no field " + key);
  }
  return it->second;
}

std::vector<uint8_t> vector_record::hex(const std::string& key) const {
  try {
    // A missing key throws vector_file_error, which is not an invalid_argument and so passes the
    // handler unchanged.
    return from_hex(text(key));
  } catch (const std::invalid_argument&) {
    throw vector_file_error(where_ + ": " + key + " is not hex");
  }
}

uint64_t vector_record::number(const std::string& key) const {
  const std::string& value = text(key);
  // stoull alone would accept leading blanks, a sign or trailing text such as "12x".
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
    throw vector_file_error(where_ + ": " + key + " is not a decimal number");
  }
  return std::stoull(value);
}

bool vector_record::has(const std::string& key) const noexcept { return fields_.count(key) != 0; }

vector_file::vector_file(const std::string& path, std::vector<shape> shapes,
                         std::vector<std::string> header_keys) {
  std::ifstream in(path);
  if (!in) {
    throw vector_file_error(path + ": cannot open");
  }
  std::vector<std::set<std::string>> allowed;
  for (const auto& s : shapes) {
    allowed.emplace_back(s.begin(), s.end());
  }
  const std::set<std::string> known_headers(header_keys.begin(), header_keys.end());
  std::map<std::string, std::string> headers;
  vector_record current;
  int first_line = 0;

  // Closes the current record. With no fields it does nothing, so runs of blank lines and leading
  // headers create no empty records.
  const auto finish = [&] {
    if (current.fields_.empty()) {
      return;
    }
    std::set<std::string> keys;
    for (const auto& [k, v] : current.fields_) {
      keys.insert(k);
    }
    // The headers are not merged yet, so a shape lists just the keys written in the record itself.
    if (std::find(allowed.begin(), allowed.end(), keys) == allowed.end()) {
      // Name the nearest shape's missing and unknown keys.
      const std::set<std::string>* best = &allowed.front();
      std::size_t best_common = 0;
      for (const auto& a : allowed) {
        std::size_t common = 0;
        for (const auto& k : keys) {
          common += a.count(k);
        }
        // Strictly greater, so the earlier shape wins a tie.
        if (common > best_common) {
          best = &a;
          best_common = common;
        }
      }
      std::set<std::string> missing, unknown;
      std::set_difference(best->begin(), best->end(), keys.begin(), keys.end(),
                          std::inserter(missing, missing.end()));
      std::set_difference(keys.begin(), keys.end(), best->begin(), best->end(),
                          std::inserter(unknown, unknown.end()));
      // A missing key has no line of its own, so the record's first line stands in for it.
      const int line = unknown.empty() ? first_line : current.lines_.at(*unknown.begin());
      fail(path, line,
           (missing.empty() ? "" : "missing " + joined(missing)) +
               (missing.empty() || unknown.empty() ? "" : "; ") +
               (unknown.empty() ? "" : "unknown " + joined(unknown)));
    }
    for (const auto& [k, v] : headers) {
      // emplace keeps an existing entry, so a record's own field wins over a header of the same
      // name.
      current.fields_.emplace(k, v);
    }
    current.where_ = path + ":" + std::to_string(first_line);
    records_.push_back(std::move(current));
    // A moved-from record has unspecified contents, and the next one relies on fields_ being
    // empty.
    current = vector_record();
  };

  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    // Files with CRLF line ends leave the '\r' behind, which would hide blank lines.
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
    if (text.empty()) {
      finish();
      continue;
    }
    if (text[0] == '#') {
      continue;
    }
    std::string key, value;
    if (text[0] == '[') {
      if (text.back() != ']' || !split(text.substr(1, text.size() - 2), key, value)) {
        fail(path, number, "not a '[key = value]' header");
      }
      if (known_headers.count(key) == 0) {
        fail(path, number, "unknown header " + key);
      }
      // The open record must be closed before the header changes, or it would take the new value.
      finish();
      headers[key] = value;
      continue;
    }
    if (!split(text, key, value)) {
      fail(path, number, "not a 'key = value' line");
    }
    if (current.fields_.empty()) {
      first_line = number;
    }
    if (!current.fields_.emplace(key, value).second) {
      fail(path, number, "repeated key " + key);
    }
    current.lines_[key] = number;
  }
  // The last record need not be followed by a blank line.
  finish();
  if (records_.empty()) {
    throw vector_file_error(path + ": no records");
  }
}

}  // namespace qel::test

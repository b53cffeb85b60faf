// Runs the web-platform-tests URL data against our parser, the way the tests' own harness
// drives the URL API. Prints each failing case, and as the last line "N passed, M failed".
// With --known-failures FILE, exits non-zero when a listed case passes or an unlisted one fails.
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

using nlohmann::json;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_hex4(const std::string& s, std::size_t at) {
  if (at + 4 > s.size()) return false;
  for (std::size_t i = at; i < at + 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The URL API takes USVStrings: a lone surrogate reaches the parser as U+FFFD. JSON escapes
// of lone surrogates are replaced before parsing, which the JSON reader would refuse.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u' && is_hex4(text, i + 2)) {
      const unsigned unit = std::stoul(text.substr(i + 2, 4), nullptr, 16);
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
      const bool followed_by_low =
          i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
          is_hex4(text, i + 8) &&
          (std::stoul(text.substr(i + 8, 4), nullptr, 16) & 0xFC00) == 0xDC00;
      if (high && followed_by_low) {
        out.append(text, i, 12);
        i += 11;
        continue;
      }
      if (high || low) {
        out += "\\uFFFD";
        i += 5;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<json> load_json(const std::string& path) {
  const auto text = read_file(path);
  if (!text) {
    std::cerr << "url-conformance: cannot read " << path << "\n";
    return std::nullopt;
  }
  json data = json::parse(replace_lone_surrogates(*text), nullptr, false);
  if (data.is_discarded() || !data.is_array()) {
    std::cerr << "url-conformance: " << path << " is not a JSON array\n";
    return std::nullopt;
  }
  return data;
}

// One failing case: its index in the data file and what went wrong.
struct Failure {
  std::size_t index;
  std::string input;
  std::string detail;
};

struct Outcome {
  std::size_t passed = 0;
  std::vector<Failure> failures;
};

// Runs `check` on every case object of the data (strings are comments); `check` returns what
// went wrong, or "" when the case passes.
template <typename Check>
Outcome run_cases(const json& data, Check check) {
  Outcome outcome;
  for (std::size_t index = 0; index < data.size(); ++index) {
    const json& test = data[index];
    if (!test.is_object()) continue;
    const std::string detail = check(test);
    if (detail.empty()) {
      ++outcome.passed;
    } else {
      outcome.failures.push_back({index, test.at("input").get<std::string>(), detail});
    }
  }
  return outcome;
}

std::string quoted(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// urltestdata.json: parse input against base; compare every component the case gives.
Outcome run_urltestdata(const json& data) {
  return run_cases(data, [](const json& test) {
    const std::string input = test.at("input").get<std::string>();
    std::optional<url::Url> base;
    bool base_failed = false;
    if (!test.at("base").is_null()) {
      base = url::parse(test.at("base").get<std::string>());
      base_failed = !base;
    }
    const auto parsed = base_failed ? std::nullopt : url::parse(input, base ? &*base : nullptr);
    std::string detail;
    if (test.value("failure", false)) {
      if (parsed) detail = "expected failure, got " + quoted(parsed->href());
    } else if (!parsed) {
      detail = "expected " + quoted(test.at("href").get<std::string>()) + ", got failure";
    } else {
      const std::pair<const char*, std::string> components[] = {
          {"href", parsed->href()},       {"protocol", parsed->protocol()},
          {"username", parsed->username}, {"password", parsed->password},
          {"host", parsed->host_text()},  {"hostname", parsed->hostname()},
          {"port", parsed->port_text()},  {"pathname", parsed->pathname()},
          {"search", parsed->search()},   {"hash", parsed->hash()},
          {"origin", parsed->origin()},
      };
      for (const auto& [name, actual] : components) {
        if (!test.contains(name)) continue;
        const std::string expected = test.at(name).get<std::string>();
        if (expected != actual)
          detail += std::string(name) + ": expected " + quoted(expected) + ", got " +
                    quoted(actual) + "; ";
      }
    }
    return detail;
  });
}

// toascii.json: the host goes through the host parser of a special URL, as the tests' harness
// does with new URL("https://" + input + "/x").
Outcome run_toascii(const json& data) {
  return run_cases(data, [](const json& test) {
    const std::string input = test.at("input").get<std::string>();
    const auto parsed = url::parse("https://" + input + "/x");
    std::string detail;
    if (test.at("output").is_null()) {
      if (parsed) detail = "expected failure, got " + quoted(parsed->href());
    } else {
      const std::string expected = test.at("output").get<std::string>();
      if (!parsed) {
        detail = "expected " + quoted(expected) + ", got failure";
      } else if (parsed->host_text() != expected || parsed->hostname() != expected ||
                 parsed->pathname() != "/x" || parsed->href() != "https://" + expected + "/x") {
        detail = "expected " + quoted(expected) + ", got " + quoted(parsed->href());
      }
    }
    return detail;
  });
}

// percent-encoding.json: the input placed in the query and the fragment of a special URL. The
// parser encodes queries as UTF-8 only, so the "utf-8" output is the one checked.
Outcome run_percent_encoding(const json& data) {
  return run_cases(data, [](const json& test) {
    const std::string input = test.at("input").get<std::string>();
    const std::string expected = test.at("output").at("utf-8").get<std::string>();
    const auto parsed = url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    std::string detail;
    if (!parsed) {
      detail = "got failure";
    } else if (parsed->search() != "?" + expected || parsed->hash() != "#" + expected) {
      detail = "expected " + quoted(expected) + ", got " + quoted(parsed->search()) + " and " +
               quoted(parsed->hash());
    }
    return detail;
  });
}

int run_hrefs(const json& data) {
  json output = json::array();
  for (const json& input : data) {
    const auto parsed = input.is_string() ? url::parse(input.get<std::string>()) : std::nullopt;
    output.push_back(parsed ? json(parsed->href()) : json(nullptr));
  }
  std::cout << output.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}

// Known failures: one per line, "<index> <reason>"; "#" starts a comment line.
std::optional<std::map<std::size_t, std::string>> load_known_failures(const std::string& path) {
  const auto text = read_file(path);
  if (!text) {
    std::cerr << "url-conformance: cannot read " << path << "\n";
    return std::nullopt;
  }
  std::map<std::size_t, std::string> known;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::size_t index = 0;
    if (!(fields >> index)) {
      std::cerr << "url-conformance: bad line in " << path << ": " << line << "\n";
      return std::nullopt;
    }
    std::string reason;
    std::getline(fields >> std::ws, reason);
    known[index] = reason;
  }
  return known;
}

int report(const Outcome& outcome, const std::map<std::size_t, std::string>& known) {
  bool ok = true;
  std::set<std::size_t> failed;
  for (const Failure& failure : outcome.failures) {
    failed.insert(failure.index);
    const auto listed = known.find(failure.index);
    std::cout << (listed != known.end() ? "known failure " : "FAIL ") << "[" << failure.index
              << "] " << quoted(failure.input) << ": " << failure.detail;
    if (listed != known.end()) {
      std::cout << " (" << listed->second << ")";
    } else {
      ok = false;
    }
    std::cout << "\n";
  }
  for (const auto& [index, reason] : known) {
    if (!failed.contains(index)) {
      std::cout << "UNEXPECTED PASS [" << index << "]: listed as a known failure (" << reason
                << ")\n";
      ok = false;
    }
  }
  std::cout << outcome.passed << " passed, " << outcome.failures.size() << " failed\n";
  return ok ? 0 : 1;
}

int usage() {
  std::cerr << "usage: url-conformance (--urltestdata | --toascii | --percent-encoding | --hrefs) "
               "FILE [--known-failures FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 2 && args.size() != 4) return usage();
  const std::string mode = args[0];
  if (mode != "--urltestdata" && mode != "--toascii" && mode != "--percent-encoding" &&
      mode != "--hrefs")
    return usage();
  std::map<std::size_t, std::string> known;
  if (args.size() == 4) {
    if (args[2] != "--known-failures") return usage();
    auto loaded = load_known_failures(args[3]);
    if (!loaded) return 2;
    known = std::move(*loaded);
  }
  const auto data = load_json(args[1]);
  if (!data) return 2;
  if (mode == "--urltestdata") return report(run_urltestdata(*data), known);
  if (mode == "--toascii") return report(run_toascii(*data), known);
  if (mode == "--percent-encoding") return report(run_percent_encoding(*data), known);
  if (mode == "--hrefs") return run_hrefs(*data);
  return usage();
}

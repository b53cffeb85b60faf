/*
 * Decodes a waiver from JSON text and lays it out as the message of a dialog. parse_waiver trims
 * and bounds the output, then calls decode_bridge_waiver, which runs the JSON reader with a
 * WaiverReader as its event handler. The handler tracks where it is with depth_, in_points_ and
 * skip_depth_, fills waiver_ as values arrive, and keeps the first error; result() is called once,
 * after the reader has stopped. The record may be an object, filled by key, or an array, filled by
 * position.
 */
#include "bridge/waiver.h"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "agenda/record_decoding.h"
#include "text/json_nesting.h"
#include "text/white_space.h"

namespace bridge {
namespace {

using nlohmann::json;

// The order must match kKeys, because indexes and enumerators are cast into each other: "points"
// is index 3 in both. The array form reads its elements in this order too.
enum class Field { Version, Label, Description, Points, Unsupported, Unknown };

constexpr std::array<std::string_view, 5> kKeys{"version", "label", "description", "points", "unsupported"};
// The first four entries of kKeys are required; the fifth, "unsupported", may be left out.
constexpr std::size_t kRequiredFields = 4;
constexpr std::string_view kExpecting = "struct BridgeWaiver";
constexpr std::string_view kArrayExpecting = "struct BridgeWaiver with 5 elements";
// The record and its list never come near this; it only matters to hostile input.
constexpr std::size_t kDepthLimit = text::kMaxJsonNesting;

Field field_of_key(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<Field>(i);
  }
  return Field::Unknown;
}

// Builds the record from the reader's events, so that repeated keys can be refused and
// unknown values skipped without building them. Every callback returns false to stop the
// reader at the first failure.
class WaiverReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool value) { return scalar(json(value)); }
  bool number_integer(number_integer_t value) { return scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) { return scalar(json(value)); }
  bool number_float(number_float_t value, const string_t&) { return scalar(json(value)); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  // The order of the checks matters: a skipped value is ignored whatever it is, a string inside
  // the points list is a point, and only then can it be a field of the record.
  bool string(string_t& value) {
    if (skipping()) return true;
    if (in_points_) {
      waiver_.points.push_back(std::move(value));
      return true;
    }
    if (depth_ == 0) return fail(agenda::invalid_type(json(value), kExpecting).message);
    if (!take_array_element()) return false;
    // Read before finish_array_element, which moves the position on to the next field.
    const Field field = current_field();
    finish_array_element();
    switch (field) {
      case Field::Version: waiver_.version = std::move(value); break;
      case Field::Label: waiver_.label = std::move(value); break;
      case Field::Description: waiver_.description = std::move(value); break;
      case Field::Unsupported: waiver_.unsupported = std::move(value); break;
      case Field::Points: return fail(agenda::invalid_type(json(value), "a sequence").message);
      case Field::Unknown: break;
    }
    return true;
  }

  bool start_object(std::size_t) { return open(Container::Object); }
  bool start_array(std::size_t) { return open(Container::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (skipping()) return true;
    key_field_ = field_of_key(name);
    if (key_field_ == Field::Unknown) return true;
    const auto index = static_cast<std::size_t>(key_field_);
    // Only the five known keys are tracked; an unknown key may come twice. Keys inside a skipped
    // value never get here, so a nested "label" does not count as a repeat.
    if (seen_[index]) return fail(agenda::duplicate_field(name).message);
    seen_[index] = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // An error already recorded is kept, as it came first.
    if (error_.empty()) error_ = "syntax error at byte " + std::to_string(position);
    return false;
  }

  // Moves the record out, so it can be called only once.
  std::expected<BridgeWaiver, std::string> result(bool parsed) {
    if (!parsed || !error_.empty()) return std::unexpected(error_.empty() ? std::string("syntax error") : error_);
    if (!finished_) return std::unexpected(std::string("EOF while parsing a value"));
    return std::move(waiver_);
  }

 private:
  enum class Container { Object, Array };

  bool skipping() const { return skip_depth_ > 0; }

  // The field the next value fills: the last key in the object form, the position in the
  // array form.
  Field current_field() const {
    if (root_ == Container::Object) return key_field_;
    return elements_ < kKeys.size() ? static_cast<Field>(elements_) : Field::Unknown;
  }

  // Counts an element of the array form before its value is read; a sixth is refused.
  bool take_array_element() {
    if (root_ != Container::Array || depth_ != 1) return true;
    // With five elements counted, a sixth is refused and reported as length 6.
    if (elements_ >= kKeys.size()) {
      return fail(agenda::invalid_length(elements_ + 1, "fewer elements in array").message);
    }
    return true;
  }

  void finish_array_element() {
    if (root_ == Container::Array && depth_ == 1) ++elements_;
  }

  // No field takes a non-string scalar, so this ends in an error except for the value of an
  // unknown key and a null "unsupported", which leaves the optional empty.
  bool scalar(const json& value) {
    if (skipping()) return true;
    if (in_points_) return fail(agenda::invalid_type(value, "a string").message);
    if (depth_ == 0) return fail(agenda::invalid_type(value, kExpecting).message);
    if (!take_array_element()) return false;
    const Field field = current_field();
    finish_array_element();
    if (field == Field::Unknown) return true;
    if (field == Field::Unsupported && value.is_null()) return true;
    return fail(agenda::invalid_type(value, field == Field::Points ? "a sequence" : "a string").message);
  }

  bool open(Container container) {
    if (skipping()) {
      // Containers inside a skipped value are only counted, so that close() can tell which end
      // belongs to the skipped value itself. For {"x":[[1]]} the count goes 1, 2, 1, 0.
      ++skip_depth_;
      return true;
    }
    if (in_points_) return fail(agenda::invalid_type(container_value(container), "a string").message);
    if (depth_ == 0) {
      root_ = container;
      // The outermost container is the record, and its kind decides how current_field() works from
      // here on.
      depth_ = 1;
      return true;
    }
    if (!take_array_element()) return false;
    const Field field = current_field();
    if (field == Field::Unknown) {
      skip_depth_ = 1;
      return true;
    }
    if (field == Field::Points && container == Container::Array) {
      if (depth_ + 1 > kDepthLimit) return fail("recursion limit exceeded");
      // The list's element is counted when the list closes, not here, so elements_ still names the
      // points position while they are read.
      in_points_ = true;
      ++depth_;
      return true;
    }
    return fail(agenda::invalid_type(container_value(container),
                                     field == Field::Points ? "a sequence" : "a string").message);
  }

  bool close() {
    if (skipping()) {
      if (--skip_depth_ == 0) finish_array_element();
      return true;
    }
    if (in_points_) {
      in_points_ = false;
      --depth_;
      finish_array_element();
      return true;
    }
    // The record itself ends.
    depth_ = 0;
    finished_ = true;
    if (root_ == Container::Array) {
      // Four elements are enough and leave `unsupported` empty; three are refused.
      if (elements_ < kRequiredFields) return fail(agenda::invalid_length(elements_, kArrayExpecting).message);
      return true;
    }
    for (std::size_t i = 0; i < kRequiredFields; ++i) {
      // Reports the first missing key in kKeys order, not in the order of the text.
      if (!seen_[i]) return fail(agenda::missing_field(kKeys[i]).message);
    }
    return true;
  }

  static json container_value(Container container) {
    return container == Container::Object ? json::object() : json::array();
  }

  bool fail(std::string message) {
    // Keeps the first message, and the false it returns stops the reader when a callback passes it
    // on.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  BridgeWaiver waiver_;
  std::array<bool, 5> seen_{};
  Container root_ = Container::Object;
  Field key_field_ = Field::Unknown;
  // 0 outside the record, 1 directly inside it, 2 inside the points list. Skipped containers are
  // counted in skip_depth_ instead.
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  // Elements of the array form completed so far, which is also the position of the next one.
  std::size_t elements_ = 0;
  bool in_points_ = false;
  bool finished_ = false;
  std::string error_;
};

}  // namespace

std::expected<BridgeWaiver, std::string> decode_bridge_waiver(std::string_view text) {
  // The JSON reader would pass over a byte-order mark; it is not JSON white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  WaiverReader reader;
  // The final `true` makes the reader demand the end of input after the value, so trailing text
  // fails the parse.
  const bool parsed = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  return reader.result(parsed);
}

std::expected<BridgeWaiver, std::string> parse_waiver(std::string_view output) {
  const std::string_view trimmed = text::trim_unicode_white_space(output);
  // Measured after trimming, so surrounding white space does not count toward the limit, and
  // before decoding, so oversized text is never parsed.
  if (trimmed.size() > kMaxWaiverBytes) return std::unexpected(std::string(kWaiverNotDescribed));
  auto waiver = decode_bridge_waiver(trimmed);
  if (!waiver) return std::unexpected(std::string(kWaiverNotDescribed));
  return waiver;
}

std::string waiver_message(const BridgeWaiver& waiver) {
  std::string bullets;
  for (const auto& point : waiver.points) {
    // Separates bullets with a blank line, with none before the first.
    if (!bullets.empty()) bullets += "\n\n";
    bullets += "\u2022 ";
    bullets += point;
  }
  return waiver.label + ": " + waiver.description + "\n\n" + bullets +
         "\n\nYou can pause it from this menu at any time.";
}

}  // namespace bridge

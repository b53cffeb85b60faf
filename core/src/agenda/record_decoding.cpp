/*
 * Builds the failure texts for JSON values and decodes the single field types. A decoder checks
 * the value's JSON type first, then its range or format where that matters, and returns the value
 * or a DecodeError. The invalid-type and invalid-value texts name the offending value through
 * describe_value, so a value must not be moved from before its failure is built. A malformed date
 * carries the RFC 3339 parser's own text instead.
 */
#include "agenda/record_decoding.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "agenda/rfc3339.h"
#include "agenda/text.h"

namespace agenda {
namespace {

std::string hex_escape(unsigned code) {
  char buffer[16];
  const int length = std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string escaped_in_quotes(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the `< 0x20` test and be
    // escaped as controls.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += hex_escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // The C1 controls U+0080 to U+009F.
          out += hex_escape(static_cast<unsigned char>(text[i + 1]));
          // The second byte was part of the escape. Without this step it would be written again,
          // alone, and leave broken UTF-8.
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double value) {
  std::string text = shortest_decimal(value);
  // Without a decimal point the number would read like an integer, so ".0" is added. Infinities
  // and NaN stay as they are.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      // Read as unsigned, because a value above the signed 64-bit maximum would come out negative.
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::string: return "string " + escaped_in_quotes(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
  }
  // Reached only for a discarded value, which nlohmann gives for a parse that failed with
  // exceptions turned off.
  return "unit value";
}

DecodeError invalid_type(const nlohmann::json& value, std::string_view expected) {
  return {"invalid type: " + describe_value(value) + ", expected " + std::string(expected)};
}

DecodeError invalid_value(const nlohmann::json& value, std::string_view expected) {
  return {"invalid value: " + describe_value(value) + ", expected " + std::string(expected)};
}

DecodeError invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

DecodeError missing_field(std::string_view key) {
  return {"missing field `" + std::string(key) + "`"};
}

DecodeError duplicate_field(std::string_view key) {
  return {"duplicate field `" + std::string(key) + "`"};
}

Decoded<std::string> decode_text(nlohmann::json&& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  // Takes the string out of the value instead of copying it, so the caller must not rely on the
  // value's text afterwards.
  return std::move(value.get_ref<std::string&>());
}

Decoded<double> decode_f64(nlohmann::json&& value) {
  // Integers are accepted too and converted; beyond 2^53 they may lose their last digits.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

Decoded<bool> decode_bool(nlohmann::json&& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Decoded<std::uint32_t> decode_u32(nlohmann::json&& value) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  // Tested first because is_number_integer is also true for unsigned values. 4294967296 is one
  // above the maximum and fails as an invalid value, not as an invalid type.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) return std::unexpected(invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(number);
  }
  // Takes signed integers: -5 has the right type but the wrong range, so it is an invalid value. A
  // floating point number, even 3.0, falls through to the invalid type below.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      return std::unexpected(invalid_value(value, "u32"));
    }
    return static_cast<std::uint32_t>(number);
  }
  return std::unexpected(invalid_type(value, "u32"));
}

Decoded<UtcInstant> decode_date_time(nlohmann::json&& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "an RFC 3339 formatted date and time string"));
  }
  auto instant = parse_rfc3339(value.get_ref<const std::string&>());
  if (!instant) return std::unexpected(DecodeError{std::move(instant.error())});
  return *instant;
}

Decoded<std::vector<std::string>> decode_text_list(nlohmann::json&& value) {
  return decode_list<decode_text>(std::move(value));
}

}  // namespace agenda

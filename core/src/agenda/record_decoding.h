// The decoding rules that turn a JSON value into one of our records: object form and array
// form, the field types and the exact failure texts. Shared by every record decoded from the
// service's or the Bridge's JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agenda/date_time.h"

namespace agenda {

// A decoding failure: one message text, nothing else.
struct DecodeError {
  std::string message;
  bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// How a value is named in failure texts: "null", "boolean `true`", "integer `-5`",
// "floating point `0.25`", "string \"text\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

DecodeError invalid_type(const nlohmann::json& value, std::string_view expected);
DecodeError invalid_value(const nlohmann::json& value, std::string_view expected);
DecodeError invalid_length(std::size_t length, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);

// Field values by type. Each takes the value it may move from.
Decoded<std::string> decode_text(nlohmann::json&& value);
Decoded<double> decode_f64(nlohmann::json&& value);
Decoded<bool> decode_bool(nlohmann::json&& value);
Decoded<std::uint32_t> decode_u32(nlohmann::json&& value);
Decoded<UtcInstant> decode_date_time(nlohmann::json&& value);
Decoded<std::vector<std::string>> decode_text_list(nlohmann::json&& value);

// An optional field: null is none, anything else goes to the field's type.
template <auto Decode>
auto decode_optional(nlohmann::json&& value)
    -> Decoded<std::optional<typename decltype(Decode(std::move(value)))::value_type>> {
  if (value.is_null()) return std::nullopt;
  auto decoded = Decode(std::move(value));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::optional{std::move(*decoded)};
}

inline Decoded<std::optional<std::string>> decode_optional_text(nlohmann::json&& value) {
  return decode_optional<decode_text>(std::move(value));
}
inline Decoded<std::optional<double>> decode_optional_f64(nlohmann::json&& value) {
  return decode_optional<decode_f64>(std::move(value));
}

// A list of records: a JSON array whose elements each decode as a record. The first failing
// element's failure is the list's, without its position.
template <auto DecodeElement>
auto decode_list(nlohmann::json&& value)
    -> Decoded<std::vector<typename decltype(DecodeElement(std::move(value)))::value_type>> {
  using Element = typename decltype(DecodeElement(std::move(value)))::value_type;
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  auto& elements = value.get_ref<nlohmann::json::array_t&>();
  std::vector<Element> list;
  list.reserve(elements.size());
  for (auto& element : elements) {
    auto decoded = DecodeElement(std::move(element));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    list.push_back(std::move(*decoded));
  }
  return list;
}

enum class Presence : std::uint8_t {
  required,   // absent key fails; in array form its element must be there
  optional,   // absent key is none; in array form its element must be there (null for none)
  defaulted,  // absent key keeps the record's default; may be left off the end of an array
};

// One field of a record: its JSON key, its presence and how its value is stored. Records are
// default-constructible, and a default-constructed record holds every field's default.
template <class Record>
struct Field {
  std::string_view key;
  Presence presence;
  Decoded<void> (*decode)(nlohmann::json&& value, Record& record);
};

template <class Record, auto Member, auto Decode>
Decoded<void> decode_member(nlohmann::json&& value, Record& record) {
  auto decoded = Decode(std::move(value));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  record.*Member = std::move(*decoded);
  return {};
}

template <class T>
struct member_of;
template <class Value, class Record>
struct member_of<Value Record::*> {
  using record = Record;
};

// field<&AgendaEvent::title, decode_text>("title", Presence::required)
template <auto Member, auto Decode>
constexpr Field<typename member_of<decltype(Member)>::record> field(std::string_view key,
                                                                    Presence presence) {
  using Record = typename member_of<decltype(Member)>::record;
  return {key, presence, &decode_member<Record, Member, Decode>};
}

// A record's fields in declaration order, with the name used in failure texts
// ("struct AgendaEvent").
template <class Record, std::size_t N>
struct RecordShape {
  std::string_view name;
  std::array<Field<Record>, N> fields;
};

// Builds one record from the entries of an object, given one at a time in the order the
// object holds them. Readers that walk JSON text themselves use it directly, so that a key
// repeated in the text is caught.
template <class Record, std::size_t N>
class ObjectFields {
 public:
  explicit ObjectFields(const RecordShape<Record, N>& shape) : shape_(shape) {}

  // Unknown keys are passed over without looking at their values.
  Decoded<void> entry(std::string_view key, nlohmann::json&& value) {
    for (std::size_t i = 0; i < N; ++i) {
      const Field<Record>& f = shape_.fields[i];
      if (f.key != key) continue;
      if (seen_[i]) return std::unexpected(duplicate_field(f.key));
      seen_[i] = true;
      return f.decode(std::move(value), record_);
    }
    return {};
  }

  // The record, or the first required field (in declaration order) that did not occur.
  Decoded<Record> finish() && {
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen_[i] && shape_.fields[i].presence == Presence::required) {
        return std::unexpected(missing_field(shape_.fields[i].key));
      }
    }
    return std::move(record_);
  }

 private:
  const RecordShape<Record, N>& shape_;
  std::array<bool, N> seen_{};
  Record record_{};
};

template <class Record, std::size_t N>
Decoded<Record> decode_object_form(nlohmann::json& value, const RecordShape<Record, N>& shape) {
  ObjectFields<Record, N> fields(shape);
  for (auto& [key, entry] : value.get_ref<nlohmann::json::object_t&>()) {
    if (auto stored = fields.entry(key, std::move(entry)); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }
  return std::move(fields).finish();
}

template <class Record, std::size_t N>
Decoded<Record> decode_array_form(nlohmann::json& value, const RecordShape<Record, N>& shape) {
  auto& elements = value.get_ref<nlohmann::json::array_t&>();
  Record record{};
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= elements.size()) {
      bool rest_defaulted = true;
      for (std::size_t j = i; j < N; ++j) {
        rest_defaulted = rest_defaulted && shape.fields[j].presence == Presence::defaulted;
      }
      if (rest_defaulted) return record;
      return std::unexpected(invalid_length(
          elements.size(), std::string(shape.name) + " with " + std::to_string(N) + " elements"));
    }
    if (auto stored = shape.fields[i].decode(std::move(elements[i]), record); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }
  if (elements.size() > N) {
    return std::unexpected(invalid_length(elements.size(), "fewer elements in array"));
  }
  return record;
}

// A record from a value: an object in object form, an array in array form, anything else is
// the wrong type.
template <class Record, std::size_t N>
Decoded<Record> decode_record(nlohmann::json&& value, const RecordShape<Record, N>& shape) {
  if (value.is_object()) return decode_object_form(value, shape);
  if (value.is_array()) return decode_array_form(value, shape);
  return std::unexpected(invalid_type(value, shape.name));
}

}  // namespace agenda

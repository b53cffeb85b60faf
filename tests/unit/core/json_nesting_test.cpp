// Every JSON text read from outside (the agenda answer, the update feed, the Bridge's files)
// takes a value that the reader takes, an unknown key holding a deeply nested value included,
// and refuses the nesting the reader refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "agenda/request.h"
#include "bridge/bridge_records.h"
#include "text/json_nesting.h"
#include "updates/release_manifest.h"

namespace {

// `levels` nested arrays.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A valid text whose unknown key "extra" makes its whole nesting `levels` deep; the record
// itself lies `outer` levels deep.
std::string agenda_answer(std::size_t levels) {
  constexpr std::size_t outer = 4;  // the object, result, data, json
  return R"({"result":{"data":{"json":{"artists":[],"liveNow":[],"upcoming":[],"todaysReplays":[],"extra":)" +
         nested(levels - outer) + "}}}}";
}
std::string update_feed(std::size_t levels) {
  return R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":"cw=="}},"extra":)" +
         nested(levels - 1) + "}";
}
std::string bridge_status(std::size_t levels) { return R"({"pid":123,"service":true,"extra":)" + nested(levels - 1) + "}"; }

bool agenda_read(const std::string& text) {
  return std::holds_alternative<agenda::AgendaLoaded>(agenda::classify_agenda_answer(200, text));
}
bool feed_read(const std::string& text) { return updates::read_release_manifest(text).has_value(); }
bool status_read(const std::string& text) {
  auto value = bridge::parse_json_text(text);
  return value && bridge::parse_bridge_status(*value).has_value();
}

TEST(JsonNesting, EveryReaderTakesWhatTheReaderTakesAndRefusesTheNextLevel) {
  struct Reader {
    const char* name;
    std::function<std::string(std::size_t)> text;
    std::function<bool(const std::string&)> read;
  };
  const Reader readers[] = {
      {"agenda answer", agenda_answer, agenda_read},
      {"update feed", update_feed, feed_read},
      {"Bridge status file", bridge_status, status_read},
  };
  struct Depth {
    std::size_t levels;
    bool read;
  };
  // The reader refuses a text that reaches a 128th level.
  const Depth depths[] = {{5, true}, {40, true}, {127, true}, {128, false}, {129, false}, {100'000, false}};
  for (const auto& reader : readers) {
    // The text nests exactly as deep as it says.
    ASSERT_TRUE(text::json_nesting_within(reader.text(127), 127)) << reader.name;
    ASSERT_FALSE(text::json_nesting_within(reader.text(127), 126)) << reader.name;
    for (const auto& depth : depths) {
      EXPECT_EQ(reader.read(reader.text(depth.levels)), depth.read) << reader.name << ", " << depth.levels << " levels";
    }
  }
}

}  // namespace

// What a download's address says about who made it, and the name a page offers for its file.
#include <gtest/gtest.h>

#include "tabs/downloads.h"

namespace shell {
namespace {

// Two tables drive plain text functions: download_source must give back the web address behind a
// download or nothing, and offered_file_name must cut a page's offered name down to a bare file
// name. SCOPED_TRACE names the failing row by its input.
TEST(DownloadSource, OnlyWebAddressesAndBlobsOfAWebOriginNameTheirMaker) {
  const struct {
    const char* address;
    std::optional<std::string> source;
  } cases[] = {
      {"https://app.example/export?x=1", "https://app.example/export?x=1"},
      {"http://127.0.0.1:8080/file", "http://127.0.0.1:8080/file"},
      {"blob:https://app.example/5e1f", "https://app.example/5e1f"},
      {"blob:http://localhost:9/5e1f", "http://localhost:9/5e1f"},
      {"blob:null/5e1f", std::nullopt},
      {"blob:file:///tmp/x", std::nullopt},
      {"data:text/plain,planted", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(download_source(c.address), c.source);
  }
}

TEST(OfferedFileName, KeepsOnlyTheLastPartWithoutControlCharacters) {
  const struct {
    const char* offered;
    const char* shown;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"folder\\evil.exe", "evil.exe"},
      {"two\nlines\r.txt", "twolines.txt"},
      {"", "download"},
      {"..", "download"},
      {"a/", "download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    EXPECT_EQ(offered_file_name(c.offered), c.shown);
  }
}

}  // namespace
}  // namespace shell

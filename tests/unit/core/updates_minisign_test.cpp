// The signature check against the reference tool: packages are signed with the real minisign
// and the committed test key, and whatever `minisign -V -H` refuses, the check refuses too.
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "../../support/minisign_cli.h"

namespace {

namespace minisign = updates::minisign;
using minisign_cli::Signer;

std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  std::string out;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) out += (i == index ? line : lines[i]) + "\n";
  return out + current;
}

class MinisignCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    auto read = minisign::read_public_key(signer_.public_key_setting());
    ASSERT_TRUE(read) << read.error();
    key_ = *read;
  }

  // Our verdict on the signature text for `bytes`, after checking that the reference tool
  // gives the same one.
  std::expected<void, std::string> check_both(const std::string& bytes, const std::string& signature_text) {
    auto ours = minisign::verify_file(key_, minisign_cli::base64(signature_text), bytes);
    EXPECT_EQ(ours.has_value(), signer_.minisign_accepts(bytes, signature_text))
        << "minisign and the check disagree" << (ours ? "" : ": " + ours.error());
    return ours;
  }

  Signer signer_{BRANNOWICK_FIXTURES};
  minisign::PublicKey key_;
  const std::string package_ = "#!/bin/sh\necho installing\n" + std::string(100'000, 'x');
};

TEST_F(MinisignCheck, AcceptsWhatMinisignSigns) {
  for (const std::string& comment : {std::string("timestamp:1700000000 file:brannowick.run"), std::string(""),
                                     std::string("\xC3\xA9t\xC3\xA9 \xE2\x80\xA6 [\"{}\"]")}) {
    auto signature = signer_.sign(package_, comment);
    ASSERT_TRUE(signature);
    auto verdict = check_both(package_, *signature);
    EXPECT_TRUE(verdict) << verdict.error();
  }
  auto empty = signer_.sign("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(check_both("", *empty));
}

TEST_F(MinisignCheck, RefusesEveryAlteredOrForeignSignature) {
  auto signature = signer_.sign(package_);
  ASSERT_TRUE(signature);
  auto legacy = signer_.sign(package_, "timestamp:1 file:pkg", /*legacy=*/true);
  ASSERT_TRUE(legacy);
  auto other = signer_.other_key_pair();
  ASSERT_TRUE(other);
  auto foreign = signer_.sign(package_, "timestamp:1 file:pkg", false, other->first);
  ASSERT_TRUE(foreign);
  // The other key's id, with our key's signature bytes: passes the id check, fails the signature.
  std::string tampered_package = package_;
  tampered_package[50'000] ^= 1;

  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases{
      {"a changed package", tampered_package, *signature, "the signature does not match the downloaded file"},
      {"a longer package", package_ + "\n", *signature, "the signature does not match the downloaded file"},
      {"a signature by another key", package_, *foreign, "the signature was made with key "},
      {"the legacy algorithm", package_, *legacy, "the signature uses the legacy algorithm, which is not accepted"},
      {"a changed trusted comment", package_, replace_line(*signature, 2, "trusted comment: timestamp:2 file:pkg"),
       "the signature's trusted comment does not match its global signature"},
      {"a removed trusted comment", package_, replace_line(*signature, 2, "trusted comment: "),
       "the signature's trusted comment does not match its global signature"},
      {"a truncated signature", package_, signature->substr(0, signature->size() / 2), "the signature "},
      {"only the first two lines", package_, signature->substr(0, signature->find("\ntrusted comment:") + 1),
       "the signature is incomplete"},
      {"no signature", package_, "", "the signature does not start with an untrusted comment"},
  };
  for (const auto& c : cases) {
    auto verdict = check_both(c.package, c.signature);
    ASSERT_FALSE(verdict) << c.name;
    EXPECT_TRUE(verdict.error().starts_with(c.error)) << c.name << ": " << verdict.error();
  }
}

TEST_F(MinisignCheck, ChecksTheAlgorithmAndKeyBeforeTheSignature) {
  auto signature_text = signer_.sign(package_);
  ASSERT_TRUE(signature_text);
  auto read = minisign::read_signature(*signature_text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(minisign::verify(key_, *read, package_));

  auto other_id = *read;
  other_id.key_id[0] ^= 0xFF;
  auto verdict = minisign::verify(key_, other_id, package_);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(),
            "the signature was made with key 5E67AC53CC0E2B14, not with the trusted key 5E67AC53CC0E2BEB");

  auto unknown = *read;
  unknown.algorithm = {'E', 'x'};
  ASSERT_FALSE(minisign::verify(key_, unknown, package_));
  EXPECT_EQ(minisign::verify(key_, unknown, package_).error(), "the signature uses an unknown algorithm");

  // A global signature over another comment is refused even with the package intact.
  auto wrong_global = *read;
  wrong_global.global_signature[0] ^= 1;
  EXPECT_EQ(minisign::verify(key_, wrong_global, package_).error(),
            "the signature's trusted comment does not match its global signature");
}

TEST(MinisignPublicKey, ReadsEveryFormTheKeyIsStoredIn) {
  const std::string file = minisign_cli::read_file(std::filesystem::path(BRANNOWICK_FIXTURES) / "test-update-signing.pub");
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  for (const std::string& form : {file, key_line, minisign_cli::base64(file)}) {
    auto key = minisign::read_public_key(form);
    ASSERT_TRUE(key) << form << ": " << key.error();
    EXPECT_EQ(key->key_id[0], 0xEB);
    EXPECT_EQ(key->key_id[7], 0x5E);
  }
  for (const std::string& bad : {std::string(""), std::string("untrusted comment: x\n"), key_line.substr(0, 40),
                                 minisign_cli::base64("untrusted comment: x\nRUTr\n"), std::string(5000, 'A')}) {
    EXPECT_FALSE(minisign::read_public_key(bad)) << bad.substr(0, 60);
  }
}

}  // namespace

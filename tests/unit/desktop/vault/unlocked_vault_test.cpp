// vault.bin end to end in one process: create, open, save, re-key, and every damaged form.
#include "desktop/broker/vault/unlocked_vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "desktop/broker/vault/vault_body.h"
#include "support/temp_dir.h"

namespace pendrel::desktop {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

const SecretString& password() {
  static const SecretString text = SecretString::copy_of("correct horse");
  return text;
}

constexpr std::string_view host_password = "s3cr\"et\\\n\x01pa\xc3\xa9ss";

VaultContents sample_contents() {
  VaultContents contents;
  VaultHost& web = contents.hosts["h1"];
  web.name = "网站";
  web.tags = {"prod", "eu"};
  web.address = "192.0.2.10";
  web.port = 2222;
  web.username = "deploy";
  web.cli = CliAccess::on;
  web.legacy_algorithms = LegacyAlgorithms::on;
  web.connect_timeout_sec = 7;
  web.max_duration_sec = 600;
  web.credentials.password = SecretString::copy_of(host_password);
  web.credentials.private_key =
      SecretString::copy_of("-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbg==\n");
  web.credentials.key_passphrase = SecretString::copy_of("phrase");
  CliLogin& agents = web.cli_login.emplace();
  agents.username = "agent";
  agents.agent = AgentUse::on;
  agents.credentials.password = SecretString::copy_of("agent-pass");
  agents.credentials.private_key =
      SecretString::copy_of("-----BEGIN OPENSSH PRIVATE KEY-----\nYQ==\n");
  agents.credentials.key_passphrase = SecretString::copy_of("agent-phrase");
  VaultHost& local = contents.hosts["local"];
  local.protocol = HostProtocol::local;
  local.agent = AgentUse::on;
  contents.host_keys["192.0.2.10:2222"] = {{{"ssh-ed25519", "AAAAC3Nza", "SHA256:abc"}},
                                           {"SHA256:bad"}};
  contents.external_cli = ExternalCli::off;
  contents.idle_lock_minutes = 5;
  contents.approval_pin_hash = SecretString::copy_of("$argon2id$v=19$m=65536,t=2,p=1$x$y");
  contents.rules_json = R"({"block":["rm -rf /"]})";
  return contents;
}

std::string encoded(const VaultContents& contents) {
  return std::string(encode_vault_body(contents).value().view());
}

// A fresh vault of sample_contents() under password(), and its bytes.
class VaultFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto vault =
        UnlockedVault::create(path, password(), KdfStrength::interactive, sample_contents());
    ASSERT_TRUE(vault.has_value()) << vault.error().detail;
    bytes = read_file(path);
  }

  TempDir dir;
  std::string path = dir / "vault.bin";
  std::string bytes;
};

VaultFailure open_failure(const std::string& path, const SecretString& with = password()) {
  auto vault = UnlockedVault::open(path, with);
  EXPECT_FALSE(vault.has_value());
  return vault ? VaultFailure::io_failed : vault.error().failure;
}

TEST_F(VaultFile, RoundTripsEveryFieldAndKeepsSecretsOutOfTheFile) {
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  for (std::string_view secret :
       {host_password, std::string_view("phrase"), std::string_view("agent-pass"),
        std::string_view("192.0.2.10"), std::string_view("deploy")}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }

  auto vault = UnlockedVault::open(path, password());
  ASSERT_TRUE(vault.has_value()) << vault.error().detail;
  const VaultHost& web = vault->contents().hosts.at("h1");
  EXPECT_EQ(web.credentials.password->view(), host_password);
  EXPECT_EQ(web.port, 2222);
  EXPECT_EQ(web.tags, sample_contents().hosts.at("h1").tags);
  EXPECT_EQ(web.max_duration_sec, 600U);
  ASSERT_TRUE(web.cli_login.has_value());
  EXPECT_EQ(web.cli_login->username, "agent");
  EXPECT_EQ(web.cli_login->credentials.key_passphrase->view(), "agent-phrase");
  EXPECT_EQ(vault->contents().rules_json, sample_contents().rules_json);
  EXPECT_EQ(encoded(vault->contents()), encoded(sample_contents()));

  vault->contents().hosts.erase("local");
  ASSERT_TRUE(vault->save().has_value());
  auto reopened = UnlockedVault::open(path, password());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->contents().hosts.size(), 1U);
  EXPECT_TRUE(inspect_vault(path).has_value());
}

TEST_F(VaultFile, TellsMissingWrongPasswordAndExistingApart) {
  EXPECT_EQ(open_failure(dir / "absent.bin"), VaultFailure::missing);
  EXPECT_EQ(inspect_vault(dir / "absent.bin").error().failure, VaultFailure::missing);
  EXPECT_EQ(open_failure(path, SecretString::copy_of("correct horsE")),
            VaultFailure::wrong_password);
  auto again = UnlockedVault::create(path, password(), KdfStrength::interactive, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().failure, VaultFailure::already_exists);
  EXPECT_EQ(read_file(path), bytes);
}

// Every header byte is covered by the checksum (no key derivation needed to notice); the body
// is sampled at its first, middle and last bytes and across its tag.
TEST_F(VaultFile, DetectsAFlippedBitAnywhereAndWritesNothing) {
  const std::size_t size = bytes.size();
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < vault_header_bytes; ++i)
    positions.push_back(i);
  for (std::size_t i : {vault_header_bytes, vault_header_bytes + 1, (vault_header_bytes + size) / 2,
                        size - vault_tag_bytes - 1, size - vault_tag_bytes, size - 1}) {
    positions.push_back(i);
  }
  for (std::size_t position : positions) {
    std::string flipped = bytes;
    flipped[position] = static_cast<char>(flipped[position] ^ (1 << (position % 8)));
    write_file(path, flipped);
    EXPECT_EQ(open_failure(path), VaultFailure::damaged) << "byte " << position;
    if (position < vault_header_bytes) {
      EXPECT_EQ(inspect_vault(path).error().failure, VaultFailure::damaged) << position;
    }
    ASSERT_EQ(read_file(path), flipped) << "byte " << position;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // A damaged vault is never replaced by a new one.
  EXPECT_EQ(UnlockedVault::create(path, password(), KdfStrength::interactive, {}).error().failure,
            VaultFailure::already_exists);
}

TEST_F(VaultFile, ReportsEveryTruncationAsDamage) {
  const std::size_t size = bytes.size();
  // Inside the magic, the version, the header; the header alone; a body shorter than its tag;
  // the body without its last byte.
  for (std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{10}, std::size_t{100},
                             vault_header_bytes - 1, vault_header_bytes, vault_header_bytes + 15,
                             vault_header_bytes + vault_tag_bytes, size - 1}) {
    write_file(path, bytes.substr(0, length));
    EXPECT_EQ(open_failure(path), VaultFailure::damaged) << "length " << length;
  }
}

TEST_F(VaultFile, RefusesUnknownVersionsAndOutlandishParameters) {
  std::string newer = bytes;
  newer[8] = 2;
  write_file(path, newer);
  auto opened = UnlockedVault::open(path, password());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().failure, VaultFailure::damaged);
  EXPECT_NE(opened.error().detail.find("version 2"), std::string::npos) << opened.error().detail;

  // A planted header with a valid checksum must not make the service spend a terabyte.
  const auto* file = reinterpret_cast<const unsigned char*>(bytes.data());
  VaultHeader header = parse_header({file, bytes.size()}).value();
  header.kdf.memlimit = std::uint64_t{1} << 40;
  const EncodedHeader planted = encode_header(header);
  write_file(path, std::string(planted.begin(), planted.end()) + bytes.substr(vault_header_bytes));
  EXPECT_EQ(open_failure(path), VaultFailure::damaged);
}

TEST_F(VaultFile, ChangingThePasswordKeepsTheContents) {
  auto vault = UnlockedVault::open(path, password());
  ASSERT_TRUE(vault.has_value());
  const SecretString next = SecretString::copy_of("battery staple");

  auto refused = vault->change_password(next, next, KdfStrength::interactive);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().failure, VaultFailure::wrong_password);
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_EQ(
      vault->change_password(password(), SecretString(), KdfStrength::interactive).error().failure,
      VaultFailure::empty_password);

  ASSERT_TRUE(vault->change_password(password(), next, KdfStrength::interactive).has_value());
  EXPECT_EQ(open_failure(path, password()), VaultFailure::wrong_password);
  auto reopened = UnlockedVault::open(path, next);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().detail;
  EXPECT_EQ(encoded(reopened->contents()), encoded(sample_contents()));
  // The object follows the new password: saving again keeps the file openable with it.
  ASSERT_TRUE(vault->save().has_value());
  EXPECT_TRUE(UnlockedVault::open(path, next).has_value());
}

TEST_F(VaultFile, RefusesToSaveContentsThatWouldNotReadBack) {
  auto vault = UnlockedVault::open(path, password());
  ASSERT_TRUE(vault.has_value());
  vault->contents().hosts["h1"].credentials.password = SecretString::copy_of("\xff\xfe");
  auto saved = vault->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().failure, VaultFailure::invalid_contents);
  EXPECT_EQ(read_file(path), bytes);
}

}  // namespace
}  // namespace pendrel::desktop

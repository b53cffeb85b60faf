// The application context: everything the program knows about itself at build time, put
// together once at start-up and handed to the framework with the application.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/semantic_version.h"
#include "fw/acl.h"
#include "fw/app.h"
#include "fw/pages.h"

namespace shell {

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user data folder
  std::string content_security_policy;
  bool policy_modifiable = true;  // serving adds nonces and script hashes to every directive
  bool freeze_prototype = false;
  std::string frontend;            // relative to context/, where the build found the pages
  std::vector<std::string> icons;  // relative to context/
  nlohmann::ordered_json plugins;  // exactly {"updater": {"endpoints": [...], "pubkey": "..."}}
};

struct PackageDescription {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, four bytes a pixel
};

struct AppContext {
  BuiltInConfig config;
  PackageDescription package;
  fw::PermissionAuthority permissions;
  RgbaImage default_window_icon;
  std::shared_ptr<const fw::AssetTable> pages;
};

// Fails only when the version text or a label pattern of the built-in tables does not parse.
std::expected<AppContext, std::string> build_app_context(std::shared_ptr<const fw::AssetTable> pages);

// The application context registered at start-up, and the identifier that names the data folder.
const AppContext& app_context(const fw::AppHandle& app);

// The body of the start-up thread "app-context".
std::expected<AppContext, std::string> app_context_thread_body(std::shared_ptr<const fw::AssetTable> pages);

}  // namespace shell

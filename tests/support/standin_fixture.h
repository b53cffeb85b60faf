// GoogleTest fixtures that run the stand-in service.
//
//   StandinTest:  a fresh service for every test.
//   StandinSuite: one service for the whole test suite; its log is cleared
//                 before each test, routes and answers set by a test stay.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "standin_service.h"

namespace standin {

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Service::start();
    ASSERT_TRUE(started) << "stand-in service: " << started.error();
    service_ = std::move(*started);
  }

  void TearDown() override { service_.reset(); }

  Service& service() { return *service_; }

 private:
  std::unique_ptr<Service> service_;
};

class StandinSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = Service::start();
    if (started) {
      shared_service() = std::move(*started);
    } else {
      start_error() = started.error();
    }
  }

  static void TearDownTestSuite() {
    shared_service().reset();
    start_error().clear();
  }

  void SetUp() override {
    ASSERT_NE(shared_service(), nullptr) << "stand-in service: " << start_error();
    shared_service()->clear_log();
  }

  static Service& service() { return *shared_service(); }

 private:
  static std::unique_ptr<Service>& shared_service() {
    static std::unique_ptr<Service> instance;
    return instance;
  }
  static std::string& start_error() {
    static std::string error;
    return error;
  }
};

}  // namespace standin

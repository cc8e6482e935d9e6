// The design host's test fixture: the host's classes registered and its
// packages loaded once per suite, a new host window per test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <memory>

#include "design/host/DesignHost.h"
#include "design/host/HostClasses.h"
#include "platform/vcl/Forms.h"

class DesignHostBaseFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Application()->Initialize();
    designhost::RegisterHostClasses();
    designhost::LoadHostPackages(FV_DESIGN_PACKAGE_DIR);
  }
  static void TearDownTestSuite() { designhost::UnloadHostPackages(); }
  void SetUp() override { Host = std::make_unique<TDesignHost>(); }
  void TearDown() override {
    Host.reset();
    QApplication::processEvents();
  }
  // The form view's picture as the screen shows it.
  QImage FormPicture() {
    Host->Refresh();
    return Host->FormView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  std::unique_ptr<TDesignHost> Host;
};

// A user driver for tests of what drives the update framework: it shows nothing, keeps a word for
// each call it was made ("found <build>" for an offered update) and the last reply and
// acknowledgement it was handed, so the test answers in the person's place.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/updates/updater.h"

namespace updates::testing {

struct RecordingUserDriver : UserDriver {
  std::vector<std::string> calls;
  Reply reply;
  Acknowledgement ack;
  void showUserInitiatedUpdateCheck(Cancellation) override { calls.push_back("check"); }
  void showUpdateFound(const AppcastItem& item, const UpdateState&, Reply r) override {
    calls.push_back("found " + item.versionString);
    reply = std::move(r);
  }
  void showUpdateNotFound(const Error&, Acknowledgement a) override {
    calls.push_back("notFound");
    ack = std::move(a);
  }
  void showUpdaterError(const Error&, Acknowledgement a) override {
    calls.push_back("error");
    ack = std::move(a);
  }
  void showDownloadInitiated(Cancellation) override { calls.push_back("download"); }
  void showDownloadDidStartExtractingUpdate() override { calls.push_back("extracting"); }
  void showReadyToInstallAndRelaunch(Reply r) override {
    calls.push_back("ready");
    reply = std::move(r);
  }
  void dismissUpdateInstallation() override { calls.push_back("dismiss"); }
};

}  // namespace updates::testing

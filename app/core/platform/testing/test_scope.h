#pragma once
// An app scope built entirely from fakes, for tests:
//
//   halvex::testing::TestScope t;
//   t.preferences->values["vpn_last_server"] = ...;
//   auto& api = t.scope->read(halvex::apiServiceProvider);
//
// The channel registry is empty: tests register the channel handlers they need.

#include "core/platform/method_channel.h"
#include "core/platform/testing/fakes.h"
#include "providers/app_scope.h"

#include <memory>

namespace halvex::testing {

struct TestScope {
    explicit TestScope(AppConfig config = {}, AppTimings timings = {});

    std::shared_ptr<FakePreferenceStore> preferences = std::make_shared<FakePreferenceStore>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakePackageInfo> packageInfo = std::make_shared<FakePackageInfo>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<ChannelRegistry> channels = std::make_unique<ChannelRegistry>();
    std::unique_ptr<AppScope> scope;  // last, so it goes first
};

}  // namespace halvex::testing

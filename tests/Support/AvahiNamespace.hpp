#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Runs `body` when already inside the private namespace of tests/fixtures/avahi-namespace.sh.
// Otherwise runs the current test again inside a namespace with nothing but loopback, its own
// system bus and its own Avahi daemon, so no multicast reaches a real network; the test skips
// with the rig's reason when the namespace cannot be made here.
void inPrivateAvahiNamespace(const std::function<void()>& body);

// Every line `avahi-browse -rpt TYPE` prints (resolved, parsable, terminating).
std::string avahiBrowse(const std::string& type);

}  // namespace testsupport
